#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dynamic/marrun_child.h"
#include "tests/support/skinned_box.h"
#include "tests/support/child_process.h"
#include "tests/support/model_writer.h"
#include "tests/support/test_math.h"

namespace {

// Faces at x = 0 (label 1) and at x = length (label 2).
void AddEndGroups(ModelFile& m, double length)
{
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([length](const Vec3d& p) { return p.x == length; }));
}

// Korvath's stresses of the model as the prestress of a Marrun buckling run with the options
// given; the run must succeed.
ChildResult BucklingRun(const ScratchDir& dir, const std::vector<std::string>& options, const std::string& out)
{
    std::vector<std::string> args = {"/in:column.msh", "/buckling:static.out", "/out:" + out};
    args.insert(args.end(), options.begin(), options.end());
    return RunMarrun(args, dir.path());
}

// An unsupported steel column of 20 x 1 x 1 m in 40 x 2 x 2 boxes pressed by 1 MN at both
// ends, its prestress from Korvath's run with /rbm. Its rigid motions are no buckling modes:
// deflated, the first pair of load factors is the pinned-pinned Euler load
// pi^2 EI / (L^2 P) (0.8 % above it: the section's shear), and no factor of 0 is written.
TEST(BucklingRun, FreeColumnBucklesAtThePinnedPinnedEulerLoad)
{
    constexpr double length = 20.0, force = 1.0e6;
    ScratchDir dir;
    ModelFile m = BoxMesh(40, 2, 2, {length, 1.0, 1.0}).build();
    AddEndGroups(m, length);
    m.loads = {ForceLoad(1, 1, {force, 0.0, 0.0}, true), ForceLoad(2, 2, {-force, 0.0, 0.0}, true)};
    m.write(dir.file("column.msh"));
    const ChildResult k = RunKorvath({"/in:column.msh", "/out:static.out", "/rbm"}, dir.path());
    ASSERT_EQ(k.status, 0) << k.output;

    const ChildResult r = BucklingRun(dir, {"/f:2"}, "column.out");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Rigid body modes deflated: "), std::string::npos) << r.output;
    const double euler = PI * PI * STEEL_YOUNG / 12.0 / (length * length) / force;
    const std::vector<double> factors = ResultModeValues(dir.file("column.out"));
    ASSERT_EQ(factors.size(), 2u) << r.output;
    for (double f : factors)
        EXPECT_NEAR(f / euler, 1.0, 0.01) << r.output;
}

// Two such columns side by side, not joined, pressed by 2 MN at both ends in all (1 MN
// each): the rigid motions of each column are deflated on their own (their sum alone left
// each column's turns free, and the run ended with fatal 17, mu = -nan), and the first four
// load factors are the two columns' pinned-pinned Euler pairs.
TEST(BucklingRun, TwoFreeColumnsBuckleEachAtItsEulerLoad)
{
    constexpr double length = 20.0, force = 1.0e6;
    ScratchDir dir;
    ModelBuilder b = BoxMesh(40, 2, 2, {length, 1.0, 1.0});
    AddBoxMesh(b, 40, 2, 2, {0.0, 3.0, 0.0}, {length, 1.0, 1.0});
    ModelFile m = b.build();
    AddEndGroups(m, length);
    m.loads = {ForceLoad(1, 1, {2.0 * force, 0.0, 0.0}, true), ForceLoad(2, 2, {-2.0 * force, 0.0, 0.0}, true)};
    m.write(dir.file("column.msh"));
    const ChildResult k = RunKorvath({"/in:column.msh", "/out:static.out", "/rbm"}, dir.path());
    ASSERT_EQ(k.status, 0) << k.output;

    const ChildResult r = BucklingRun(dir, {"/f:4"}, "column.out");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Rigid body modes deflated: 4 loaded by the prestress, 8 not\n"), std::string::npos)
        << r.output;
    const double euler = PI * PI * STEEL_YOUNG / 12.0 / (length * length) / force;
    const std::vector<double> factors = ResultModeValues(dir.file("column.out"));
    ASSERT_EQ(factors.size(), 4u) << r.output;
    for (double f : factors)
        EXPECT_NEAR(f / euler, 1.0, 0.01) << r.output;
}

// A column of 10 x 1 x 1 m in 20 boxes with a thin shell skin on its top face, clamped at
// x = 0 and compressed at the other end: a mixed model whose first two load factors (the two
// bending directions, set apart by the skin) lie 2.5 % apart. The tolerance asked for holds
// there as in any other model: both factors, computed in order, agree with a run of 1e-9.
// The skin's uniform drilling turn has neither stiffness nor mass, so the coarse model is
// shifted on its diagonal from the first try: unshifted, its factor failed or divided by a
// rounding error there, as the ordering's rounding fell, and the tight run diverged.
TEST(BucklingRun, SkinnedColumnHonoursTheToleranceAskedFor)
{
    ScratchDir dir;
    ModelFile m = SkinnedBox(20, {10.0, 1.0, 1.0});
    AddEndGroups(m, 10.0);
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {-1.0e6, 0.0, 0.0}, true)};
    m.write(dir.file("column.msh"));
    const ChildResult k = RunKorvath({"/in:column.msh", "/out:static.out"}, dir.path());
    ASSERT_EQ(k.status, 0) << k.output;

    const ChildResult tight = BucklingRun(dir, {"/f:2", "/epsfreq:1e-9"}, "tight.out");
    ASSERT_EQ(tight.status, 0) << tight.output;
    EXPECT_NE(tight.output.find("try to invert without the spring\nAdd spring to the preconditioner\nNumber of "),
              std::string::npos)
        << tight.output;
    const std::vector<double> reference = ResultModeValues(dir.file("tight.out"));
    ASSERT_EQ(reference.size(), 2u) << tight.output;
    ASSERT_GT(reference[1] / reference[0], 1.01) << tight.output;

    const ChildResult r = BucklingRun(dir, {"/f:2", "/epsfreq:1e-6"}, "column.out");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("epsilon = 1e-06\n"), std::string::npos) << r.output;
    const std::vector<double> computed = PrintedValues(r.output, "corrected lambda = ");
    ASSERT_GE(computed.size(), 2u) << r.output;
    const std::vector<double> written = ResultModeValues(dir.file("column.out"));
    ASSERT_EQ(written.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_NEAR(computed[i] / reference[i], 1.0, 5e-3) << r.output;
        EXPECT_NEAR(written[i] / computed[i], 1.0, 1e-5) << r.output;
    }
}

} // namespace
