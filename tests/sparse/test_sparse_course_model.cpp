/*
 * Builds small symmetric positive definite block matrices, takes them through the sparse coarse
 * solver and compares the solutions with a dense solve. The matrix becomes a block graph, which is
 * formed into the global factor storage, factorised there and applied in place to a right-hand
 * side. That storage, the solver choice, the size of k11 and the solver log are shared globals, so
 * tests compare call counts as differences and put back what they change. Forming must come before
 * factorising, and factorising before applying. Further tests cover the failure count, the printed
 * and logged sizes, storing and restoring a factor, and the fatal exit.
 */
#include "sparse/coarse/sparse_course_model.h"

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "control/base/allocation.h"
#include "control/base/solver_log.h"
#include "control/globals.h"
#include "sparse/coarse/block_factorisation.h"
#include "sparse/coarse/coarse_model.h"
#include "sparse/coarse/coarse_ordering.h"
#include "sparse/coarse/direct_solver.h"
#include "sparse/globals.h"
#include "tests/support/dense_reference.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/level_setup.h"

namespace {

using dense_reference::Dense;

// A symmetric positive definite matrix over n nodes: the ring of SpdMatrix with random
// couplings added, so that the ordering and the fill matter.
Dense RandomSpd(int32_t n, int ndof, int32_t extra, unsigned seed)
{
    Dense a = dense_reference::SpdMatrix(n, ndof);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> node(0, n - 1);
    // Up to `extra` couplings are added: a draw with p == q is skipped, and a pair drawn twice is
    // only made stiffer.
    for (int32_t c = 0; c < extra; ++c) {
        const int32_t p = node(rng), q = node(rng);
        if (p == q)
            continue;
        for (int l = 0; l < ndof; ++l)
            for (int m = 0; m < ndof; ++m) {
                // Each coupling adds S to both diagonal blocks and subtracts it from both
                // off-diagonal ones, with S = 0.9 I + 0.1 in every entry. Its energy is (x_p -
                // x_q)' S (x_p - x_q), never negative, so the matrix stays symmetric positive
                // definite.
                const double s = l == m ? 1.0 : 0.1;
                a(p * ndof + l, p * ndof + m) += s;
                a(q * ndof + l, q * ndof + m) += s;
                a(p * ndof + l, q * ndof + m) -= s;
                a(q * ndof + l, p * ndof + m) -= s;
            }
    }
    return a;
}

class SparseCourseModelTest : public TwoTetrahedraTest<1> {
protected:
    void SetUp() override
    {
        TwoTetrahedraTest<1>::SetUp();
        // Saved after the base set-up and before the override, so that TearDown puts back the
        // value that set-up left.
        saved_solver_ = solver;
        solver = 1;
    }
    void TearDown() override
    {
        // The factor, with any stored copy, goes while the solver choice of the test still stands
        // and before the base class releases its level.
        FreeCourseFactor(true);
        solver = saved_solver_;
        six_dof_model = false;
        TwoTetrahedraTest<1>::TearDown();
    }

