/*
 * Checks an elimination ordering and its symbolic factor against slow reference computations. A
 * graph goes in as xadj and adjncy, OrderAndAnalyse returns the permutation pair and the
 * compressed columns, and the helpers replay that permutation on a dense pattern or on neighbour
 * sets. Graphs with a known answer pin exact values, while random and mesh graphs are compared
 * with the replay. The replays take roughly cubic time, so graphs must stay small.
 */
#include "sparse/coarse/minimum_degree.h"

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sparse/sparsity_graphs.h"
#include "tests/support/model_writer.h"

namespace {

// Rows of each factor column by dense symbolic elimination of the ordered graph.
std::vector<std::set<int32_t>> DenseFactorColumns(const Graph& g, const std::vector<int32_t>& invp)
{
    const int32_t n = g.n;
    std::vector<std::vector<char>> a(static_cast<size_t>(n), std::vector<char>(static_cast<size_t>(n), 0));
    // invp turns a vertex into its position in the elimination order, so row and column k of the
    // pattern belong to step k. The lower half is read below, so the graph must list an edge from
    // both of its ends.
    for (int32_t v = 0; v < n; ++v)
        for (int32_t k = g.xadj[v]; k < g.xadj[v + 1]; ++k)
            a[invp[v]][invp[g.adjncy[k]]] = 1;
    std::vector<std::set<int32_t>> cols(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) {
        for (int32_t r = k + 1; r < n; ++r)
            if (a[r][k])
                cols[k].insert(r);
        // Eliminating k couples all its later neighbours pairwise. If column 0 holds rows 1 and 2,
        // a[2][1] is set and column 1 gains row 2 even without such an edge. This fill must be in
        // place before column k + 1 is collected.
        for (int32_t r : cols[k])
            for (int32_t s : cols[k])
                if (r != s)
                    a[r][s] = 1;
    }
    return cols;
}

// Expands the compressed columns. xlnz bounds the entries of column k, while xnzsub says where its
// row numbers start in nzsub, and columns may overlap there. With xlnz[k] = 5 and xnzsub[k] = 3,
// entry 6 reads nzsub[4].
std::vector<std::set<int32_t>> FactorColumns(const symbolic_factor_t& f, int32_t n)
{
    std::vector<std::set<int32_t>> cols(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k)
        for (int32_t e = f.xlnz[k]; e < f.xlnz[k + 1]; ++e)
            cols[k].insert(f.nzsub[f.xnzsub[k] + (e - f.xlnz[k])]);
    return cols;
}

// Replays the ordering on the elimination graph itself and counts the steps whose vertex
// was not of the smallest degree among those left: a true minimum degree ordering has none
// (the vertices eliminated with it as indistinguishable are of minimum degree once it is gone).
int32_t StepsOffMinimumDegree(const Graph& g, const std::vector<int32_t>& perm)
{
    // The sets hold just the vertices still left, so the size of a set is the current degree, fill
    // included.
    std::vector<std::set<int32_t>> adj(static_cast<size_t>(g.n));
    for (int32_t v = 0; v < g.n; ++v)
        adj[v].insert(g.adjncy.begin() + g.xadj[v], g.adjncy.begin() + g.xadj[v + 1]);
    std::vector<char> gone(static_cast<size_t>(g.n), 0);
    int32_t off = 0;
    for (int32_t k = 0; k < g.n; ++k) {
        const int32_t v = perm[k];
        size_t least = adj[v].size();
        for (int32_t u = 0; u < g.n; ++u)
            if (!gone[u])
                least = std::min(least, adj[u].size());
        // A tie is accepted: the step counts as off if some remaining vertex has a strictly
        // smaller degree.
        off += adj[v].size() > least ? 1 : 0;
        // The neighbours of v lose it and become a clique. The graph must have no self loops,
        // since one would erase from the very set this loop walks.
        for (int32_t a : adj[v]) {
            adj[a].erase(v);
            for (int32_t b : adj[v])
                if (b != a)
                    adj[a].insert(b);
        }
        adj[v].clear();
        gone[v] = 1;
    }
    return off;
}

// The vertex graph of a box of tetrahedra: many ties and indistinguishable vertices.
Graph BoxVertexGraph(int32_t n)
{
    // Mesh edges number their nodes from 1 and FromEdges counts from 0, hence the shift.
    const ModelFile m = BoxMesh(n, n, n, {1.0, 1.0, 1.0}).build();
    std::vector<std::pair<int32_t, int32_t>> edges;
    for (const auto& e : m.edges)
        edges.emplace_back(e.first - 1, e.second - 1);
    return FromEdges(static_cast<int32_t>(m.nodes.size()), edges);
}

// Getting i back from invp[i] proves that no two vertices share a position. A failed ASSERT leaves
// just this helper, and the calling test carries on.
void ExpectPermutationPair(const symbolic_factor_t& f, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        ASSERT_EQ(f.perm[f.invp[i]], i);
}

TEST(MinimumDegree, EdgelessGraphGivesTheIdentityAndNoEntries)
{
    const Graph g = FromEdges(5, {});
    symbolic_factor_t f;
    OrderAndAnalyse(g.n, g.xadj.data(), g.adjncy.data(), &f);
    // All degrees are zero here, so this pins how ties are broken: by ascending vertex number.
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(f.invp[i], i);
        EXPECT_EQ(f.perm[i], i);
    }
    EXPECT_EQ(f.n_lnz, 0);
    EXPECT_EQ(f.xlnz, std::vector<int32_t>(6, 0));
    EXPECT_TRUE(f.nzsub.empty());
}

