#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <omp.h>

#include <gtest/gtest.h>

#include "control/base/exit_steps.h"
#include "platform/sparse_cholesky.h"
#include "team_sizes.h"
#include "tests/platform/tet_grid_matrix.h"

namespace {

// A symmetric matrix kept dense for checking and as 1-based upper CSR for the factor.
struct TestMatrix {
    int32_t n;
    std::vector<double> dense;
    std::vector<int32_t> ia, ja;
    std::vector<double> a;

    explicit TestMatrix(int32_t size) : n(size), dense(static_cast<size_t>(size) * size, 0.0) {}
    double& at(int r, int c) { return dense[static_cast<size_t>(r) * n + c]; }

    void toUpperCsr()
    {
        ia.assign(1, 1);
        for (int r = 0; r < n; ++r) {
            // diagonal first, then the rest of the row in reverse order (not sorted)
            ja.push_back(r + 1);
            a.push_back(at(r, r));
            for (int c = n - 1; c > r; --c)
                if (at(r, c) != 0.0) {
                    ja.push_back(c + 1);
                    a.push_back(at(r, c));
                }
            ia.push_back(static_cast<int32_t>(ja.size()) + 1);
        }
    }
};

// A random sparse SPD matrix: a graph Laplacian plus a positive diagonal.
TestMatrix RandomSpd(int32_t n, unsigned seed)
{
    TestMatrix m(n);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> w(0.1, 1.0);
    std::uniform_int_distribution<int> pick(0, n - 1);
    for (int k = 0; k < 4 * n; ++k) {
        const int i = pick(gen), j = pick(gen);
        if (i == j)
            continue;
        const double v = w(gen);
        m.at(i, j) -= v;
        m.at(j, i) -= v;
        m.at(i, i) += v;
        m.at(j, j) += v;
    }
    for (int i = 0; i < n; ++i)
        m.at(i, i) += w(gen);
    m.toUpperCsr();
    return m;
}

class Methods : public ::testing::TestWithParam<SparseCholesky::Method> {};

TEST_P(Methods, SolvesRandomSpdSystems)
{
    TestMatrix m = RandomSpd(200, 7);
    SparseCholesky chol;
    ASSERT_EQ(chol.factor(m.n, m.ia.data(), m.ja.data(), m.a.data(), GetParam(), false, 1), 0);
    EXPECT_GE(chol.factorNonZeros(), static_cast<int64_t>(m.ia.back() - 1));
    std::vector<double> x_true(m.n), b(m.n, 0.0), x(m.n);
    for (int i = 0; i < m.n; ++i)
        x_true[i] = std::sin(0.3 * i) + 0.1 * i;
    for (int r = 0; r < m.n; ++r)
        for (int c = 0; c < m.n; ++c)
            b[r] += m.at(r, c) * x_true[c];
    // Two solves with the kept workspace give the same answer.
    for (int repeat = 0; repeat < 2; ++repeat) {
        chol.solve(b.data(), x.data(), false, 1);
        for (int i = 0; i < m.n; ++i)
            EXPECT_NEAR(x[i], x_true[i], 1e-9 * (1.0 + std::fabs(x_true[i])));
    }
}

TEST_P(Methods, ReportsAnIndefiniteMatrix)
{
    TestMatrix m(3);
    m.at(0, 0) = 1.0;
    m.at(1, 1) = -2.0;
    m.at(2, 2) = 3.0;
    m.at(0, 1) = m.at(1, 0) = 0.5;
    m.toUpperCsr();
    SparseCholesky chol;
    EXPECT_EQ(chol.factor(m.n, m.ia.data(), m.ja.data(), m.a.data(), GetParam(), false, 1),
              SparseCholesky::NOT_POSITIVE_DEFINITE);
    EXPECT_FALSE(chol.hasFactor());
    // After a shift of the diagonal the same object factors.
    for (int r = 0; r < m.n; ++r)
        m.a[m.ia[r] - 1] += 5.0;
    EXPECT_EQ(chol.factor(m.n, m.ia.data(), m.ja.data(), m.a.data(), GetParam(), false, 1), 0);
}

INSTANTIATE_TEST_SUITE_P(SparseCholesky, Methods,
                         ::testing::Values(SparseCholesky::SUPERNODAL, SparseCholesky::SIMPLICIAL));

void SolveWithoutFactor()
{
    SparseCholesky chol;
    double b = 1.0, x = 0.0;
    chol.solve(&b, &x, false, 1);
}

TEST(SparseCholesky, SolveWithoutFactorExitsWithCode3)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(SolveWithoutFactor(), ::testing::ExitedWithCode(3), "");
}

// The exit steps run before the process ends: the work file is removed.
TEST(SparseCholesky, SolveFailureRunsTheExitSteps)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SetExitStep(EXIT_WORK_FILE, [] { std::fputs("work file removed", stderr); });
            SolveWithoutFactor();
        },
        ::testing::ExitedWithCode(3), "work file removed");
}


