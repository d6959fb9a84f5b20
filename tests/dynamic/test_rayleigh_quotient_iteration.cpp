#include "dynamic/rayleigh_quotient_iteration.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <omp.h>

#include <gtest/gtest.h>

#include "control/globals.h"
#include "dynamic/eigen_state.h"
#include "tests/dynamic/dense_pencil.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/test_math.h"

namespace {

using namespace dense_pencil;

template <class V>
double ComputeOne(EigenOperators<V>& ops, V* x, double eps);
template <>
double ComputeOne(EigenOperators<Vec3d>& ops, Vec3d* x, double eps)
{
    const mode_iteration_t mode = ComputeModePCG(ops, x, eps);
    EXPECT_TRUE(mode.converged) << "after " << mode.steps << " steps";
    return mode.lambda;
}
template <>
double ComputeOne(EigenOperators<Vec6d>& ops, Vec6d* x, double eps)
{
    const mode_iteration_t mode = ComputeModePCG6(ops, x, eps);
    EXPECT_TRUE(mode.converged) << "after " << mode.steps << " steps";
    return mode.lambda;
}

// The eigen iterations print a few lines per mode; the tests read them.
template <class V>
ModeRun Quietly(EigenOperators<V>& ops, V* x, double eps)
{
    testing::internal::CaptureStdout();
    const double lambda = ComputeOne(ops, x, eps);
    return ModeRun{lambda, testing::internal::GetCapturedStdout()};
}

// The eigenvalues of SpringChain in increasing order.
std::vector<double> ChainEigenvalues(int32_t nodes, const std::vector<double>& scales)
{
    std::vector<double> l;
    for (double s : scales)
        for (int32_t j = 1; j <= nodes; ++j) {
            const double t = std::sin(j * PI / (2.0 * (nodes + 1)));
            l.push_back(s * 4.0 * t * t);
        }
    std::sort(l.begin(), l.end());
    return l;
}

class EigenIterationTest : public ::testing::Test {
protected:
    void SetUp() override { ResetEigenSettings(ST_DYNAMIC); }
};

template <class V>
class ModeOrder : public EigenIterationTest {};

using NodalTypes = ::testing::Types<Vec3d, Vec6d>;
TYPED_TEST_SUITE(ModeOrder, NodalTypes);

// A chain pencil with known eigenvalues: the lowest modes come in order, each to the
// tolerance asked, normalised to x'Mx = 1 and M-orthogonal to the ones before, with an
// exact and with a diagonal preconditioner.
TYPED_TEST(ModeOrder, ChainModesComeInOrderWithDeflation)
{
    using V = TypeParam;
    constexpr int k = NodalComponents<V>;
    std::vector<double> scales;
    for (int c = 0; c < k; ++c)
        scales.push_back(1.0 + 0.37 * c);
    const int32_t nodes = 12;
    const Dense K = SpringChain(nodes, scales);
    const std::vector<double> exact = ChainEigenvalues(nodes, scales);
    const double masses = 2.0;
    const Dense M = Diagonal(std::vector<double>(static_cast<size_t>(nodes * k), masses));
    for (bool exact_preconditioner : {true, false}) {
        SCOPED_TRACE(exact_preconditioner ? "exact preconditioner" : "Jacobi preconditioner");
        DensePencil<V> pencil(K, M, exact_preconditioner ? Inverse(K) : JacobiOf(K), false);
        std::vector<std::vector<V>> found;
        for (int mode = 0; mode < 6; ++mode) {
            std::vector<V> x = StartVector<V>(nodes);
            EXPECT_NEAR(Quietly<V>(pencil, x.data(), 1e-10).lambda, exact[mode] / masses, 1e-7 * exact[mode]) << "mode " << mode;
            EXPECT_NEAR(pencil.secondProduct(x.data(), x.data()), 1.0, 1e-12);
            for (const std::vector<V>& y : found)
                EXPECT_NEAR(pencil.form(M, x.data(), y.data()), 0.0, 1e-8);
            pencil.addFound(x.data());
            found.push_back(x);
        }
        EXPECT_EQ(pencil.modes_begun, 6);
        EXPECT_EQ(pencil.modes_ended, 6);
    }
}

TEST_F(EigenIterationTest, DeflatingAFoundShapeGivesZero)
{
    const Dense K = SpringChain(5, {1.0, 2.0, 3.0});
    DensePencil<Vec3d> pencil(K, Identity(15), Inverse(K), false);
    std::vector<Vec3d> x = StartVector<Vec3d>(5);
    Quietly<Vec3d>(pencil, x.data(), 1e-10);
    pencil.addFound(x.data());
    std::vector<Vec3d> copy = x, work(5);
    pencil.deflate(copy.data(), work.data());
    EXPECT_LT(FieldNorm(copy.data(), 5), 1e-12);
}

// Two eigenvalues 1e-6 apart are both found, the lower first, and the pair's shapes are
// M-orthogonal. The iteration crawls inside the pair (its rate is the gap over the spread),
// so the first mode keeps a small share of the second: its eigenvalue errs by that share
// squared times the gap, far below the gap.
TEST_F(EigenIterationTest, NearRepeatedPairIsFound)
{
    const Dense K = Diagonal({3.0, 1.0 + 1e-6, 7.0, 1.0, 5.0, 9.0});
    DensePencil<Vec3d> pencil(K, Identity(6), JacobiOf(K), false);
    std::vector<double> found;
    std::vector<Vec3d> first;
    for (double expected : {1.0, 1.0 + 1e-6, 3.0}) {
        std::vector<Vec3d> x = StartVector<Vec3d>(2);
        const double lambda = Quietly<Vec3d>(pencil, x.data(), 1e-14).lambda;
        EXPECT_NEAR(lambda, expected, 1e-10);
        if (first.empty())
            first = x;
        else
            EXPECT_NEAR(pencil.form(Identity(6), x.data(), first.data()), 0.0, 1e-12);
        found.push_back(lambda);
        pencil.addFound(x.data());
    }
    EXPECT_LT(found[0], found[1]);
}

// A generalised pencil with a full mass: the lowest eigenvalue of the dense reference.
TEST_F(EigenIterationTest, FullMassPencilMatchesInverseIteration)
{
    const int32_t n = 4, rows = 3 * n;
    Dense K = SpringChain(n, {1.0, 1.5, 2.0});
    Dense M(rows, rows);
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < rows; ++j)
            M(i, j) = (i == j ? 2.0 : 0.0) + (std::abs(i - j) == 1 ? 0.5 : 0.0);
    // The lowest eigenvalue by inverse iteration on K^-1 M.
    std::vector<double> v(static_cast<size_t>(rows), 1.0);
    double mu = 0.0;
    for (int it = 0; it < 2000; ++it) {
        std::vector<double> w = dense_reference::Solve(K, M * v);
        double norm = 0.0;
        for (double e : w)
            norm += e * e;
        norm = std::sqrt(norm);
        double vw = 0.0;
        for (int32_t i = 0; i < rows; ++i)
            vw += v[i] * w[i];
        double vv = 0.0;
        for (double e : v)
            vv += e * e;
        mu = vw / vv;
        for (int32_t i = 0; i < rows; ++i)
            v[i] = w[i] / norm;
    }
    DensePencil<Vec3d> pencil(K, M, Inverse(K), false);
    std::vector<Vec3d> x = StartVector<Vec3d>(n);
    EXPECT_NEAR(Quietly<Vec3d>(pencil, x.data(), 1e-12).lambda, 1.0 / mu, 1e-9 / mu);
}