TEST(MinimumDegree, PathIsEliminatedFromItsEndsWithoutFill)
{
    std::vector<std::pair<int32_t, int32_t>> edges;
    for (int32_t i = 0; i + 1 < 9; ++i)
        edges.emplace_back(i, i + 1);
    const Graph g = FromEdges(9, edges);
    symbolic_factor_t f;
    OrderAndAnalyse(g.n, g.xadj.data(), g.adjncy.data(), &f);
    ExpectPermutationPair(f, g.n);
    // The two ends have degree 1 and the inner vertices 2, so an end must go first. Taking ends
    // off a path adds no fill, which leaves one factor entry for each of the 8 edges.
    EXPECT_TRUE(f.perm[0] == 0 || f.perm[0] == 8);
    EXPECT_EQ(f.n_lnz, 8);
    EXPECT_EQ(f.xlnz[9], 8);
    EXPECT_EQ(f.xnzsub[0], 0);
    // The last column has no rows below its diagonal, so the closing pointer equals its start.
    EXPECT_EQ(f.xnzsub[9], f.xnzsub[8]);
}

TEST(MinimumDegree, EmptyGraphHasNothing)
{
    // Even with no vertices xadj has its closing entry; adjncy may then be null.
    const int32_t xadj[1] = {0};
    symbolic_factor_t f;
    OrderAndAnalyse(0, xadj, nullptr, &f);
    EXPECT_TRUE(f.perm.empty());
    EXPECT_EQ(f.n_lnz, 0);
}

struct RandomCase {
    int32_t n;
    double density;
    unsigned seed;
};

class SymbolicFactor : public ::testing::TestWithParam<RandomCase> {};

TEST_P(SymbolicFactor, MatchesDenseSymbolicElimination)
{
    const RandomCase c = GetParam();
    const Graph g = RandomGraph(c.n, c.density, c.seed);
    symbolic_factor_t f;
    OrderAndAnalyse(g.n, g.xadj.data(), g.adjncy.data(), &f);
    ExpectPermutationPair(f, g.n);
    const auto dense = DenseFactorColumns(g, f.invp);
    const auto sparse = FactorColumns(f, g.n);
    size_t entries = 0;
    for (int32_t k = 0; k < g.n; ++k) {
        EXPECT_EQ(sparse[k], dense[k]) << "column " << k;
        entries += dense[k].size();
    }
    EXPECT_EQ(static_cast<size_t>(f.n_lnz), entries);
    // Columns may share row numbers, so nzsub can be shorter than the factor. In a triangle,
    // column 0 needs rows 1 and 2 and column 1 needs row 2: three entries, but two stored numbers
    // are enough.
    EXPECT_LE(f.nzsub.size(), entries);
    // The graph itself is not changed by the ordering.
    EXPECT_EQ(g.adjncy, RandomGraph(c.n, c.density, c.seed).adjncy);
}

