/*
 * Orders the vertices of the coarse model and parks the symbolic structure of its factor; no
 * matrix values are touched. PartitionCoarseModel provides both triangles of the graph, then
 * SplitCoarseGraph cuts it at b1.n, orders and analyses each block, merges the block orderings
 * into coarse_perm and extracts the coupling between the blocks. The extractions use coarse_perm
 * (position to vertex) together with coarse_invperm (vertex to position), which must be exact
 * inverses at that moment.
 */
#include "sparse/coarse/coarse_ordering.h"

#include <algorithm>
#include <cstring>

#include "control/base/allocation.h"
#include "elements/nodal_arrays.h"
#include "sparse/block_graphs.h"
#include "sparse/coarse/coarse_model_storage.h"
#include "sparse/coarse/minimum_degree.h"
#include "sparse/globals.h"
#include "sparse/level/level_storage.h"

int32_t* coarse_perm = nullptr;
int32_t* coarse_invperm = nullptr;
parked_block_t coarse_invperm_pos;

namespace {

csr_graph_t coarse_coupling; // b1 rows x b2 columns; parked, empty while b1 is

// Both triangles of a graph that stores only the upper one.
void MirrorHalfGraph(graph_t& dst, const graph_t& g)
{
    dst.n = g.n;
    dst.n_adj = 2 * g.n_adj;
    AllocGraphStructure(&dst);
    std::fill(dst.xadj, dst.xadj + g.n + 1, 0);
    for (int32_t i = 0; i < g.n; ++i)
        for (int32_t k = g.xadj[i]; k < g.xadj[i + 1]; ++k) {
            ++dst.xadj[i];
            ++dst.xadj[g.adjncy[k]];
        }
    // Turns the row counts into row starts: edges 0-1 and 0-2 on three vertices give counts 2, 1,
    // 1, 0, shifted 0, 2, 1, 1 and summed 0, 2, 3, 4.
    ShiftRight(dst.xadj, g.n + 1);
    PrefixSum(dst.xadj, g.n + 1);
    std::vector<int32_t> next(dst.xadj, dst.xadj + g.n);
    for (int32_t i = 0; i < g.n; ++i)
        for (int32_t k = g.xadj[i]; k < g.xadj[i + 1]; ++k) {
            const int32_t c = g.adjncy[k];
            dst.adjncy[next[i]++] = c;
            dst.adjncy[next[c]++] = i;
        }
}

} // namespace

void ExtractSubgraph(graph_t& dst, const graph_t& g, const int32_t* invperm, const int32_t* perm, int32_t start,
                     int32_t end)
{
    dst.freeStructure();
    dst.n = end - start;
    dst.n_adj = 0;
    auto inRange = [&](int32_t u) { return invperm[u] >= start && invperm[u] < end; };
    // This pass only counts, so that adjncy is allocated once at its exact size; the fill below
    // must apply the same test.
    for (int32_t j = 0; j < dst.n; ++j) {
        const int32_t v = perm[start + j];
        for (int32_t k = g.xadj[v]; k < g.xadj[v + 1]; ++k)
            dst.n_adj += inRange(g.adjncy[k]) ? 1 : 0;
    }
    AllocGraphStructure(&dst);
    if (!dst.xadj)
        return;
    dst.xadj[0] = 0;
    int32_t at = 0;
    for (int32_t j = 0; j < dst.n; ++j) {
        const int32_t v = perm[start + j];
        // Neighbours are renumbered from the start of the range: with start = 2, one at position 4
        // becomes 2. They keep their order in the row of g and are not sorted.
        for (int32_t k = g.xadj[v]; k < g.xadj[v + 1]; ++k)
            if (inRange(g.adjncy[k]))
                dst.adjncy[at++] = invperm[g.adjncy[k]] - start;
        dst.xadj[j + 1] = at;
    }
}

