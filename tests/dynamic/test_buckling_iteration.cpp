#include "dynamic/buckling_iteration.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/globals.h"
#include "control/run_frame.h"
#include "dynamic/eigen_state.h"
#include "tests/dynamic/dense_pencil.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/test_math.h"

namespace {

using namespace dense_pencil;

class BucklingTest : public ::testing::Test {
protected:
    void SetUp() override { ResetEigenSettings(ST_BUCKLING); }

    ModeRun Quietly(EigenOperators<Vec3d>& ops, Vec3d* x, double eps)
    {
        testing::internal::CaptureStdout();
        const mode_iteration_t mode = ComputeBucklingModePCG(ops, x, eps);
        EXPECT_TRUE(mode.converged) << "after " << mode.steps << " steps";
        return ModeRun{mode.lambda, testing::internal::GetCapturedStdout()};
    }

    // The contact managers of a run: a diverging power iteration asks the model's library
    // for its rigid body modes.
    RunFrame frame;
};

struct MaxEigenvalueCase {
    SymMat3d A, B;
    double mu;
    Vec3d c; // up to its sign
};

class MaxEigenvalue : public BucklingTest, public ::testing::WithParamInterface<MaxEigenvalueCase> {};

// The power iteration finds the eigenvalue of largest magnitude, with its sign, and its
// vector with c'Ac = 1.
TEST_P(MaxEigenvalue, DominantPairOfTheSmallPencil)
{
    const MaxEigenvalueCase& t = GetParam();
    Vec3d c;
    testing::internal::CaptureStdout();
    const double mu = FindMaxEigenvalue(t.A, t.B, c);
    testing::internal::GetCapturedStdout();
    EXPECT_NEAR(mu, t.mu, 1e-3 * std::fabs(t.mu));
    const double sign = c.x * t.c.x + c.y * t.c.y + c.z * t.c.z < 0.0 ? -1.0 : 1.0;
    EXPECT_NEAR(sign * c.x, t.c.x, 1e-2);
    EXPECT_NEAR(sign * c.y, t.c.y, 1e-2);
    EXPECT_NEAR(sign * c.z, t.c.z, 1e-2);
    const double cAc = t.A.xx * c.x * c.x + t.A.yy * c.y * c.y + t.A.zz * c.z * c.z +
                       2.0 * (t.A.xy * c.x * c.y + t.A.xz * c.x * c.z + t.A.yz * c.y * c.z);
    EXPECT_NEAR(cAc, 1.0, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Buckling, MaxEigenvalue,
    ::testing::Values(
        MaxEigenvalueCase{SymMat3d{1, 1, 1, 0, 0, 0}, SymMat3d{1, 2, 3, 0, 0, 0}, 3.0, Vec3d{0, 0, 1}},
        MaxEigenvalueCase{SymMat3d{2, 3, 4, 0, 0, 0}, SymMat3d{1, -9, 2, 0, 0, 0}, -3.0, Vec3d{0, 1 / std::sqrt(3.0), 0}},
        // A coupled pencil, B = A V diag(5, 1, 2) V^T A for the A-orthonormal V of
        // (1, 1, 0) / sqrt 6, (1, -1, 0) / sqrt 2 and (0, 0, 1).
        MaxEigenvalueCase{SymMat3d{2, 2, 1, 1, 0, 0}, SymMat3d{8, 8, 2, 7, 0, 0}, 5.0,
                          Vec3d{1 / std::sqrt(6.0), 1 / std::sqrt(6.0), 0}}));

TEST_F(BucklingTest, SingularSmallPencilEndsWithItsFatalError)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            StdoutToStderr();
            Vec3d c;
            FindMaxEigenvalue(SymMat3d{1, 1, 0, 0, 0, 0}, SymMat3d{1, 2, 3, 0, 0, 0}, c);
        },
        ::testing::ExitedWithCode(FatalStatus(1)), "Divergence in the max eigenvalue procedure: mu = ");
}

TEST_F(BucklingTest, DifferenceNormOfBothWidths)
{
    const std::vector<Vec3d> a{{1, 2, 3}, {0, 0, 1}}, b{{1, 0, 3}, {0, 0, 0}};
    EXPECT_DOUBLE_EQ(DifferenceNorm(a.data(), b.data(), 2), std::sqrt(5.0));
    EXPECT_DOUBLE_EQ(DifferenceNorm(a.data(), b.data(), 1), 2.0);
    const std::vector<Vec6d> c{{1, 0, 0, 0, 0, 2}}, d{{0, 0, 0, 0, 0, 0}};
    EXPECT_DOUBLE_EQ(DifferenceNorm6(c.data(), d.data(), 1), std::sqrt(5.0));
}

