#include "sparse/coarse/supernodal_cholesky.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "sparse/coarse/column_cholesky.h"
#include "sparse/coarse/minimum_degree.h"
#include "tests/sparse/sparsity_graphs.h"

namespace {

using column_cholesky::Block;

// The graph with an edge i - j for every pair that `pick` accepts.
template <class Pick>
Graph PickedGraph(int32_t n, const Pick& pick)
{
    std::vector<std::pair<int32_t, int32_t>> edges;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = i + 1; j < n; ++j)
            if (pick(i, j))
                edges.emplace_back(i, j);
    return FromEdges(n, edges);
}

// The vertex graph of an m x m x m grid with its 26 neighbours, the coupling of a hexahedral mesh.
Graph GridGraph(int32_t m)
{
    auto coord = [m](int32_t i, int d) { return d == 0 ? i % m : d == 1 ? (i / m) % m : i / (m * m); };
    return PickedGraph(m * m * m, [&](int32_t i, int32_t j) {
        for (int d = 0; d < 3; ++d)
            if (std::abs(coord(i, d) - coord(j, d)) > 1)
                return false;
        return true;
    });
}

Graph CompleteGraph(int32_t n)
{
    return PickedGraph(n, [](int32_t, int32_t) { return true; });
}

template <int B>
struct Factor {
    using Diag = typename Block<B>::Diag;
    using Off = typename Block<B>::Off;
    symbolic_factor_t s;
    std::vector<Diag> diag;
    std::vector<Off> off;
};

double& Entry(SymMat3d& d, int k) { return k == 0 ? d.xx : k == 1 ? d.yy : d.zz; }
double& Entry(SymMat6d& d, int k) { return d.a[SYM6_INDEX[k][k]]; }

// A symmetric positive definite matrix on the factor's whole structure (its fill included):
// random couplings in [-1, 1] and diagonal blocks that dominate them.
template <int B>
Factor<B> RandomMatrix(const Graph& g, unsigned seed)
{
    Factor<B> f;
    OrderAndAnalyse(g.n, g.xadj.data(), g.adjncy.data(), &f.s);
    f.diag.assign(static_cast<size_t>(g.n), typename Factor<B>::Diag{});
    f.off.assign(static_cast<size_t>(f.s.n_lnz), typename Factor<B>::Off{});
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> row_sum(static_cast<size_t>(g.n), 0.0);
    for (int32_t k = 0; k < g.n; ++k)
        for (int32_t e = f.s.xlnz[k]; e < f.s.xlnz[k + 1]; ++e) {
            const int32_t row = f.s.nzsub[f.s.xnzsub[k] + (e - f.s.xlnz[k])];
            double sum = 0.0;
            for (double& a : f.off[e].a) {
                a = u(rng);
                sum += std::fabs(a);
            }
            row_sum[k] += sum;
            row_sum[row] += sum;
        }
    for (int32_t k = 0; k < g.n; ++k) {
        typename Factor<B>::Diag& d = f.diag[k];
        // Off-diagonal terms of the diagonal block in [-0.5, 0.5], a diagonal above all the rest.
        for (int r = 0; r < B; ++r)
            for (int c = 0; c < r; ++c) {
                const double v = 0.5 * u(rng);
                if constexpr (B == 3)
                    (r == 1 ? d.xy : c == 0 ? d.xz : d.yz) = v;
                else
                    d.a[SYM6_INDEX[r][c]] = v;
            }
        for (int r = 0; r < B; ++r)
            Entry(d, r) = row_sum[k] + 0.5 * B + 1.0 + u(rng);
    }
    return f;
}

template <class T>
double MaxAbs(const T& v)
{
    double m = 0.0;
    for (double x : v.a)
        m = std::max(m, std::fabs(x));
    return m;
}

double MaxAbs(const SymMat3d& d) { return MaxAbs(SymMat6d{{d.xx, d.yy, d.zz, d.xy, d.xz, d.yz}}); }

template <class T>
double MaxDiff(const T& a, const T& b)
{
    double m = 0.0;
    for (size_t i = 0; i < std::size(a.a); ++i)
        m = std::max(m, std::fabs(a.a[i] - b.a[i]));
    return m;
}

double MaxDiff(const SymMat3d& a, const SymMat3d& b)
{
    return MaxDiff(SymMat6d{{a.xx, a.yy, a.zz, a.xy, a.xz, a.yz}}, SymMat6d{{b.xx, b.yy, b.zz, b.xy, b.xz, b.yz}});
}

template <int B>
int32_t ColumnFactor(Factor<B>& f)
{
    return column_cholesky::FactorColumns<Block<B>>(static_cast<int32_t>(f.diag.size()), f.s.xlnz.data(),
                                                     f.s.xnzsub.data(), f.s.nzsub.data(), f.diag.data(),
                                                     f.off.data());
}

template <int B>
int32_t SupernodeFactor(Factor<B>& f, int32_t threads)
{
    return supernodal_cholesky::FactorSupernodes<B>(static_cast<int32_t>(f.diag.size()), f.s.xlnz.data(),
                                                    f.s.xnzsub.data(), f.s.nzsub.data(), f.diag.data(),
                                                    f.off.data(), threads);
}