// The entries past massEntries() carry no mass: the gradient takes K x alone there.
TEST_F(EigenIterationTest, GradientOfEntriesWithoutMass)
{
    const int32_t n = 5, nAll = 3;
    std::vector<Vec3d> Mx(n), Kx(n), g(n), g_old(n, Vec3d{9, 9, 9});
    for (int32_t i = 0; i < n; ++i) {
        Mx[i] = Vec3d{1.0 + i, 2.0, 3.0};
        Kx[i] = Vec3d{4.0, 5.0 - i, 6.0};
    }
    ComputeResidualAndGradientOmp(2.0, 0.5, Mx.data(), Kx.data(), g_old.data(), g.data(), nAll, n);
    for (int32_t i = 0; i < n; ++i) {
        const double mass = i < nAll ? 1.0 : 0.0;
        EXPECT_DOUBLE_EQ(g[i].x, 2.0 * (Kx[i].x - 0.5 * mass * Mx[i].x));
        EXPECT_DOUBLE_EQ(g[i].y, 2.0 * (Kx[i].y - 0.5 * mass * Mx[i].y));
        EXPECT_DOUBLE_EQ(g_old[i].z, g[i].z);
    }
    std::vector<Vec3d> h(n);
    ComputeGradientOmp(2.0, 0.5, Mx.data(), Kx.data(), h.data(), nAll, n);
    for (int32_t i = 0; i < n; ++i)
        EXPECT_EQ(h[i].x, g[i].x);
}

struct RestartCase {
    int32_t option;
    int32_t period;
};

class RestartPeriods : public EigenIterationTest, public ::testing::WithParamInterface<RestartCase> {};