// A pinned column of unit length and bending stiffness under a unit compression, in cubic
// beam elements: per node (deflection, rotation, an axial unknown held by a unit spring),
// the end deflections held. K x = lambda Kg x has the Euler load factors (k pi)^2.
struct Column {
    Dense K, G;
};

Column PinnedColumn(int32_t elements)
{
    const int32_t nodes = elements + 1, rows = 3 * nodes;
    Column c{Dense(rows, rows), Dense(rows, rows)};
    const double L = 1.0 / elements;
    const double ke[4][4] = {{12, 6 * L, -12, 6 * L},
                             {6 * L, 4 * L * L, -6 * L, 2 * L * L},
                             {-12, -6 * L, 12, -6 * L},
                             {6 * L, 2 * L * L, -6 * L, 4 * L * L}};
    const double kg[4][4] = {{36, 3 * L, -36, 3 * L},
                             {3 * L, 4 * L * L, -3 * L, -L * L},
                             {-36, -3 * L, 36, -3 * L},
                             {3 * L, -L * L, -3 * L, 4 * L * L}};
    for (int32_t e = 0; e < elements; ++e) {
        const int32_t dof[4] = {3 * e, 3 * e + 1, 3 * (e + 1), 3 * (e + 1) + 1};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                c.K(dof[i], dof[j]) += ke[i][j] / (L * L * L);
                c.G(dof[i], dof[j]) += kg[i][j] / (30.0 * L);
            }
    }
    for (int32_t i = 0; i < nodes; ++i)
        c.K(3 * i + 2, 3 * i + 2) = 1.0;
    for (int32_t held : {0, 3 * elements}) {
        for (int32_t j = 0; j < rows; ++j) {
            c.K(held, j) = c.K(j, held) = 0.0;
            c.G(held, j) = c.G(j, held) = 0.0;
        }
        c.K(held, held) = 1.0;
    }
    return c;
}

// The lowest Euler loads in order, each an eigenpair of the pencil (small residual),
// K-normalised and K-orthogonal to those before. A diagonal preconditioner (poor for a beam,
// hundreds of steps) gives the same load factors.
TEST_F(BucklingTest, EulerColumnLoadFactorsInOrder)
{
    const int32_t elements = 16, nodes = elements + 1;
    const Column col = PinnedColumn(elements);
    std::vector<double> with_exact;
    for (bool exact : {true, false}) {
        SCOPED_TRACE(exact ? "exact preconditioner" : "Jacobi preconditioner");
        DensePencil<Vec3d> pencil(col.K, col.G, exact ? Inverse(col.K) : JacobiOf(col.K), true);
        std::vector<std::vector<Vec3d>> found;
        // Discretisation error of cubic elements, about (k pi h)^4 / 720 relative and below.
        const double euler_tolerance[3] = {1e-5, 1e-4, 5e-4};
        for (int k = 1; k <= 3; ++k) {
            std::vector<Vec3d> x = StartVector<Vec3d>(nodes);
            const double lambda = Quietly(pencil, x.data(), 1e-10).lambda;
            const double euler = k * k * PI * PI;
            EXPECT_NEAR(lambda, euler, euler_tolerance[k - 1] * euler) << "mode " << k;
            EXPECT_NEAR(pencil.form(col.K, x.data(), x.data()), 1.0, 1e-10);
            for (const std::vector<Vec3d>& y : found)
                EXPECT_NEAR(pencil.form(col.K, x.data(), y.data()), 0.0, 1e-6);
            if (exact) {
                // K x - lambda G x, relative to K x.
                const double* xc = ComponentsOf(x.data());
                double rr = 0.0, kk = 0.0;
                for (int32_t i = 0; i < 3 * nodes; ++i) {
                    double kx = 0.0, gx = 0.0;
                    for (int32_t j = 0; j < 3 * nodes; ++j) {
                        kx += col.K(i, j) * xc[j];
                        gx += col.G(i, j) * xc[j];
                    }
                    rr += (kx - lambda * gx) * (kx - lambda * gx);
                    kk += kx * kx;
                }
                EXPECT_LT(std::sqrt(rr / kk), 1e-4) << "mode " << k;
                with_exact.push_back(lambda);
            } else {
                EXPECT_NEAR(lambda, with_exact[k - 1], 1e-6 * with_exact[k - 1]) << "mode " << k;
            }
            pencil.addFound(x.data());
            found.push_back(x);
        }
    }
}

struct LoadFactorCase {
    std::vector<double> factors; // one per scalar unknown of a 3-node field
    std::vector<double> expected;
};

class LoadFactors : public BucklingTest, public ::testing::WithParamInterface<LoadFactorCase> {};

