/*
 * Splits a graph into connected components and keeps the vertices grouped by component, along with
 * the place of each vertex in that grouping. BuildComponentGraph finds the components by
 * breadth-first search; store and restore park the arrays and bring them back. Array sizes come
 * from n and n_adj, so both must hold the right counts before alloc, store or restore.
 */
#include "sparse/component_graph.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "control/base/allocation.h"
#include "control/base/array_dumps.h"
#include "sparse/block_graphs.h"

namespace {

int32_t* AllocInts(int32_t count)
{
    return count > 0 ? static_cast<int32_t*>(Allocate(sizeof(int32_t) * static_cast<size_t>(count), nullptr))
                     : nullptr;
}
} // namespace

void component_graph_t::alloc()
{
    if (n != -1)
        starts = AllocInts(n + 1);
    position = AllocInts(n_adj);
    vertex = AllocInts(n_adj);
    component = AllocInts(n_adj);
    label = AllocInts(n);
}

void component_graph_t::free()
{
    FreeArray(starts);
    FreeArray(position);
    FreeArray(vertex);
    FreeArray(component);
    FreeArray(label);
}

// Takes the largest label plus one, so labels 0, 0, 1 give 2. The result is cached, and later
// changes to the labels do not show in it.
int32_t component_graph_t::componentCount()
{
    if (component_count >= 0)
        return component_count;
    int32_t largest = -1;
    for (int32_t i = 0; i < n; ++i)
        largest = std::max(largest, label[i]);
    component_count = n <= 0 ? 0 : largest + 1;
    return component_count;
}

void component_graph_t::store()
{
    stored_pos = parked_block_t();
    ParkBlock(stored_pos, {{starts, BytesOf<int32_t>(static_cast<int64_t>(n) + 1)},
                           {vertex, BytesOf<int32_t>(n_adj)},
                           {position, BytesOf<int32_t>(n_adj)},
                           {component, BytesOf<int32_t>(n_adj)},
                           {label, BytesOf<int32_t>(n)}});
}

// True means the arrays were allocated here; false covers both nothing parked and arrays already
// present, which are then filled in place.
bool component_graph_t::restore()
{
    if (stored_pos.offset < 0)
        return false;
    const bool allocate = !starts;
    if (allocate)
        alloc();
    RestoreBlock(stored_pos, "component graph",
                 {{starts, BytesOf<int32_t>(static_cast<int64_t>(n) + 1)},
                  {vertex, BytesOf<int32_t>(n_adj)},
                  {position, BytesOf<int32_t>(n_adj)},
                  {component, BytesOf<int32_t>(n_adj)},
                  {label, BytesOf<int32_t>(n)}});
    return allocate;
}

void BuildComponentGraph(component_graph_t& cg, const graph_t& g)
{
    // For now n is the vertex count, which sizes label; it becomes the component count at the end.
    cg.n = cg.n_adj = g.n;
    cg.alloc();
    std::fill(cg.component, cg.component + g.n, -1);
    std::vector<int32_t> sizes(1, 0);
    std::vector<int32_t> frontier, next;
    int32_t k = 0;
    for (int32_t i = 0; i < g.n; ++i) {
        if (cg.component[i] != -1)
            continue;
        cg.component[i] = k;
        int32_t reached = 1;
        frontier.assign(1, i);
        while (!frontier.empty()) {
            next.clear();
            for (int32_t v : frontier)
                for (int32_t e = g.xadj[v]; e < g.xadj[v + 1]; ++e) {
                    const int32_t w = g.adjncy[e];
                    // Marking a vertex when it is found keeps it from being queued or counted
                    // twice.
                    if (cg.component[w] == -1) {
                        cg.component[w] = k;
                        next.push_back(w);
                        ++reached;
                    }
                }
            frontier.swap(next);
        }
        sizes.push_back(reached);
        ++k;
    }
    std::printf("n_level: %d\n", k);
    std::fflush(stdout);
    PrintIntArray("xblk : \n", sizes.data(), k + 1, 0);
    std::fflush(stdout);

    // The leading 0 in sizes turns the running sums into start offsets: 0, 3, 2 becomes 0, 3, 5.
    PrefixSum(sizes.data(), k + 1);
    FreeArray(cg.starts);
    cg.starts = AllocInts(k + 1);
    std::copy(sizes.begin(), sizes.end(), cg.starts);
    std::vector<int32_t> placed(static_cast<size_t>(k), 0);
    // Ascending i keeps the vertices of a component in order. Components 0, 1, 0, 1, 0 give
    // positions 0, 3, 1, 4, 2 and the vertex list 0, 2, 4, 1, 3.
    for (int32_t i = 0; i < g.n; ++i) {
        const int32_t c = cg.component[i];
        cg.position[i] = cg.starts[c] + placed[c]++;
        cg.vertex[cg.position[i]] = i;
    }
    cg.n = k;
}
