#include "dynamic/level_eigen_operators.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "control/model/model_queries.h"
#include "dynamic/eigen_vectors.h"
#include "dynamic/rayleigh_quotient_iteration.h"
#include "tests/dynamic/modal_run.h"
#include "tests/support/skinned_box.h"
#include "tests/support/model_writer.h"

namespace {

class LevelOperators : public ::testing::Test {
protected:
    void TearDown() override { ReleaseModalRun(); }
};

// The p2 level of a box clamped at x = 0 with a shell skin on its top face, assembled and
// not solved.
void AssembleSkinnedBox()
{
    ModelFile f = SkinnedBox(2, {1.0, 0.25, 0.25});
    f.addFaceGroup(1, f.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    f.loads.push_back(FixedConstraint(1, 1, 0x7));
    modal_settings_t s;
    s.solve = false;
    RunModal(f, s);
}

// At p2 a mixed model's level numbers a quadratic mode for every shell-covered edge behind
// the model's dof nodes, and those modes carry mass. The gradient of the Rayleigh quotient
// must take the mass term on every one of them: only then is it orthogonal to x, as the
// gradient of a quotient of two quadratic forms of equal degree is. Without it the
// iteration settles where this incomplete gradient vanishes, above the eigenvalue.
TEST_F(LevelOperators, MixedLevelGradientTakesTheMassOfEveryUnknown)
{
    AssembleSkinnedBox();
    ASSERT_EQ(model_type, MT_MIXED);
    LevelOperators3 ops;
    const int32_t n = ops.size();
    ASSERT_GT(n, DofNodeCount(true)) << "the level has no rows behind the model's dof nodes";
    EXPECT_EQ(ops.massEntries(), n);

    std::vector<Vec3d> x(n), Kx(n), Mx(n), g(n), work(n);
    for (int32_t i = 0; i < n; ++i)
        x[i] = {std::sin(1.3 * i + 0.2), std::cos(0.7 * i), std::sin(2.1 * i + 1.0)};
    // The modes behind the dof nodes carry mass of their own.
    for (int32_t i = DofNodeCount(true); i < n; ++i) {
        std::vector<Vec3d> e(n, Vec3d{0, 0, 0});
        e[i] = {1, 1, 1};
        ops.second(Mx.data(), e.data(), work.data());
        EXPECT_GT(FieldDot(Mx.data(), e.data(), n), 0.0) << "row " << i;
    }
    ops.stiffness(Kx.data(), x.data(), work.data());
    ops.second(Mx.data(), x.data(), work.data());
    const double xMx = ops.secondProduct(x.data(), x.data());
    const double lambda = FieldDot(Kx.data(), x.data(), n) / xMx;
    ComputeGradientOmp(2.0 / xMx, lambda, Mx.data(), Kx.data(), g.data(), ops.massEntries(), n);
    const double gx = FieldDot(g.data(), x.data(), n);
    EXPECT_LT(std::fabs(gx), 1e-12 * FieldNorm(g.data(), n) * FieldNorm(x.data(), n)) << gx;
}

} // namespace
