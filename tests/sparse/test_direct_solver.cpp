/*
 * Builds small block graphs, runs them through DirectSolver and compares the resulting scalar
 * matrix, status codes and solutions with values known in advance. BuildChain writes the same
 * numbers twice, densely and as a block graph, so the dense copy can supply a right-hand side
 * whose solution is known. The calls follow a fixed order: init sizes the arrays, setMatrix fills
 * them from the graph, then factor, setRhs, solve and getSolution. Tests with both block sizes set
 * the global six_dof_model before they allocate a graph and clear it at the end.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/globals.h"
#include "sparse/block_graphs.h"
#include "sparse/coarse/direct_solver.h"

namespace {

// One 3x3 block row becomes three scalar rows of an upper triangle with 3 + 2 + 1 = 6 entries.
TEST(DirectSolver, SingleBlockRowLayout)
{
    graph_d_t g;
    g.n = 1;
    AllocGraph(&g);
    // Equal offsets mean that the row has no off-diagonal blocks, which agrees with the 0 passed
    // to init.
    g.xadj[0] = g.xadj[1] = 0;
    // SymMat3d takes the three diagonal entries first and then xy, xz, yz, so the upper rows are
    // (4, 1, 2), (5, 3) and (6).
    g.diag[0] = SymMat3d{4, 5, 6, 1, 2, 3};
    DirectSolver s;
    s.init(1, 0, 3);
    EXPECT_EQ(s.n, 3);
    EXPECT_EQ(s.nnz, 6);
    s.setMatrix(g);
    // Row starts and columns are one-based: row 0 takes positions 1 to 3, row 1 takes 4 and 5, and
    // the last start is nnz + 1 = 7.
    EXPECT_EQ(std::vector<int32_t>(s.ia, s.ia + 4), (std::vector<int32_t>{1, 4, 6, 7}));
    EXPECT_EQ(std::vector<int32_t>(s.ja, s.ja + 6), (std::vector<int32_t>{1, 2, 3, 2, 3, 3}));
    EXPECT_EQ(std::vector<double>(s.a, s.a + 6), (std::vector<double>{4, 1, 2, 5, 3, 6}));
}

// A chain of block rows i - (i+1) with an SPD assembly; stored with both triangles or half.
struct Chain {
    int32_t rows;
    std::vector<double> dense; // scalar matrix, rows*bs square
    graph_d_t g;
};

// Needs c.rows set by the caller. AllocGraph is given no block size, so six_dof_model must already
// agree with bs.
void BuildChain(Chain& c, int32_t bs, bool half)
{
    const int32_t n = c.rows * bs;
    c.dense.assign(static_cast<size_t>(n) * n, 0.0);
    auto A = [&](int r, int col) -> double& { return c.dense[static_cast<size_t>(r) * n + col]; };
    // Springs between consecutive rows plus a diagonal that makes it definite.
    for (int32_t i = 0; i + 1 < c.rows; ++i)
        for (int32_t l = 0; l < bs; ++l)
            for (int32_t m = 0; m < bs; ++m) {
                // Each spring block is 1.7 times the identity plus (0.3 + 0.1 i) times a matrix of
                // ones, hence positive definite. It also couples different components, so a
                // transposed or misplaced entry can show up.
                const double k = (l == m ? 2.0 : 0.3) + 0.1 * i;
                A(i * bs + l, i * bs + m) += k;
                A((i + 1) * bs + l, (i + 1) * bs + m) += k;
                A(i * bs + l, (i + 1) * bs + m) -= k;
                A((i + 1) * bs + l, i * bs + m) -= k;
            }
    for (int32_t r = 0; r < n; ++r)
        A(r, r) += 1.0 + 0.01 * r;

    graph_d_t& g = c.g;
    g.n = c.rows;
    g.half = half ? 1 : 0;
    // Neighbours are pushed in ascending order. Row 1 gets {0, 2} in full storage and {2} in half
    // storage.
    std::vector<std::vector<int32_t>> adj(c.rows);
    for (int32_t i = 0; i < c.rows; ++i) {
        if (i > 0 && !half)
            adj[i].push_back(i - 1);
        if (i + 1 < c.rows)
            adj[i].push_back(i + 1);
    }
    // The count has to be known before AllocGraph. Forty rows give 39 blocks in half storage and
    // 78 in full storage.
    g.n_adj = 0;
    for (auto& r : adj)
        g.n_adj += static_cast<int32_t>(r.size());
    AllocGraph(&g);
    int32_t k = 0;
    g.xadj[0] = 0;
    for (int32_t i = 0; i < c.rows; ++i) {
        for (int32_t j : adj[i]) {
            g.adjncy[k] = j;
            // Off-diagonal blocks are stored row by row, with l in block row i and m in block row
            // j.
            for (int l = 0; l < bs; ++l)
                for (int m = 0; m < bs; ++m) {
                    const double v = A(i * bs + l, j * bs + m);
                    if (bs == 3)
                        g.offdiag[k].a[l * 3 + m] = v;
                    else
                        g.offdiag6[k].a[l * 6 + m] = v;
                }
            ++k;
        }
        // Closes row i even when it stored nothing, as happens to the last row in half storage.
        g.xadj[i + 1] = k;
        if (bs == 3) {
            g.diag[i] = SymMat3d{A(3 * i, 3 * i), A(3 * i + 1, 3 * i + 1), A(3 * i + 2, 3 * i + 2),
                                 A(3 * i, 3 * i + 1), A(3 * i, 3 * i + 2), A(3 * i + 1, 3 * i + 2)};
        } else {
            // Packs the upper triangle row by row into 21 slots: row 0 fills slots 0 to 5, row 1
            // fills 6 to 10, and so on.
            int slot = 0;
            for (int l = 0; l < 6; ++l)
                for (int m = l; m < 6; ++m)
                    g.diag6[i].a[slot++] = A(6 * i + l, 6 * i + m);
        }
    }
}

struct ChainCase {
    int32_t bs;
    bool half;
    int32_t method;
};

class DirectSolverChains : public ::testing::TestWithParam<ChainCase> {};

// Multiplies a chosen x by the dense matrix to get b, then expects the solver to return x.
TEST_P(DirectSolverChains, SolvesAsTheDenseMatrix)
{
    const ChainCase& p = GetParam();
    six_dof_model = p.bs == 6;
    Chain c{40, {}, {}};
    BuildChain(c, p.bs, p.half);
    const int32_t n = c.rows * p.bs;
    DirectSolver s;
    // nnz is sized from the stored off-diagonal blocks of an upper-half graph.
    s.init(c.rows, c.rows - 1, p.bs);
    s.setMatrix(c.g);
    // With block size 3 this is 40 * 6 + 39 * 9 = 591 entries. A full graph must give the same
    // count, so its lower blocks may not be copied.
    EXPECT_EQ(s.ia[n] - 1, s.nnz);
    s.setMethod(p.method);
    // The supernodal method prints a line about the factor and the simplicial one must not. The
    // capture lets the test check which method ran.
    testing::internal::CaptureStdout();
    ASSERT_EQ(s.factor(), 0);
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text.rfind("Number of non-zero elements on the factor: ", 0) == 0,
              p.method == DirectSolver::METHOD_SUPERNODAL)
        << text;

    std::vector<double> x(n), b(n, 0.0);
    for (int32_t r = 0; r < n; ++r)
        x[r] = std::cos(0.7 * r);
    for (int32_t r = 0; r < n; ++r)
        for (int32_t col = 0; col < n; ++col)
            b[r] += c.dense[static_cast<size_t>(r) * n + col] * x[col];
    std::vector<double> got(n);
    if (p.bs == 3) {
        // The casts rely on Vec3d and Vec6d being plain runs of three and six doubles.
        s.setRhs(reinterpret_cast<const Vec3d*>(b.data()));
        s.solve();
        s.getSolution(reinterpret_cast<Vec3d*>(got.data()));
    } else {
        s.setRhs6(reinterpret_cast<const Vec6d*>(b.data()));
        s.solve();
        s.getSolution6(reinterpret_cast<Vec6d*>(got.data()));
    }
    for (int32_t r = 0; r < n; ++r)
        EXPECT_NEAR(got[r], x[r], 1e-10);
    s.release();
    six_dof_model = false;
}

INSTANTIATE_TEST_SUITE_P(
    DirectSolver, DirectSolverChains,
    ::testing::Values(ChainCase{3, true, DirectSolver::METHOD_SUPERNODAL},
                      ChainCase{3, false, DirectSolver::METHOD_SUPERNODAL},
                      ChainCase{3, true, DirectSolver::METHOD_SIMPLICIAL},
                      ChainCase{6, true, DirectSolver::METHOD_SUPERNODAL},
                      ChainCase{6, false, DirectSolver::METHOD_SIMPLICIAL}));

TEST(DirectSolver, IndefiniteThenShiftedAndUnknownMethod)
{
    graph_d_t g;
    g.n = 1;
    AllocGraph(&g);
    g.xadj[0] = g.xadj[1] = 0;
    // The middle pivot is -1, so the factorisation has to stop. Adding 2 turns the diagonal (1,
    // -1, 1) into (3, 1, 3), which is definite.
    g.diag[0] = SymMat3d{1, -1, 1, 0, 0, 0};
    DirectSolver s;
    s.init(1, 0, 3);
    s.setMatrix(g);
    EXPECT_EQ(s.factor(DirectSolver::METHOD_SIMPLICIAL), SparseCholesky::NOT_POSITIVE_DEFINITE);
    s.addToDiagonal(2.0);
    EXPECT_EQ(s.a[0], 3.0);
    // Index 3 is the diagonal of the second scalar row, because the first row occupies indices 0
    // to 2.
    EXPECT_EQ(s.a[3], 1.0);
    EXPECT_EQ(s.factor(DirectSolver::METHOD_SIMPLICIAL), 0);
    EXPECT_EQ(s.factor(7), DirectSolver::UNKNOWN_METHOD);
}

struct ShiftCase {
    int32_t bs;
    int32_t method;
};

class DirectSolverShift : public ::testing::TestWithParam<ShiftCase> {};

// A free chain lowered by 1e-9 of its stiffness (a singular matrix as rounding leaves it,
// a little indefinite) is reported, not regularised; the eigen solve's shift, 1e-6 times the
// RMS of the translational and of the rotational diagonal entries, makes the same object
// factorise it.
TEST_P(DirectSolverShift, SingularMatrixFactorsAfterTheShift)
{
    const ShiftCase p = GetParam();
    // Set before AllocGraph, which takes no block size of its own.
    six_dof_model = p.bs == 6;
    model_type = six_dof_model ? MT_6D : MT_3D;
    const int32_t rows = 5, n = rows * p.bs;
    graph_d_t g;
    g.n = rows;
    g.half = 1;
    g.n_adj = rows - 1;
    AllocGraph(&g);
    // The code below assigns only the diagonals of the blocks, so their other entries are zeroed
    // here first.
    for (int32_t i = 0; i < rows; ++i) {
        if (p.bs == 3)
            g.diag[i] = SymMat3d{};
        else
            g.diag6[i] = SymMat6d{};
        if (i + 1 < rows) {
            if (p.bs == 3)
                g.offdiag[i] = Mat3d{};
            else
                g.offdiag6[i] = Mat6d{};
        }
    }
    // Gives offsets 0, 1, 2, 3, 4, 4: one block in each row except the last.
    for (int32_t i = 0; i <= rows; ++i)
        g.xadj[i] = std::min(i, rows - 1);
    for (int32_t i = 0; i + 1 < rows; ++i)
        g.adjncy[i] = i + 1;
    // Scalar chain i - (i+1) of stiffness k_c per component c: the translations 1, the
    // rotations (block size 6) 100.
    auto k = [&](int c) { return c < 3 ? 1.0 : 100.0; };
    for (int32_t i = 0; i < rows; ++i) {
        // Without the 1e-9 each row would sum to zero. With it, moving the whole chain by one unit
        // gives a slightly negative energy, which makes the matrix indefinite.
        const double ends = ((i == 0 || i == rows - 1) ? 1.0 : 2.0) - 1e-9;
        for (int c = 0; c < p.bs; ++c) {
            if (p.bs == 3)
                (c == 0 ? g.diag[i].xx : c == 1 ? g.diag[i].yy : g.diag[i].zz) = ends * k(c);
            else
                g.diag6[i].a[SYM6_INDEX[c][c]] = ends * k(c);
        }
        if (i + 1 < rows)
            for (int c = 0; c < p.bs; ++c) {
                // In row-major blocks the diagonal lies at steps of 4 for size 3 and at steps of 7
                // for size 6.
                if (p.bs == 3)
                    g.offdiag[i].a[4 * c] = -k(c);
                else
                    g.offdiag6[i].a[7 * c] = -k(c);
            }
    }
    DirectSolver s;
    s.init(rows, rows - 1, p.bs);
    s.setMatrix(g);
    auto factor = [&] {
        testing::internal::CaptureStdout();
        const int32_t status = s.factor(p.method);
        testing::internal::GetCapturedStdout();
        return status;
    };
    EXPECT_EQ(factor(), SparseCholesky::NOT_POSITIVE_DEFINITE);
    std::vector<double> diagonal(n);
    // The first entry of each upper row is its diagonal, and the one-based ia needs the -1.
    for (int32_t r = 0; r < n; ++r)
        diagonal[r] = s.a[s.ia[r] - 1];
    s.shiftDiag();
    // RMS over the chain's diagonal: (1, 2, 2, 2, 1) - 1e-9 times k.
    const double e = 1e-9;
    // About sqrt(14 / 5) = 1.67, so the shift is near 1.67e-6 for translations and 1.67e-4 for
    // rotations, well above the 1e-9 deficit.
    const double rms = std::sqrt((2 * (1 - e) * (1 - e) + 3 * (2 - e) * (2 - e)) / 5.0);
    // The difference of the shifted and the old entry is exact to the rounding of the sum.
    for (int32_t r = 0; r < n; ++r)
        EXPECT_NEAR(s.a[s.ia[r] - 1] - diagonal[r], 1e-6 * rms * k(r % p.bs), 1e-15 * diagonal[r]) << r;
    // The shifted values are factorised without another setMatrix, so the failed attempt must have
    // left the matrix usable.
    EXPECT_EQ(factor(), 0);
    s.release();
    six_dof_model = false;
    model_type = MT_3D;
}

INSTANTIATE_TEST_SUITE_P(DirectSolver, DirectSolverShift,
                         ::testing::Values(ShiftCase{3, DirectSolver::METHOD_SUPERNODAL},
                                           ShiftCase{3, DirectSolver::METHOD_SIMPLICIAL},
                                           ShiftCase{6, DirectSolver::METHOD_SUPERNODAL}));

} // namespace