// Below 1 the period is 20; 1 and 2 would never advance or never converge and become 3;
// every period still converges to the lowest mode.
TEST_P(RestartPeriods, PeriodAndConvergence)
{
    restartIteration = GetParam().option;
    EXPECT_EQ(RestartPeriod(), GetParam().period);
    const Dense K = SpringChain(10, {1.0, 1.3, 1.9});
    DensePencil<Vec3d> pencil(K, Identity(30), JacobiOf(K), false);
    std::vector<Vec3d> x = StartVector<Vec3d>(10);
    const ModeRun run = Quietly<Vec3d>(pencil, x.data(), 1e-10);
    EXPECT_NE(run.out.find("restartIteration = " + std::to_string(GetParam().period) + "   epsilon = 1e-10\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("iter "), std::string::npos) << run.out;
    EXPECT_NEAR(run.lambda, ChainEigenvalues(10, {1.0, 1.3, 1.9})[0], 1e-8);
}

INSTANTIATE_TEST_SUITE_P(EigenIteration, RestartPeriods,
                         ::testing::Values(RestartCase{-1, 20}, RestartCase{0, 20}, RestartCase{1, 3},
                                           RestartCase{2, 3}, RestartCase{3, 3}, RestartCase{7, 7}));

// The console lines of a converged mode, in their exact forms.
TEST_F(EigenIterationTest, ConsoleLines)
{
    info = 1;
    const Dense K = Diagonal({1.0, 2.0, 4.0});
    DensePencil<Vec3d> pencil(K, Identity(3), Inverse(K), false);
    std::vector<Vec3d> x{Vec3d{1.0, 1.0, 1.0}};
    const std::string out = Quietly<Vec3d>(pencil, x.data(), 1e-3).out;
    EXPECT_EQ(out.rfind("restartIteration = 20   epsilon = 0.001\nrnr0 = ", 0), 0u) << out;
    EXPECT_NE(out.find("   ratio = 1   rn = 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  1: rnr = "), std::string::npos) << out;
    EXPECT_NE(out.find("  beta = 0           lambda = "), std::string::npos) << out;
    EXPECT_NE(out.find("iter "), std::string::npos) << out;
    EXPECT_NE(out.find("   lambda = 1   ratio = "), std::string::npos) << out;
    EXPECT_NE(out.find("\ntime = "), std::string::npos) << out;
    EXPECT_NE(out.find("s  time per iteration = "), std::string::npos) << out;
}

// The OpenMP gradient loops and reductions: one thread and several agree, and a repeat at
// the same thread count gives the same bits.
TEST_F(EigenIterationTest, ThreadCountsGiveTheSameModes)
{
    const int32_t nodes = 16;
    const Dense K = SpringChain(nodes, {1.0, 1.4, 2.2});
    const Dense M = Identity(3 * nodes);
    const Dense P = Inverse(K);
    auto run = [&](int32_t threads) {
        omp = threads;
        omp_auto = threads > 1;
        omp_set_num_threads(threads);
        DensePencil<Vec3d> pencil(K, M, P, false);
        std::vector<double> result;
        for (int mode = 0; mode < 2; ++mode) {
            std::vector<Vec3d> x = StartVector<Vec3d>(nodes);
            const double lambda = Quietly<Vec3d>(pencil, x.data(), 1e-9).lambda;
            pencil.addFound(x.data());
            result.push_back(lambda);
            for (const Vec3d& v : x)
                result.insert(result.end(), {v.x, v.y, v.z});
        }
        return result;
    };
    const int saved = omp_get_max_threads();
    const std::vector<double> one = run(1), four = run(3), again = run(3);
    omp_set_num_threads(saved);
    ASSERT_EQ(one.size(), four.size());
    for (size_t i = 0; i < one.size(); ++i)
        EXPECT_NEAR(one[i], four[i], 1e-6) << i;
    EXPECT_EQ(four, again);
}

// The pencil diag(2, 3, 5) started on its first eigenvector.
mode_iteration_t RunFromAnEigenvector(double eps)
{
    const Dense K = Diagonal({2.0, 3.0, 5.0});
    DensePencil<Vec3d> pencil(K, Identity(3), Inverse(K), false);
    std::vector<Vec3d> x{Vec3d{1.0, 0.0, 0.0}};
    return ComputeModePCG(pencil, x.data(), eps);
}

// Started on an exact eigenvector the gradient vanishes, so every line search has b = 0 and
// takes no step: the first step goes on, the second ends as converged.
TEST_F(EigenIterationTest, NoStepAtTheFirstStepGoesOnAndThenConverges)
{
    info = 1;
    testing::internal::CaptureStdout();
    const mode_iteration_t mode = RunFromAnEigenvector(1e-3);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("  1: rnr = 0"), std::string::npos) << out;
    EXPECT_NE(out.find("  2: rnr = 0"), std::string::npos) << out;
    EXPECT_NE(out.find("iter 2   lambda = 2   ratio = 0   rn = 0\n"), std::string::npos) << out;
    EXPECT_TRUE(mode.converged);
    EXPECT_EQ(mode.lambda, 2.0);
    EXPECT_EQ(mode.residual, 0.0);
}

// The same iterate with a tolerance no ratio meets: the mode is given up after 5000 steps,
// and the iteration says so (the driver ends the run naming the mode).
TEST_F(EigenIterationTest, ManyStepsWithoutConvergenceGiveTheModeUp)
{
    testing::internal::CaptureStdout();
    const mode_iteration_t mode = RunFromAnEigenvector(-1.0);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(mode.converged);
    EXPECT_EQ(mode.steps, 5001);
}

} // namespace
