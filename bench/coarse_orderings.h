#pragma once

// The coarse factor of a tetrahedral mesh under each ordering of the sparse direct solver,
// from the analysis alone (no clock, no values): the pattern is the mesh's vertex graph with
// three unknowns a vertex, coupled wherever their vertices share an edge (the coarse model's
// up to its fixed vertices). Per ordering: the factor's entries and operations, its
// supernodes and the width of its elimination tree (its leaves, the most supernodes on one
// way from a leaf to the root, and the costliest such way as a share of a solve's entries:
// what one thread must stream however many share the solve by subtrees), then the team
// solve's own estimate of the share one thread streams at each team size.

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/sparse_cholesky.h"
#include "platform/supernodal_solve.h"
#include "tests/support/model_writer.h"

// The scalar upper triangle of the vertex graph, 1-based compressed rows.
struct coarse_pattern_t {
    int32_t n = 0;
    std::vector<int32_t> ia, ja;
};

inline coarse_pattern_t CoarsePattern(const ModelFile& m)
{
    const int32_t vertices = static_cast<int32_t>(m.nodes.size());
    std::vector<std::vector<int32_t>> upper(static_cast<size_t>(vertices));
    for (const ModelEdge& e : m.edges)
        upper[std::min(e.first, e.second) - 1].push_back(std::max(e.first, e.second) - 1);
    coarse_pattern_t p;
    p.n = 3 * vertices;
    p.ia.push_back(1);
    for (int32_t v = 0; v < vertices; ++v) {
        std::sort(upper[v].begin(), upper[v].end());
        for (int32_t d = 0; d < 3; ++d) {
            for (int32_t e = d; e < 3; ++e)
                p.ja.push_back(3 * v + e + 1);
            for (int32_t u : upper[v])
                for (int32_t e = 0; e < 3; ++e)
                    p.ja.push_back(3 * u + e + 1);
            p.ia.push_back(static_cast<int32_t>(p.ja.size()) + 1);
        }
    }
    return p;
}

inline void PrintCoarseOrderings(const ModelFile& m, const std::vector<int>& thread_counts)
{
    const coarse_pattern_t p = CoarsePattern(m);
    const struct {
        SparseCholesky::Ordering ordering;
        const char* name;
    } orderings[] = {{SparseCholesky::NESTED_DISSECTION, "nested dissection"},
                     {SparseCholesky::KIT_CHOICE, "kit's own choice"}};
    std::printf("coarse factor of %d unknowns:\n", p.n);
    for (const auto& o : orderings) {
        SparseCholesky chol(o.ordering);
        chol.analyse(p.n, p.ia.data(), p.ja.data(), SparseCholesky::SUPERNODAL, false);
        const supernodal_factor_t f = chol.supernodalView();
        const tree_width_t w = TreeWidth(f);
        const double total = static_cast<double>(std::max<int64_t>(w.total, 1));
        std::printf("  %-18s %.4e entries %.4e flops, %lld supernodes, %lld leaves, depth %lld, "
                    "costliest way %.1f %% |",
                    o.name, static_cast<double>(chol.factorNonZeros()), chol.factorOperations(),
                    static_cast<long long>(f.supernodes), static_cast<long long>(w.leaves),
                    static_cast<long long>(w.depth), 100.0 * static_cast<double>(w.heaviest_path) / total);
        for (int t : thread_counts)
            if (t > 1)
                std::printf(" %d thr %.1f %%", t,
                            100.0 * static_cast<double>(SupernodalSolve(f, t).longestPath()) / total);
        std::printf("\n");
    }
}