void ExtractCouplingGraph(csr_graph_t& dst, const graph_t& g, const int32_t* invperm, const int32_t* perm,
                          int32_t count)
{
    FreeCsrGraph(&dst);
    dst.n = count;
    dst.n_adj = 0;
    // An edge is looked for only from its end below count, so g must hold both triangles. A count
    // of 0 gives no rows.
    for (int32_t j = 0; j < count; ++j)
        for (int32_t k = g.xadj[perm[j]]; k < g.xadj[perm[j] + 1]; ++k)
            dst.n_adj += invperm[g.adjncy[k]] >= count ? 1 : 0;
    AllocIfAbsent(dst.xadj, static_cast<int64_t>(count) + 1);
    AllocIfAbsent(dst.adjncy, dst.n_adj);
    if (!dst.xadj)
        return;
    dst.xadj[0] = 0;
    int32_t at = 0;
    for (int32_t j = 0; j < count; ++j) {
        for (int32_t k = g.xadj[perm[j]]; k < g.xadj[perm[j] + 1]; ++k)
            if (invperm[g.adjncy[k]] >= count)
                dst.adjncy[at++] = invperm[g.adjncy[k]] - count;
        dst.xadj[j + 1] = at;
    }
}

void OrderAndFactorBlock(b_matrix_t& b, const graph_t& sub, int32_t* invp)
{
    FreeBMatrix(&b);
    b.n = sub.n;
    b.n_mat = 0;
    b.n_sub = 0;
    // Cleared before the return for an empty block, so that the record never points at the data of
    // an earlier ordering.
    b.struct_pos = parked_block_t{};
    b.values_pos = parked_block_t{};
    if (b.n == 0)
        return;
    symbolic_factor_t f;
    OrderAndAnalyse(sub.n, sub.xadj, sub.adjncy, &f);
    b.n_mat = f.n_lnz;
    // Columns can share runs of row subscripts, so nzsub has a length of its own, which may be
    // below n_mat.
    b.n_sub = static_cast<int32_t>(f.nzsub.size());
    AllocBMatrixStructure(&b);
    std::memcpy(b.xlnz, f.xlnz.data(), sizeof(int32_t) * f.xlnz.size());
    std::memcpy(b.xnzsub, f.xnzsub.data(), sizeof(int32_t) * f.xnzsub.size());
    if (b.n_sub > 0)
        std::memcpy(b.nzsub, f.nzsub.data(), sizeof(int32_t) * f.nzsub.size());
    std::memcpy(invp, f.invp.data(), sizeof(int32_t) * f.invp.size());
}

void SplitCoarseGraph(const graph_t& g)
{
    const int32_t n = g.n;
    FreeArray(coarse_perm);
    FreeArray(coarse_invperm);
    AllocIfAbsent(coarse_perm, n);
    AllocIfAbsent(coarse_invperm, n);
    for (int32_t i = 0; i < n; ++i)
        coarse_perm[i] = i;
    b1.n = 0;
    b2.n = n;
    InvertPermutation(coarse_invperm, coarse_perm, n);

    std::vector<int32_t> local(static_cast<size_t>(n));
    // With b1.n = 0 the starts are 0, 0, n: the first block is empty and the second takes the
    // whole graph.
    const int32_t starts[3] = {0, b1.n, n};
    b_matrix_t* blocks[2] = {&b1, &b2};
    for (int b = 0; b < 2; ++b) {
        graph_t sub;
        ExtractSubgraph(sub, g, coarse_invperm, coarse_perm, starts[b], starts[b + 1]);
        OrderAndFactorBlock(*blocks[b], sub, local.data() + starts[b]);
        StoreBMatrixStructure(blocks[b]);
        FreeBMatrix(blocks[b]);
    }
    // local holds positions within a block: for a single block of 3 with local = 2, 0, 1,
    // coarse_perm goes from 0, 1, 2 to 1, 2, 0, as vertex 0 moves to position 2.
    for (int b = 0; b < 2; ++b)
        if (starts[b + 1] > starts[b])
            PermuteInPlace(coarse_perm + starts[b], sizeof(int32_t), starts[b + 1] - starts[b],
                           local.data() + starts[b]);
    // The inverse is stale once coarse_perm has been permuted, and the coupling graph needs the
    // final positions.
    InvertPermutation(coarse_invperm, coarse_perm, n);

    ExtractCouplingGraph(coarse_coupling, g, coarse_invperm, coarse_perm, b1.n);
    StoreCsrGraphStructure(&coarse_coupling);
    FreeCsrGraph(&coarse_coupling);

    coarse_invperm_pos = parked_block_t{};
    ParkBlock(coarse_invperm_pos, {{coarse_invperm, BytesOf<int32_t>(n)}});
    FreeArray(coarse_perm);
    FreeArray(coarse_invperm);
}

void PartitionCoarseModel(const graph_t& g)
{
    if (!g.half) {
        SplitCoarseGraph(g);
        return;
    }
    graph_t both;
    MirrorHalfGraph(both, g);
    SplitCoarseGraph(both);
}