// The supernodal factor equals the column-by-column one entry by entry, to rounding relative
// to the largest entry of the factor.
template <int B>
void ExpectSameFactor(const Graph& g, unsigned seed, int32_t threads)
{
    Factor<B> columns = RandomMatrix<B>(g, seed);
    Factor<B> supernodes = columns;
    ASSERT_EQ(ColumnFactor(columns), 0);
    ASSERT_EQ(SupernodeFactor(supernodes, threads), 0);
    double scale = 0.0, diff = 0.0;
    for (size_t k = 0; k < columns.diag.size(); ++k) {
        scale = std::max(scale, MaxAbs(columns.diag[k]));
        diff = std::max(diff, MaxDiff(columns.diag[k], supernodes.diag[k]));
    }
    for (size_t e = 0; e < columns.off.size(); ++e) {
        scale = std::max(scale, MaxAbs(columns.off[e]));
        diff = std::max(diff, MaxDiff(columns.off[e], supernodes.off[e]));
    }
    EXPECT_LE(diff, 1e-13 * scale) << "largest entry " << scale;
}

struct GraphCase {
    const char* name;
    Graph (*make)();
};

// Random graphs give supernodes whose rows reach only some columns of a later supernode; the
// complete graph is one supernode wider than a panel, split into pieces that update each other.
const GraphCase GRAPHS[] = {
    {"Random40", [] { return RandomGraph(40, 0.1, 3); }},
    {"Random120", [] { return RandomGraph(120, 0.04, 7); }},
    {"Grid6", [] { return GridGraph(6); }},
    {"Complete100", [] { return CompleteGraph(100); }},
    {"Edgeless", [] { return FromEdges(12, {}); }},
};

class SupernodalFactor : public ::testing::TestWithParam<GraphCase> {};

TEST_P(SupernodalFactor, EqualsTheColumnFactorFor3x3Blocks)
{
    const Graph g = GetParam().make();
    for (int32_t threads : {1, 3})
        ExpectSameFactor<3>(g, 11, threads);
}

TEST_P(SupernodalFactor, EqualsTheColumnFactorFor6x6Blocks) { ExpectSameFactor<6>(GetParam().make(), 5, 1); }

INSTANTIATE_TEST_SUITE_P(Graphs, SupernodalFactor, ::testing::ValuesIn(GRAPHS),
                         [](const ::testing::TestParamInfo<GraphCase>& info) { return std::string(info.param.name); });

TEST(SupernodalFactor, TwoRunsWithThreeThreadsAreIdentical)
{
    const Graph g = GridGraph(6);
    Factor<3> a = RandomMatrix<3>(g, 2), b = a;
    ASSERT_EQ(SupernodeFactor(a, 3), 0);
    ASSERT_EQ(SupernodeFactor(b, 3), 0);
    for (size_t e = 0; e < a.off.size(); ++e)
        ASSERT_EQ(MaxDiff(a.off[e], b.off[e]), 0.0);
}

// A pivot that is not positive stops both kernels at the same block column, whether it is the
// first, inside or the last column of a supernode.
TEST(SupernodalFactor, NonPositivePivotReturnsTheSameColumnsLeft)
{
    const Graph complete = CompleteGraph(70);
    for (int32_t j : {0, 1, 33, 63, 64, 69})
        for (int component : {0, 2}) {
            Factor<3> columns = RandomMatrix<3>(complete, 4);
            Entry(columns.diag[j], component) = -1.0;
            Factor<3> supernodes = columns;
            EXPECT_EQ(ColumnFactor(columns), 70 - j);
            EXPECT_EQ(SupernodeFactor(supernodes, 1), 70 - j) << "column " << j << " component " << component;
        }
}

TEST(FindSupernodes, GroupsColumnsThatShareTheirRowsUpToTheWidth)
{
    // A chain 0 - 1 - 2 - 3 in its own order: only the last two columns share their rows below.
    const int32_t xlnz[] = {0, 1, 2, 3, 3}, xnzsub[] = {0, 1, 2, 2, 2}, nzsub[] = {1, 2, 3};
    EXPECT_EQ(supernodal_cholesky::FindSupernodes(4, xlnz, xnzsub, nzsub, 10), (std::vector<int32_t>{0, 1, 2, 4}));
    // Complete on 0 .. 3 with shared subscripts: one supernode, or pieces of at most two.
    const int32_t dense_xlnz[] = {0, 3, 5, 6, 6}, dense_xnzsub[] = {0, 1, 2, 3, 3}, dense_nzsub[] = {1, 2, 3};
    EXPECT_EQ(supernodal_cholesky::FindSupernodes(4, dense_xlnz, dense_xnzsub, dense_nzsub, 10),
              (std::vector<int32_t>{0, 4}));
    EXPECT_EQ(supernodal_cholesky::FindSupernodes(4, dense_xlnz, dense_xnzsub, dense_nzsub, 2),
              (std::vector<int32_t>{0, 2, 4}));
    EXPECT_EQ(supernodal_cholesky::FindSupernodes(0, xlnz, xnzsub, nzsub, 10), (std::vector<int32_t>{0}));
}

} // namespace
