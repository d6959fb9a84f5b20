#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include <omp.h>

#include <gtest/gtest.h>

#include "control/base/exit_steps.h"
#include "platform/sparse_cholesky.h"
#include "team_sizes.h"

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


// The 7-point Laplacian of a k x k x k grid plus the identity, as 1-based upper CSR: its
// separators give supernodes large enough for the kit to open its teams.
struct GridMatrix {
    int32_t n = 0;
    std::vector<int32_t> ia, ja;
    std::vector<double> a;
};

GridMatrix GridLaplacian(int32_t k)
{
    GridMatrix m;
    m.n = k * k * k;
    m.ia.assign(1, 1);
    for (int32_t z = 0; z < k; ++z)
        for (int32_t y = 0; y < k; ++y)
            for (int32_t x = 0; x < k; ++x) {
                const int32_t r = (z * k + y) * k + x;
                m.ja.push_back(r + 1);
                m.a.push_back(7.0);
                for (int32_t step : {1, k, k * k})
                    if ((step == 1 && x + 1 < k) || (step == k && y + 1 < k) || (step == k * k && z + 1 < k)) {
                        m.ja.push_back(r + step + 1);
                        m.a.push_back(-1.0);
                    }
                m.ia.push_back(static_cast<int32_t>(m.ja.size()) + 1);
            }
    return m;
}

class ThreadCounts : public ::testing::TestWithParam<int32_t> {};

// No team opened while the grid is factored and solved is larger than the thread count
// given, and the answer is right. Below 4 the kit's own teams would be larger; at 4 they
// still run in parallel.
TEST_P(ThreadCounts, FactorAndSolveOpenNoLargerTeam)
{
    const int32_t threads = GetParam();
    GridMatrix m = GridLaplacian(12);
    std::vector<double> b(m.n, 0.0), x(m.n);
    for (int32_t r = 0; r < m.n; ++r)
        for (int32_t k = m.ia[r] - 1; k < m.ia[r + 1] - 1; ++k) {
            b[r] += m.a[k];
            if (m.ja[k] - 1 != r)
                b[m.ja[k] - 1] += m.a[k];
        }
    const int team_size = omp_get_max_threads();
    SparseCholesky chol;
    TeamSizes teams;
    ASSERT_EQ(chol.factor(m.n, m.ia.data(), m.ja.data(), m.a.data(), SparseCholesky::SUPERNODAL, false, threads), 0);
    chol.solve(b.data(), x.data(), false, threads);
    ASSERT_GT(teams.regions(), 0);
    EXPECT_LE(teams.largest(), threads);
    if (threads >= 4) {
        EXPECT_GE(teams.largest(), 2) << "the kit's teams run in parallel when threads allow";
    }
    for (int32_t i = 0; i < m.n; ++i)
        ASSERT_NEAR(x[i], 1.0, 1e-10) << i;
    // The run's own team size is left as it was.
    EXPECT_EQ(omp_get_max_threads(), team_size);
}

INSTANTIATE_TEST_SUITE_P(SparseCholesky, ThreadCounts, ::testing::Values(1, 2, 3, 4));

} // namespace