// Load factors spread over six orders of magnitude are each found, in order of their
// magnitude, and a negative one keeps its sign.
TEST_P(LoadFactors, FoundInOrderWithTheirSigns)
{
    const LoadFactorCase& t = GetParam();
    std::vector<double> k, g;
    for (size_t i = 0; i < t.factors.size(); ++i) {
        k.push_back(1.0 + 0.5 * static_cast<double>(i));
        g.push_back(k.back() / t.factors[i]);
    }
    const Dense K = Diagonal(k);
    DensePencil<Vec3d> pencil(K, Diagonal(g), Inverse(K), true);
    for (double expected : t.expected) {
        std::vector<Vec3d> x = StartVector<Vec3d>(3);
        EXPECT_NEAR(Quietly(pencil, x.data(), 1e-12).lambda, expected, 1e-8 * std::fabs(expected));
        pencil.addFound(x.data());
    }
}

INSTANTIATE_TEST_SUITE_P(Buckling, LoadFactors,
                         ::testing::Values(LoadFactorCase{{1e6, 1e3, 1e9, 1.0, 1e10, 1e11, 1e12, 1e13, 1e14},
                                                          {1.0, 1e3, 1e6}},
                                           LoadFactorCase{{40.0, -2.0, 1e3, 5.0, 1e4, 1e5, 1e6, 1e7, 1e8},
                                                          {-2.0, 5.0, 40.0}}));

TEST_F(BucklingTest, ConsoleLines)
{
    const Dense K = Diagonal({1.0, 2.0, 4.0, 8.0, 16.0, 32.0});
    DensePencil<Vec3d> pencil(K, Identity(6), Inverse(K), true);
    std::vector<Vec3d> x = StartVector<Vec3d>(2);
    const ModeRun run = Quietly(pencil, x.data(), 1e-6);
    const std::string& out = run.out;
    EXPECT_EQ(out.rfind("restartIteration = 20   epsilon = 1e-06\nrnr0 = ", 0), 0u) << out;
    EXPECT_NE(out.find("  lambda = "), std::string::npos) << out;
    EXPECT_NE(out.find("  1: rnr = "), std::string::npos) << out;
    EXPECT_NE(out.find("  dxr = "), std::string::npos) << out;
    EXPECT_NE(out.find("  gamma = "), std::string::npos) << out;
    EXPECT_NE(out.find("  l_s = "), std::string::npos) << out;
    EXPECT_NE(out.find("iter "), std::string::npos) << out;
    EXPECT_NE(out.find("   lambda = 1   ratio = "), std::string::npos) << out;
    EXPECT_NE(out.find("   rn = 1\ntime = "), std::string::npos) << out;
    EXPECT_NEAR(run.lambda, 1.0, 1e-6);
}

// Without geometric stiffness 1 / mu is no load factor: the run ends saying so.
TEST_F(BucklingTest, ZeroPrestressFindsNoBucklingMode)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            StdoutToStderr();
            const Dense K = Diagonal({1.0, 2.0, 3.0});
            DensePencil<Vec3d> pencil(K, Dense(3, 3), Inverse(K), true);
            std::vector<Vec3d> x = StartVector<Vec3d>(1);
            ComputeBucklingModePCG(pencil, x.data(), 1e-6);
        },
        ::testing::ExitedWithCode(FatalStatus(1)), "No buckling mode was found");
}

// A free motion of the stiffness that the prestress loads, not deflated: the quotient grows
// without bound along it and the Ritz space collapses long before any ratio meets the
// tolerance. That is no converged mode: the run ends with the iteration's fatal error.
TEST_F(BucklingTest, UnboundedQuotientIsNoMode)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            StdoutToStderr();
            const Dense K = Diagonal({0.0, 1.0, 2.0, 3.0, 4.0, 5.0});
            const Dense G = Diagonal({1.0, 0.5, 0.2, 0.1, 0.05, 0.02});
            DensePencil<Vec3d> pencil(K, G, Inverse(Diagonal({1e-6, 1.0, 2.0, 3.0, 4.0, 5.0})), true);
            std::vector<Vec3d> x = StartVector<Vec3d>(2);
            ComputeBucklingModePCG(pencil, x.data(), 1e-4);
        },
        ::testing::ExitedWithCode(FatalStatus(1)), "Divergence in the max eigenvalue procedure: mu = ");
}

// A restart keeps x: every period finds the same load factor.
TEST_F(BucklingTest, RestartPeriodsConverge)
{
    const Column col = PinnedColumn(8);
    for (int32_t option : {1, 2, 3, 5, 0}) {
        restartIteration = option;
        DensePencil<Vec3d> pencil(col.K, col.G, JacobiOf(col.K), true);
        std::vector<Vec3d> x = StartVector<Vec3d>(9);
        const ModeRun run = Quietly(pencil, x.data(), 1e-10);
        EXPECT_NE(run.out.find("restartIteration = " + std::to_string(RestartPeriod())), std::string::npos);
        EXPECT_NEAR(run.lambda, PI * PI, 1e-4 * PI * PI) << option;
    }
}

} // namespace