    // Forms, factorises and applies the coarse model of a; returns the solution of a x = b.
    std::vector<double> SolveWithFactor(const Dense& a, int ndof, bool half, const std::vector<double>& b)
    {
        // The graph is local and k11 keeps the fixture's level. The dof flag is set before
        // forming, since the 3-dof and 6-dof models take separate paths here.
        graph_d_t g;
        dense_reference::GraphFromDense(g, a, ndof, half);
        six_dof_model = ndof == 6;
        testing::internal::CaptureStdout();
        if (ndof == 6)
            FormSparseCourseModel6(g);
        else
            FormSparseCourseModel(g);
        const bool factored = FactorCourseBlocks();
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(factored);
        // The whole model is expected in b2, with b1 left empty.
        EXPECT_EQ(b1.n, 0);
        EXPECT_EQ(b2.n, g.n);
        std::vector<double> x = b;
        // The log counts calls across tests, so the count before the solve is kept and exactly one
        // more is expected after it.
        const int32_t solves = solver_log.solve_sparse_time.calls;
        if (ndof == 6) {
            std::vector<Vec6d> v(static_cast<size_t>(g.n));
            for (int32_t i = 0; i < g.n; ++i)
                v[i] = Vec6d{x[6 * i], x[6 * i + 1], x[6 * i + 2], x[6 * i + 3], x[6 * i + 4], x[6 * i + 5]};
            // The factor has g.n rows but k11 still has the size of the fixture's level. Its n is
            // made to agree with the vector for this call alone, then put back for the tear-down.
            const int32_t saved_n = k11.n;
            k11.n = g.n;
            ApplyCourseModel6(v.data());
            k11.n = saved_n;
            for (int32_t i = 0; i < g.n; ++i) {
                const double c[6] = {v[i].tx, v[i].ty, v[i].tz, v[i].rx, v[i].ry, v[i].rz};
                for (int k = 0; k < 6; ++k)
                    x[6 * i + k] = c[k];
            }
        } else {
            std::vector<Vec3d> v(static_cast<size_t>(g.n));
            for (int32_t i = 0; i < g.n; ++i)
                v[i] = Vec3d{x[3 * i], x[3 * i + 1], x[3 * i + 2]};
            const int32_t saved_n = k11.n;
            k11.n = g.n;
            ApplyCourseModel(v.data());
            k11.n = saved_n;
            for (int32_t i = 0; i < g.n; ++i) {
                x[3 * i] = v[i].x;
                x[3 * i + 1] = v[i].y;
                x[3 * i + 2] = v[i].z;
            }
        }
        EXPECT_EQ(solver_log.solve_sparse_time.calls, solves + 1);
        return x;
    }

private:
    int32_t saved_solver_ = 2;
};

// One model: n nodes of ndof components, `extra` draws of random couplings, and whether the graph
// stores one triangle or both.
struct FactorCase {
    int32_t n;
    int ndof;
    int32_t extra;
    bool half;
};

class SparseCourseModelSolve : public SparseCourseModelTest, public ::testing::WithParamInterface<FactorCase> {};

// Either storage of k11 (half or both triangles, a block stored on either side) gives the
// solution of the dense solve.
TEST_P(SparseCourseModelSolve, MatchesTheDenseSolve)
{
    const FactorCase c = GetParam();
    // The seed leaves out `half`, so the two storages of one size are tested on the same matrix: n
    // = 30 with extra = 40 gives seed 70 for both.
    const Dense a = RandomSpd(c.n, c.ndof, c.extra, static_cast<unsigned>(c.n + c.extra));
    std::vector<double> b(static_cast<size_t>(a.rows));
    for (int32_t i = 0; i < a.rows; ++i)
        b[i] = std::cos(0.3 * i) + 0.1 * i;
    const std::vector<double> reference = dense_reference::Solve(a, b);
    const std::vector<double> x = SolveWithFactor(a, c.ndof, c.half, b);
    // The tolerance is relative to the largest component of the solution, so components near zero
    // are not held to their own size.
    double scale = 0.0;
    for (double v : reference)
        scale = std::max(scale, std::fabs(v));
    for (int32_t i = 0; i < a.rows; ++i)
        EXPECT_NEAR(x[i], reference[i], 1e-11 * scale) << i;
}

INSTANTIATE_TEST_SUITE_P(Models, SparseCourseModelSolve,
                         ::testing::Values(FactorCase{1, 3, 0, true}, FactorCase{12, 3, 0, true},
                                           FactorCase{30, 3, 40, true}, FactorCase{30, 3, 40, false},
                                           FactorCase{20, 6, 25, true}, FactorCase{20, 6, 25, false}));

// The two nodes are not coupled, so the factor has no off-diagonal blocks (n_mat is 0) and the
// solution is that of two separate 3 x 3 systems. Both blocks are full enough to exercise the
// factorisation inside a block; the leading minors of the first are 4, 11 and 18.
TEST_F(SparseCourseModelTest, DiagonalModelFactorsEachBlockAlone)
{
    Dense a(6, 6);
    const double blocks[2][3][3] = {{{4, 1, 0}, {1, 3, 1}, {0, 1, 2}}, {{9, 2, 1}, {2, 8, 0}, {1, 0, 7}}};
    for (int p = 0; p < 2; ++p)
        for (int l = 0; l < 3; ++l)
            for (int m = 0; m < 3; ++m)
                a(3 * p + l, 3 * p + m) = blocks[p][l][m];
    const std::vector<double> b = {1, 2, 3, 4, 5, 6};
    const std::vector<double> x = SolveWithFactor(a, 3, true, b);
    EXPECT_EQ(b2.n_mat, 0);
    const std::vector<double> reference = dense_reference::Solve(a, b);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(x[i], reference[i], 1e-14);
}

// A block that is not positive definite at column j leaves n - j columns unfactored.
TEST_F(SparseCourseModelTest, NonPositiveDefiniteColumnReturnsTheColumnsLeft)
{
    for (int32_t j = 0; j < 4; ++j) {
        Dense a(12, 12);
        // Only the middle component of node j is negative. For j = 1 that is row 4: column 0
        // factors, column 1 fails and 3 columns are left. The nodes are uncoupled, and the
        // expected count relies on their keeping their order in the factor.
        for (int32_t r = 0; r < 12; ++r)
            a(r, r) = r / 3 == j && r % 3 == 1 ? -1.0 : 2.0;
        graph_d_t g;
        dense_reference::GraphFromDense(g, a, 3, true);
        testing::internal::CaptureStdout();
        FormSparseCourseModel(g);
        EXPECT_EQ(FactorSparse(&b2), 4 - j);
        testing::internal::GetCapturedStdout();
    }
}

TEST_F(SparseCourseModelTest, EmptyBlockFactorsAtOnceWithoutPrinting)
{
    // A default-constructed matrix has no columns, so both kernels must report none left, which is
    // also their value for success.
    b_matrix_t empty;
    testing::internal::CaptureStdout();
    EXPECT_EQ(FactorSparse(&empty), 0);
    EXPECT_EQ(FactorSparseD(&empty), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(SparseCourseModelTest, SetUpPrintsTheBlockSizesAndTheRatio)
{
    const Dense a = RandomSpd(10, 3, 15, 3);
    graph_d_t g;
    dense_reference::GraphFromDense(g, a, 3, true);
    testing::internal::CaptureStdout();
    FormSparseCourseModel(g);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("b1.n_sub: 0, b1.n_mat: 0\n"), std::string::npos) << out;
    // The fill depends on the ordering, so the expected text is built from b2 after forming rather
    // than from fixed numbers.
    const std::string sizes = "k11_p.n: 10 , b2.n_sub: " + std::to_string(b2.n_sub) +
                              ", b2.n_mat: " + std::to_string(b2.n_mat) + "\n";
    EXPECT_NE(out.find(sizes), std::string::npos) << out;
    // The ratio is an integer division by the 10 vertices: 37 blocks would print 3.
    EXPECT_NE(out.find("sparse ratio: " + std::to_string(b2.n_mat / 10) + " \n"), std::string::npos) << out;
    // The same figures go to the XML solver log.
    EXPECT_EQ(solver_log.sparse_non_zeros, static_cast<uint32_t>(b2.n_mat));
    EXPECT_EQ(solver_log.sparse_ratio, b2.n_mat / 10);
    // The ordering read back is a permutation of the vertices.
    std::vector<int32_t> seen(10, 0);
    // A vertex listed twice would leave a 2 here and a 0 at the vertex it displaced.
    for (int32_t i = 0; i < 10; ++i)
        ++seen[coarse_invperm[i]];
    EXPECT_EQ(seen, std::vector<int32_t>(10, 1));
}

class CoarseFactorFigures : public SparseCourseModelTest, public ::testing::WithParamInterface<int32_t> {};

// Each fill and each factorisation of the coarse model is timed for the XML solver log, and
// the factor's size and its ratio to the vertex rows come from the factorisation chosen.
TEST_P(CoarseFactorFigures, FillAndFactorisationAreTimedAndSized)
{
    // Replaces the choice made in SetUp; TearDown still restores the value saved there.
    solver = GetParam();
    // FillB1B2 takes no graph, so here the matrix is put into k11 itself.
    dense_reference::GraphFromDense(k11, RandomSpd(12, 3, 20, 9), 3, true);
    const int32_t fills = solver_log.fill_b1b2_time.calls, factors = solver_log.factor_b1b2_time.calls;
    testing::internal::CaptureStdout();
    FillB1B2();
    FactorPreconditioner();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(solver_log.fill_b1b2_time.calls, fills + 1);
    EXPECT_EQ(solver_log.factor_b1b2_time.calls, factors + 1);
    // Solver 1 keeps its factor in b2, while the other choice reports its size through
    // direct_solver. The logged ratio is again truncated, now over 12 rows.
    const int32_t blocks = solver == 1 ? b2.n_mat : direct_solver->factorNonZeros();
    EXPECT_GT(blocks, 0);
    EXPECT_EQ(solver_log.sparse_non_zeros, static_cast<uint32_t>(blocks));
    EXPECT_EQ(solver_log.sparse_ratio, blocks / 12);
    DiscardCourseFactor();
}

INSTANTIATE_TEST_SUITE_P(Solvers, CoarseFactorFigures, ::testing::Values(1, 2));

// The factor parked after factorisation comes back as it was, with its permutation.
TEST_F(SparseCourseModelTest, StoredFactorIsRestored)
{
    const Dense a = RandomSpd(15, 3, 20, 5);
    std::vector<double> b(45, 1.0);
    // The reference is solved with the original factor, before it is stored, for the same
    // right-hand side of ones that is used after the restore.
    const std::vector<double> first = SolveWithFactor(a, 3, true, b);
    StoreCourseFactor();
    ASSERT_TRUE(CourseFactorStored());
    // Holds the size of the factored model while it is freed, restored and applied, because k11
    // still describes the fixture's level.
    const int32_t saved_n = k11.n;
    k11.n = 15;
    // With false the working factor goes but the stored copy stays, as the restore below needs;
    // with true, at the end, the stored copy goes too.
    FreeCourseFactor(false);
    EXPECT_FALSE(CourseFactorReady());
    RestoreCourseFactor();
    ASSERT_TRUE(CourseFactorReady());
    std::vector<Vec3d> v(15, Vec3d{1.0, 1.0, 1.0});
    ApplyCourseModel(v.data());
    k11.n = saved_n;
    for (int32_t i = 0; i < 15; ++i) {
        EXPECT_DOUBLE_EQ(v[i].x, first[3 * i]);
        EXPECT_DOUBLE_EQ(v[i].z, first[3 * i + 2]);
    }
    FreeCourseFactor(true);
    EXPECT_FALSE(CourseFactorStored());
}

TEST_F(SparseCourseModelTest, BlockOutsideTheStructureIsFatal)
{
    // In this style the child process runs the test again from its start, so it forms its own
    // model before it reaches the failing call.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Dense a(9, 9);
    for (int32_t r = 0; r < 9; ++r)
        a(r, r) = 1.0;
    graph_d_t g;
    dense_reference::GraphFromDense(g, a, 3, true);
    testing::internal::CaptureStdout();
    FormSparseCourseModel(g);
    testing::internal::GetCapturedStdout();
    const Mat3d block{};
    EXPECT_EXIT(
        {
            StdoutToStderr();
            PutinSparseMatrixDouble(block, 2, 0);
        },
        ::testing::ExitedWithCode(FatalStatus(1)), "Failure in PutinSparseMatrixDouble: i = 0 j = 2  b1d.n = 0");
}

} // namespace