TEST_P(SymbolicFactor, EliminatesAVertexOfMinimumDegreeAtEveryStep)
{
    const RandomCase c = GetParam();
    const Graph g = RandomGraph(c.n, c.density, c.seed);
    symbolic_factor_t f;
    OrderAndAnalyse(g.n, g.xadj.data(), g.adjncy.data(), &f);
    EXPECT_EQ(StepsOffMinimumDegree(g, f.perm), 0);
}

TEST(MinimumDegree, OrdersAMeshGraphByMinimumDegreeWithTheFactorOfItsElimination)
{
    for (int32_t n : {2, 4, 6}) {
        const Graph g = BoxVertexGraph(n);
        symbolic_factor_t f;
        OrderAndAnalyse(g.n, g.xadj.data(), g.adjncy.data(), &f);
        EXPECT_EQ(StepsOffMinimumDegree(g, f.perm), 0) << n;
        size_t entries = 0;
        // Just the number of entries is compared here; the row-by-row comparison is left to the
        // random graphs.
        for (const auto& column : DenseFactorColumns(g, f.invp))
            entries += column.size();
        EXPECT_EQ(static_cast<size_t>(f.n_lnz), entries) << n;
    }
}

TEST_P(SymbolicFactor, GrowsFromATooSmallCapacityToTheSameFactor)
{
    const RandomCase c = GetParam();
    const Graph g = RandomGraph(c.n, c.density, c.seed);
    symbolic_factor_t wide, grown;
    OrderAndAnalyse(g.n, g.xadj.data(), g.adjncy.data(), &wide);
    // The last argument starts the row number storage at one entry, so a larger factor has to grow
    // it. Comparing xnzsub as well shows that the storage layout, not just the pattern, survives
    // the growth.
    OrderAndAnalyse(g.n, g.xadj.data(), g.adjncy.data(), &grown, 1);
    EXPECT_EQ(grown.xlnz, wide.xlnz);
    EXPECT_EQ(grown.xnzsub, wide.xnzsub);
    EXPECT_EQ(grown.nzsub, wide.nzsub);
}

INSTANTIATE_TEST_SUITE_P(RandomGraphs, SymbolicFactor,
                         ::testing::Values(RandomCase{1, 0.0, 1}, RandomCase{12, 0.2, 2}, RandomCase{30, 0.1, 3},
                                           RandomCase{40, 0.05, 4}, RandomCase{60, 0.3, 5}, RandomCase{80, 0.03, 6},
                                           RandomCase{25, 0.9, 7}));

TEST(SmbFct, ACapacityTooSmallFailsWithoutWritingPastIt)
{
    const Graph g = RandomGraph(40, 0.2, 11);
    symbolic_factor_t f;
    OrderAndAnalyse(g.n, g.xadj.data(), g.adjncy.data(), &f);
    const int32_t needed = static_cast<int32_t>(f.nzsub.size());
    // Guarantees that half of the needed size is at least 1 and still too small.
    ASSERT_GT(needed, 2);
    const int32_t capacity = needed / 2;
    // The 16 extra entries are guards holding a value that is no row number. A write landing
    // beyond them would go unnoticed by the check below.
    std::vector<int32_t> nzsub(static_cast<size_t>(capacity) + 16, -77);
    // The pointer arrays need n + 1 = 41 entries; work is cut into three separate arrays of 40.
    std::vector<int32_t> xlnz(41), xnzsub(41), work(3 * 40);
    int32_t maxlnz = 0, maxsub = capacity;
    EXPECT_EQ(SmbFct(g.n, g.xadj.data(), g.adjncy.data(), f.invp.data(), f.perm.data(), xlnz.data(), &maxlnz,
                     xnzsub.data(), nzsub.data(), &maxsub, work.data(), work.data() + 40, work.data() + 80),
              -1);
    for (size_t i = static_cast<size_t>(capacity); i < nzsub.size(); ++i)
        EXPECT_EQ(nzsub[i], -77);
}

} // namespace