// The factorisation takes a team only for a factor large enough for it: up to four threads,
// eight for a large one.
TEST(SparseCholesky, FactorisationThreadsFollowTheOperations)
{
    struct factor_case_t {
        double operations;
        int32_t threads, expected;
    };
    const factor_case_t cases[] = {{0.0, 8, 1},    {9.9e8, 8, 1}, {1e9, 2, 2},  {1e9, 3, 3},   {9.9e9, 8, 4},
                                   {1e10, 8, 8},   {1e12, 6, 6},  {1e12, 16, 8}, {1e12, 1, 1}, {1e12, 0, 1},
                                   {std::nan(""), 8, 1}};
    for (const factor_case_t& c : cases)
        EXPECT_EQ(FactorisationThreads(c.operations, c.threads), c.expected) << c.operations << " " << c.threads;
}

// The pages of a large factor's values are written by the team first: the factor the kit
// then computes on that team is the one it computes alone, value for value (its dense
// kernels' tiles do not depend on the team).
TEST(SparseCholesky, PagesWrittenByTheTeamLeaveTheFactorAsItWas)
{
    TetGridMatrix m(40, 10, 10);
    SparseCholesky alone(SparseCholesky::NESTED_DISSECTION, SparseCholesky::KIT);
    SparseCholesky team(SparseCholesky::NESTED_DISSECTION, SparseCholesky::KIT);
    ASSERT_EQ(alone.factor(m.n, m.ia.data(), m.ja.data(), m.a.data(), SparseCholesky::SUPERNODAL, false, 1), 0);
    ASSERT_EQ(team.factor(m.n, m.ia.data(), m.ja.data(), m.a.data(), SparseCholesky::SUPERNODAL, false, 4), 0);
    const supernodal_factor_t a = alone.supernodalView(), b = team.supernodalView();
    const int64_t values = a.px[a.supernodes];
    ASSERT_GE(values, int64_t{1} << 20);
    ASSERT_EQ(values, b.px[b.supernodes]);
    EXPECT_EQ(0, std::memcmp(a.values, b.values, sizeof(double) * static_cast<size_t>(values)));
}

// The coarse model of a 20 x 20 x 20 box of 6-tet hexahedra: a factor of some 1.2e10
// operations, large enough for our factorisation's team.
class LargeFactor : public ::testing::Test {
protected:
    TetGridMatrix m{21, 21, 21};
    std::vector<double> b = m.times(std::vector<double>(static_cast<size_t>(m.n), 1.0));

    std::vector<double> solve(SparseCholesky& chol, int32_t threads)
    {
        std::vector<double> x(static_cast<size_t>(m.n));
        EXPECT_EQ(chol.factor(m.n, m.ia.data(), m.ja.data(), m.a.data(), SparseCholesky::SUPERNODAL, false, threads), 0);
        chol.solve(b.data(), x.data(), false, threads);
        return x;
    }
};

class ThreadCounts : public LargeFactor, public ::testing::WithParamInterface<int32_t> {};

// No team opened while the factor is made and solved is larger than the thread count given
// (the kit's own teams would be larger), the factorisation runs on the team it is given, and
// the answer is right.
TEST_P(ThreadCounts, FactorAndSolveOpenNoLargerTeam)
{
    const int32_t threads = GetParam();
    const int team_size = omp_get_max_threads();
    SparseCholesky chol;
    TeamSizes teams;
    const std::vector<double> x = solve(chol, threads);
    EXPECT_EQ(chol.factorThreads(), threads);
    ASSERT_GT(teams.regions(), 0);
    EXPECT_LE(teams.largest(), threads);
    if (threads >= 2) {
        EXPECT_GE(teams.largest(), 2) << "the factorisation's team runs in parallel when threads allow";
    }
    for (int32_t i = 0; i < m.n; ++i)
        ASSERT_NEAR(x[i], 1.0, 1e-10) << i;
    // The run's own team size is left as it was.
    EXPECT_EQ(omp_get_max_threads(), team_size);
}

// On a team the factor is ours, the kit's on one thread: the two agree to rounding, ours
// gives the same bits when made again on the same team, and it solves the system.
TEST_F(LargeFactor, TeamFactorisationAgreesWithTheOneThreadFactor)
{
    SparseCholesky one, team, again;
    solve(one, 1);
    const std::vector<double> x3 = solve(team, 3);
    solve(again, 3);
    ASSERT_EQ(one.factorThreads(), 1);
    ASSERT_EQ(team.factorThreads(), 3);
    const supernodal_factor_t alone = one.supernodalView(), shared = team.supernodalView();
    const int64_t values = alone.px[alone.supernodes];
    ASSERT_EQ(values, shared.px[shared.supernodes]);
    double worst = 0.0, largest = 0.0;
    for (int64_t k = 0; k < values; ++k) {
        worst = std::max(worst, std::fabs(alone.values[k] - shared.values[k]));
        largest = std::max(largest, std::fabs(alone.values[k]));
    }
    EXPECT_LT(worst, 1e-14 * largest);
    EXPECT_EQ(0, std::memcmp(shared.values, again.supernodalView().values, sizeof(double) * static_cast<size_t>(values)));
    EXPECT_LT(RelativeResidual(m, x3, b), 1e-14);
}

INSTANTIATE_TEST_SUITE_P(SparseCholesky, ThreadCounts, ::testing::Values(1, 2, 4));

} // namespace
