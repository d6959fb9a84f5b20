/*
 * Builds undirected test graphs in compressed adjacency form. RandomGraph draws an edge list from
 * a seeded generator and hands it to FromEdges, which mirrors each edge into both rows and
 * flattens them.
 */
#pragma once

// Sparsity graphs for the ordering and factorisation tests: both triangles, no diagonal.

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

struct Graph {
    int32_t n = 0;
    std::vector<int32_t> xadj, adjncy;
};

// Give a pair once, in either direction; a repeated pair yields repeated neighbours. For n = 3 and
// edges (0, 1), (1, 2) the result is xadj {0, 1, 3, 4} and adjncy {1, 0, 2, 1}.
inline Graph FromEdges(int32_t n, const std::vector<std::pair<int32_t, int32_t>>& edges)
{
    std::vector<std::vector<int32_t>> rows(static_cast<size_t>(n));
    for (const auto& e : edges) {
        rows[e.first].push_back(e.second);
        rows[e.second].push_back(e.first);
    }
    Graph g;
    g.n = n;
    g.xadj.push_back(0);
    for (const auto& r : rows) {
        g.adjncy.insert(g.adjncy.end(), r.begin(), r.end());
        g.xadj.push_back(static_cast<int32_t>(g.adjncy.size()));
    }
    return g;
}

inline Graph RandomGraph(int32_t n, double density, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<std::pair<int32_t, int32_t>> edges;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = i + 1; j < n; ++j)
            if (u(rng) < density)
                edges.emplace_back(i, j);
    // Leaves the neighbours within a row in no sorted order.
    std::shuffle(edges.begin(), edges.end(), rng);
    return FromEdges(n, edges);
}
