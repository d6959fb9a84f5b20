/*
 * Checks products of a sparse block row with the stored matrices against the same products taken
 * from a dense matrix, then checks which faults the graph verification finds. The product tests
 * share one comparison, which looks at both the values and the presence of each block column. The
 * verification tests start from one small symmetric graph and spoil a single property of it.
 * Faults that end the process run in a child through helper functions.
 */
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sparse/block_graphs.h"
#include "sparse/sparse_row_products.h"
#include "tests/sparse/synthetic_level.h"
#include "tests/support/dense_reference.h"
#include "tests/support/fatal_exit.h"

namespace {

using dense_reference::Dense;

// n must be the order of Block: 3 for Mat3d, 6 for Mat6d. The values depend on the order of the
// calls, which is fixed in the braced lists below because their elements are evaluated from left
// to right.
template <class Block>
Block RandomRowBlock(std::mt19937& rng, int n)
{
    Block b;
    for (int i = 0; i < n * n; ++i)
        b.a[i] = std::uniform_real_distribution<double>(-1.0, 1.0)(rng);
    return b;
}

// w = v A with A dense, for the columns `columns` of A (dof nodes of ndof components).
template <class Row>
void ExpectRowOfProduct(const Row& w, const Row& v, const Dense& a, int ndof, const std::vector<int32_t>& columns)
{
    for (int32_t j : columns) {
        // Room for the larger block, 6 x 6; a 3 x 3 block uses the first 9 entries.
        double expected[36] = {};
        bool touched = false;
        for (const auto& [r, b] : v)
            for (int i = 0; i < ndof; ++i)
                for (int m = 0; m < ndof; ++m)
                    for (int k = 0; k < ndof; ++k) {
                        const double x = a(r * ndof + k, j * ndof + m);
                        // Records that v meets a nonzero of A in this column, whatever the sum
                        // comes to. A column it never meets must be absent from w, not stored as
                        // zeros, while one whose terms cancel must still be present.
                        touched = touched || x != 0.0;
                        expected[i * ndof + m] += b.a[i * ndof + k] * x;
                    }
        const auto it = w.find(j);
        if (!touched) {
            EXPECT_TRUE(it == w.end()) << "column " << j;
            continue;
        }
        ASSERT_TRUE(it != w.end()) << "column " << j;
        // The bound is absolute for small entries and relative for large ones: 1e-12 near zero,
        // about 1e-10 for an entry of 100.
        for (int i = 0; i < ndof * ndof; ++i)
            EXPECT_NEAR(it->second.a[i], expected[i], 1e-12 * (1.0 + std::fabs(expected[i]))) << "column " << j;
    }
}

// The range is half open: Columns(0, 6) gives 0 to 5, and equal bounds give none.
std::vector<int32_t> Columns(int32_t from, int32_t to)
{
    std::vector<int32_t> c;
    for (int32_t j = from; j < to; ++j)
        c.push_back(j);
    return c;
}

struct ColumnLayout {
    int ndof;
    bool half;
};

class GraphSparseColumn : public ::testing::TestWithParam<ColumnLayout> {};

// The rows of v A of a vertex graph equal the dense product whether the graph keeps one
// triangle (the lower one reached through the transposed index) or both.
TEST_P(GraphSparseColumn, MatchesTheDenseProduct)
{
    const ColumnLayout layout = GetParam();
    const int32_t nodes = 6;
    const Dense a = dense_reference::SpdMatrix(nodes, layout.ndof);
    graph_d_t g;
    dense_reference::GraphFromDense(g, a, layout.ndof, layout.half);
    std::mt19937 rng(5);
    if (layout.ndof == 3) {
        // Key 8 lies beyond the 6 nodes of the graph and is left out of the expected row, so the
        // product must pass over it. w starts with a zero block, so the call is also tried on a
        // row that is not empty.
        SparseRow v{{1, RandomRowBlock<Mat3d>(rng, 3)}, {4, RandomRowBlock<Mat3d>(rng, 3)}, {nodes + 2, Mat3d{}}};
        SparseRow w{{0, Mat3d{}}};
        g.mulSparseColumn(&w, v);
        ExpectRowOfProduct(w, SparseRow{{1, v[1]}, {4, v[4]}}, a, 3, Columns(0, nodes));
    } else {
        SparseRow6 v{{0, RandomRowBlock<Mat6d>(rng, 6)}, {5, RandomRowBlock<Mat6d>(rng, 6)}};
        SparseRow6 w;
        g.mulSparseColumn6(&w, v);
        ExpectRowOfProduct(w, v, a, 6, Columns(0, nodes));
    }
}

INSTANTIATE_TEST_SUITE_P(BlockSizesAndStorage, GraphSparseColumn,
                         ::testing::Values(ColumnLayout{3, true}, ColumnLayout{3, false}, ColumnLayout{6, true}, ColumnLayout{6, false}),
                         [](const ::testing::TestParamInfo<ColumnLayout>& info) {
                             // Gives test names such as Mat3dHalf and Mat6dFull.
                             return std::string(info.param.ndof == 3 ? "Mat3d" : "Mat6d") +
                                    (info.param.half ? "Half" : "Full");
                         });

// The k12 rows and the p2 k22 rows against the synthetic level's dense matrix.
TEST(LevelSparseColumns, MatchTheDenseProduct)
{
    const synthetic_level::Level L = synthetic_level::Build(1, 5, 7, 0, 11);
    std::mt19937 rng(3);
    // Both keys are vertex rows; the product is checked over the columns after the L.nv vertices.
    const SparseRow vertex{{0, RandomRowBlock<Mat3d>(rng, 3)}, {3, RandomRowBlock<Mat3d>(rng, 3)}};
    SparseRow w;
    MulK12SparseColumn(&w, vertex, k12);
    ExpectRowOfProduct(w, vertex, L.k, 3, Columns(L.nv, L.total));

    // Keys count from the start of the whole level. Key 2 is a vertex, below L.nv, and must add
    // nothing, while L.nv + 1 stands for row 1 of k22.
    const SparseRow hierarchic{{2, RandomRowBlock<Mat3d>(rng, 3)},
                               {L.nv + 1, RandomRowBlock<Mat3d>(rng, 3)},
                               {L.nv + 6, RandomRowBlock<Mat3d>(rng, 3)}};
    // w still holds the k12 row. The check below counts only the k22 terms, so the old content
    // must not remain in the result.
    MulSparseColumnMixed(&w, hierarchic, &k22, L.nv);
    ExpectRowOfProduct(w, SparseRow{{L.nv + 1, hierarchic.at(L.nv + 1)}, {L.nv + 6, hierarchic.at(L.nv + 6)}}, L.k, 3,
                       Columns(L.nv, L.total));
    EXPECT_EQ(k22.row_map.size(), static_cast<size_t>(k22.diag_count));
    synthetic_level::FreeAll();
}

// A full 3 x 3 graph over rows 0 .. 2 with every pair coupled; row 0 lists 2 before 1 when
// `unsorted`.
void BuildFullGraph(graph_d_t& g, bool unsorted)
{
    // Old arrays are released first, and the sizes are set before AllocGraph, which gets nothing
    // but the graph to size the new ones.
    g.freeArrays();
    g.n = 3;
    g.n_adj = 6;
    g.half = 0;
    AllocGraph(&g);
    const int32_t xadj[4] = {0, 2, 4, 6};
    // Row i owns the entries from xadj[i] up to xadj[i + 1], so row 1 lists 0 and 2. All
    // off-diagonal blocks are equal and symmetric, so swapping the entries of row 0 changes the
    // order alone, not the matrix.
    const int32_t adjncy[6] = {unsorted ? 2 : 1, unsorted ? 1 : 2, 0, 2, 0, 1};
    std::copy(xadj, xadj + 4, g.xadj);
    std::copy(adjncy, adjncy + 6, g.adjncy);
    for (int32_t i = 0; i < 3; ++i)
        g.diag[i] = SymMat3d{1, 1, 1, 0, 0, 0};
    for (int32_t k = 0; k < 6; ++k)
        g.offdiag[k] = Mat3d{{0.1, 0, 0, 0, 0.1, 0, 0, 0, 0.1}};
}

// Has no exit of its own: if verify returned, the death test would fail because its statement did
// not end the process.
void VerifyUnsorted()
{
    StdoutToStderr();
    graph_d_t g;
    BuildFullGraph(g, true);
    g.verify(false);
}

void VerifyWithDifference(double d)
{
    StdoutToStderr();
    graph_d_t g;
    BuildFullGraph(g, false);
    // Entry 0 is block (0,1), and a[1] is its first row, second column. The matching block (1,0)
    // is left alone, so the two differ from being transposes by exactly d.
    g.offdiag[0].a[1] += d;
    g.verify(false);
    // Turns a verification that passes into a status the parent can check.
    std::exit(0);
}

void VerifyWithZeroDiagonal()
{
    StdoutToStderr();
    graph_d_t g;
    BuildFullGraph(g, false);
    g.diag[1].yy = 0.0;
    g.verify(false);
}

TEST(GraphVerify, ASortedSymmetricGraphPasses)
{
    graph_d_t g;
    BuildFullGraph(g, false);
    g.verify(false);
}

TEST(GraphVerifyDeathTest, FaultsAreFatal)
{
    // The order fault in row 0 is reported as a missing symmetry at (1,0), although the values
    // themselves are symmetric.
    EXPECT_EXIT(VerifyUnsorted(), ::testing::ExitedWithCode(FatalStatus(1)), "Nonsymmetric element \\(1,0\\)");
    EXPECT_EXIT(VerifyWithZeroDiagonal(), ::testing::ExitedWithCode(FatalStatus(1)), "Zero or negative diagonal element 1");
}

// With 0.1 the largest entry the threshold is 1e-8.
TEST(GraphVerifyDeathTest, BlockToleranceScalesWithTheLargestEntry)
{
    // One difference lies on each side of the threshold, 5e-9 below and 2e-8 above, so a tolerance
    // off by a factor of ten either way fails one of the two.
    EXPECT_EXIT(VerifyWithDifference(5e-9), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(VerifyWithDifference(2e-8), ::testing::ExitedWithCode(FatalStatus(1)), "Nonsymmetric element \\(0,1\\)");
}

TEST(GraphVerify, AHalfGraphIsNotExamined)
{
    graph_d_t g;
    // The same unsorted order is fatal in a full graph. Here the half flag, set after the arrays
    // are filled, must stop the check with only a warning, printed without a line end.
    BuildFullGraph(g, true);
    g.half = 1;
    testing::internal::CaptureStdout();
    g.verify(false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARNING: Cannot verify a semigraph");
}

} // namespace
