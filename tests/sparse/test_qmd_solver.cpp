/*
 * Tests a direct solver for sparse symmetric systems on matrices whose answer is known. analyse
 * takes the rows, the first solve factorises, and later solves reuse that factor while overwriting
 * the right-hand side with the solution. A zero return means success; a pivot that is not positive
 * gives a nonzero return and leaves the right-hand side alone.
 */
#include "sparse/coarse/qmd_solver.h"

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fatal_exit.h"

namespace {

using Solver = QMDSolver<double, double>;
using MatrixRows = Solver::SparseRows;

// A random sparse symmetric diagonally dominant matrix, each pair stored in a random row.
MatrixRows RandomSpd(int32_t n, double density, unsigned seed, std::vector<std::vector<double>>* dense)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    dense->assign(static_cast<size_t>(n), std::vector<double>(static_cast<size_t>(n), 0.0));
    MatrixRows rows;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = i + 1; j < n; ++j)
            if (u(rng) < density) {
                const double v = u(rng) - 0.5;
                (*dense)[i][j] = (*dense)[j][i] = v;
                // The pair is stored once, in either triangle, so the solver has to accept both.
                // The dense copy gets both halves for the reference product.
                if (u(rng) < 0.5)
                    rows[i][j] = v;
                else
                    rows[j][i] = v;
            }
    for (int32_t i = 0; i < n; ++i) {
        // The diagonal is still zero while the row is summed, so it ends up exceeding the sum of
        // the other magnitudes by 1. Off-diagonal values 0.3 and -0.2 give 1.5. This keeps all
        // eigenvalues at 1 or above, so the matrix is positive definite.
        double sum = 1.0;
        for (int32_t j = 0; j < n; ++j)
            sum += std::fabs((*dense)[i][j]);
        (*dense)[i][i] = sum;
        rows[i][i] = sum;
    }
    return rows;
}

std::vector<double> Multiply(const std::vector<std::vector<double>>& a, const std::vector<double>& x)
{
    std::vector<double> y(x.size(), 0.0);
    for (size_t i = 0; i < x.size(); ++i)
        for (size_t j = 0; j < x.size(); ++j)
            y[i] += a[i][j] * x[j];
    return y;
}

class QmdRandom : public ::testing::TestWithParam<std::pair<int32_t, double>> {};

