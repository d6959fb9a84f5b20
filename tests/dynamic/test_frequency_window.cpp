#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dynamic/marrun_child.h"
#include "tests/support/child_process.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/model_writer.h"

namespace {

// Two equal steel cantilevers of 2 x 0.125 x 0.125 m side by side, not joined: every mode
// comes four times (two beams, two bending directions of the square section), the first
// group at 26.2 Hz, the second at 161 Hz.
ModelFile Twins()
{
    ModelBuilder b = BoxMesh(16, 2, 2, {2.0, 0.125, 0.125});
    AddBoxMesh(b, 16, 2, 2, {0.0, 1.0, 0.0}, {2.0, 0.125, 0.125});
    ModelFile m = b.build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7)};
    return m;
}

ChildResult RunTwins(const ScratchDir& dir, const std::vector<std::string>& options)
{
    std::vector<std::string> args = {"/in:twins.msh"};
    args.insert(args.end(), options.begin(), options.end());
    return RunMarrun(args, dir.path());
}

// The lowest modes listed are the lowest the model has, a group of equal ones included.
TEST(FrequencyWindow, RepeatedModesAreAllListed)
{
    ScratchDir dir;
    Twins().write(dir.file("twins.msh"));
    const ChildResult r = RunTwins(dir, {"/f:5"});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<double> f = ResultModeValues(dir.file("twins.out"));
    ASSERT_EQ(f.size(), 5u) << r.output;
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(f[i] / f[0], 1.0, 2e-3) << r.output;
    EXPECT_GT(f[4] / f[0], 6.0) << r.output;
}

// A simply supported square steel plate of 0.2 m in 16 x 16 squares of shell triangles: the
// first four modes are (1,1), the repeated pair (1,2) and (2,1) at 5/2 of it, and (2,2) at 4
// times (Kirchhoff); /f:3 had passed over the second of the pair.
TEST(FrequencyWindow, SquarePlateListsItsRepeatedPair)
{
    ScratchDir dir;
    ModelFile m = PlateMesh(16, 16, 0.2, 0.2).build();
    m.addNodeGroup(1, m.nodesWhere([](const Vec3d& p) { return p.x == 0.0 || p.y == 0.0 || p.x == 0.2 || p.y == 0.2; }));
    m.loads = {FixedConstraint(1, 1, 0x7)};
    m.write(dir.file("plate.msh"));
    const ChildResult r = RunMarrun({"/in:plate.msh", "/f:4"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<double> f = ResultModeValues(dir.file("plate.out"));
    ASSERT_EQ(f.size(), 4u) << r.output;
    EXPECT_NEAR(f[1] / f[0], 2.5, 0.05) << r.output;
    EXPECT_NEAR(f[2] / f[1], 1.0, 5e-3) << r.output;
    EXPECT_NEAR(f[3] / f[0], 4.0, 0.08) << r.output;
}

// A window above the first group: its four modes are computed on the way, the console says
// so, and the window's modes are those of a run from the bottom.
TEST(FrequencyWindow, WindowModesAreThoseOfARunFromTheBottom)
{
    ScratchDir dir;
    Twins().write(dir.file("twins.msh"));
    const ChildResult bottom = RunTwins(dir, {"/f:8", "/out:bottom.out"});
    ASSERT_EQ(bottom.status, 0) << bottom.output;
    const std::vector<double> all = ResultModeValues(dir.file("bottom.out"));
    ASSERT_EQ(all.size(), 8u);

    const ChildResult window = RunTwins(dir, {"/f:4", "/fmin:100", "/out:window.out"});
    ASSERT_EQ(window.status, 0) << window.output;
    const std::vector<double> f = ResultModeValues(dir.file("window.out"));
    ASSERT_EQ(f.size(), 4u) << window.output;
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(f[i] / all[4 + i], 1.0, 2e-3) << window.output;

    EXPECT_NE(window.output.find("The frequency range from fMin = 100 is reached after 4 modes below it\n"),
              std::string::npos)
        << window.output;
}

// A steel cantilever of 1 x 0.1 x 0.1 m in 30 x 3 x 3 boxes: two bending pairs (84 and 520
// Hz), then its torsion at 722 Hz. A window from 700 Hz for three modes opens at the fifth
// mode (as many modes below it as were asked for in it once ended the run after four), and
// one from 2000 Hz for a single mode is reached as well.
TEST(FrequencyWindow, WindowAboveMoreModesThanAskedForIsReached)
{
    ScratchDir dir;
    ModelFile m = BoxMesh(30, 3, 3, {1.0, 0.1, 0.1}).build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7)};
    m.write(dir.file("beam.msh"));
    const ChildResult bottom = RunMarrun({"/in:beam.msh", "/f:5", "/out:bottom.out"}, dir.path());
    ASSERT_EQ(bottom.status, 0) << bottom.output;
    const std::vector<double> all = ResultModeValues(dir.file("bottom.out"));
    ASSERT_EQ(all.size(), 5u);
    ASSERT_LT(all[3], 700.0);
    ASSERT_GT(all[4], 700.0);

    const ChildResult window = RunMarrun({"/in:beam.msh", "/f:3", "/fmin:700", "/out:window.out"}, dir.path());
    ASSERT_EQ(window.status, 0) << window.output;
    EXPECT_NE(window.output.find("The frequency range from fMin = 700 is reached after 4 modes below it\n"),
              std::string::npos)
        << window.output;
    const std::vector<double> f = ResultModeValues(dir.file("window.out"));
    ASSERT_EQ(f.size(), 3u) << window.output;
    EXPECT_NEAR(f[0] / all[4], 1.0, 2e-3) << window.output;

    const ChildResult high = RunMarrun({"/in:beam.msh", "/f:1", "/fmin:2000", "/out:high.out"}, dir.path());
    ASSERT_EQ(high.status, 0) << high.output;
    const std::vector<double> h = ResultModeValues(dir.file("high.out"));
    ASSERT_EQ(h.size(), 1u) << high.output;
    EXPECT_GE(h[0], 2000.0) << high.output;
}

// A window above every mode that twenty times the modes asked for reach ends the run after
// them, saying so, with no results.
TEST(FrequencyWindow, WindowBeyondReachEndsTheRunSayingSo)
{
    ScratchDir dir;
    Twins().write(dir.file("twins.msh"));
    const ChildResult far = RunTwins(dir, {"/f:1", "/fmin:1e6", "/out:far.out"});
    EXPECT_EQ(far.status, FatalStatus(1)) << far.output;
    EXPECT_NE(far.output.find("The frequency range from fMin = 1e+06 was not reached: 40 modes computed below it"),
              std::string::npos)
        << far.output;
    EXPECT_EQ(PrintedValues(far.output, "frequency = ").size(), 40u) << far.output;
    EXPECT_EQ(far.output.find("Problem solved"), std::string::npos) << far.output;
    EXPECT_TRUE(ResultModeValues(dir.file("far.out")).empty());
}

} // namespace