TEST_P(QmdRandom, SolvesToTheResidualOfTheMatrix)
{
    const auto [n, density] = GetParam();
    std::vector<std::vector<double>> dense;
    const MatrixRows rows = RandomSpd(n, density, static_cast<unsigned>(n), &dense);
    QMDSolver<double, double>* solver = CreateQMDSolver();
    ASSERT_NE(solver, nullptr);
    solver->analyse(rows);
    std::vector<double> x_true(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        x_true[i] = std::sin(1.0 + i);
    // The right-hand side comes from the dense copy, not from the rows, so a pair dropped or
    // doubled by the solver shows up as a wrong solution.
    std::vector<double> x = Multiply(dense, x_true);
    EXPECT_EQ(solver->solve(x.data()), 0);
    for (int32_t i = 0; i < n; ++i)
        EXPECT_NEAR(x[i], x_true[i], 1e-12) << i;
    // The caller owns the solver that CreateQMDSolver returns.
    delete solver;
}

INSTANTIATE_TEST_SUITE_P(Sizes, QmdRandom,
                         ::testing::Values(std::make_pair(1, 0.0), std::make_pair(20, 0.15), std::make_pair(60, 0.05),
                                           std::make_pair(40, 0.6)));

TEST(QmdSolver, DiagonalMatrixDividesByItsDiagonal)
{
    MatrixRows rows;
    for (int32_t i = 0; i < 4; ++i)
        rows[i][i] = 2.0 + i;
    QMDSolver<double, double> solver;
    solver.analyse(rows);
    // Without couplings the factor has no off-diagonal entries, and the solution is 1/2, 1/3, 1/4
    // and 1/5.
    EXPECT_TRUE(solver.lnz.empty());
    std::vector<double> x = {1.0, 1.0, 1.0, 1.0};
    EXPECT_EQ(solver.solve(x.data()), 0);
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(x[i], 1.0 / (2.0 + i));
}

TEST(QmdSolver, ThreeSolvesFactoriseOnce)
{
    MatrixRows rows;
    rows[0][0] = 4.0;
    rows[0][1] = 1.0;
    rows[1][1] = 3.0;
    QMDSolver<double, double> solver;
    solver.analyse(rows);
    testing::internal::CaptureStdout();
    for (int k = 0; k < 3; ++k) {
        // solve overwrites its argument, so each round needs a fresh right-hand side. The solution
        // is 1/11 and 7/11.
        std::vector<double> x = {1.0, 2.0};
        EXPECT_EQ(solver.solve(x.data()), 0);
        EXPECT_NEAR(4.0 * x[0] + x[1], 1.0, 1e-14);
        EXPECT_NEAR(x[0] + 3.0 * x[1], 2.0, 1e-14);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    size_t count = 0;
    // Factorisations are counted by the line they print, so rewording that message breaks this
    // test.
    for (size_t at = out.find("Started QMDSolver::factorize\n"); at != std::string::npos;
         at = out.find("Started QMDSolver::factorize\n", at + 1))
        ++count;
    EXPECT_EQ(count, 1u);
}

TEST(QmdSolver, EmptyMatrixFactorsAndSolvesNothing)
{
    QMDSolver<double, double> solver;
    solver.analyse(MatrixRows{});
    EXPECT_EQ(solver.n, 0);
    EXPECT_EQ(solver.factor(), 0);
    // With no unknowns solve must not touch the value it is pointed at.
    double x = 5.0;
    EXPECT_EQ(solver.solve(&x), 0);
    EXPECT_EQ(x, 5.0);
}

// A pivot that is not positive stops the factorisation there: no square root of it, no
// NaN solution, and the right-hand side stays as it was.
TEST(QmdSolver, NonPositivePivotStopsAndLeavesTheRightHandSide)
{
    for (int32_t j = 0; j < 5; ++j) {
        MatrixRows rows;
        for (int32_t i = 0; i < 5; ++i)
            rows[i][i] = i == j ? -1.0 : 1.0;
        QMDSolver<double, double> solver;
        solver.analyse(rows);
        testing::internal::CaptureStdout();
        // The result counts the pivots left, the failing one included: 5 for j = 0, down to 1 for
        // j = 4. This holds as long as uncoupled unknowns are eliminated in index order.
        EXPECT_EQ(solver.factor(), 5 - j);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(solver.state, Solver::FAILED);
        std::vector<double> x(5, 7.0);
        // A solve after the failure must report it again rather than use the partial factor.
        EXPECT_NE(solver.solve(x.data()), 0);
        EXPECT_EQ(x, std::vector<double>(5, 7.0));
    }
}

TEST(QmdSolver, SingularMatrixIsReportedNotSolved)
{
    MatrixRows rows;
    rows[0][0] = 1.0;
    rows[0][1] = 1.0;
    rows[1][1] = 1.0;
    QMDSolver<double, double> solver;
    solver.analyse(rows);
    std::vector<double> x = {1.0, 0.0};
    testing::internal::CaptureStdout();
    // The first pivot is 1 and the second 1 - 1 * 1 = 0 exactly, whichever unknown goes first. One
    // pivot is left at that point, hence the 1.
    EXPECT_EQ(solver.solve(x.data()), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("is not positive"), std::string::npos);
    EXPECT_EQ(x[0], 1.0);
}

TEST(QmdSolverDeath, AnEntryOutsideTheFactorIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MatrixRows rows;
    rows[0][0] = 1.0;
    rows[1][1] = 1.0;
    // The analysed pattern is purely diagonal, so there is no place for this coupling. The message
    // names the pair in the opposite order to the call. Death tests match stderr, so stdout is
    // redirected there first.
    EXPECT_EXIT(
        {
            StdoutToStderr();
            Solver solver;
            solver.analyse(rows);
            solver.putInMat(1, 0, 2.0);
        },
        ::testing::ExitedWithCode(FatalStatus(1)), "Failure in putInMat: i = 0 j = 1");
}

} // namespace
