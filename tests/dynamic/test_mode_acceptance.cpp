#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dynamic/marrun_child.h"
#include "tests/support/child_process.h"
#include "tests/support/model_writer.h"

namespace {

// A steel cantilever of 1 x 0.1 x 0.1 m in 30 x 3 x 3 boxes: its first bending pair at 83.4
// Hz, then 499 Hz.
std::vector<double> CantileverModes(const std::vector<std::string>& options, std::string* output = nullptr)
{
    ScratchDir dir;
    ModelFile m = BoxMesh(30, 3, 3, {1.0, 0.1, 0.1}).build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7)};
    m.write(dir.file("beam.msh"));
    std::vector<std::string> args = {"/in:beam.msh", "/f:3"};
    args.insert(args.end(), options.begin(), options.end());
    const ChildResult r = RunMarrun(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.output;
    if (output)
        *output = r.output;
    return ResultModeValues(dir.file("beam.out"));
}

// A user spring shifts the stiffness by sigma times the mass, and every eigenvalue by sigma;
// the change of a mode's value is measured without the shift, so the modes converge to the
// same tolerance as without it (with the change taken on lambda + sigma, /spring:1e-4 gave
// 93.2 and 97.9 Hz for 83.4). A tolerance of 1e-8 converges (it ended with fatal 16) and
// agrees with the default run.
TEST(ModeAcceptance, ShiftAndTightToleranceGiveTheModesOfTheDefaultRun)
{
    const std::vector<double> plain = CantileverModes({});
    std::string shifted_output;
    const std::vector<double> shifted = CantileverModes({"/spring:1e-4"}, &shifted_output);
    const std::vector<double> tight = CantileverModes({"/epsfreq:1e-8"});
    ASSERT_EQ(plain.size(), 3u);
    ASSERT_EQ(shifted.size(), 3u);
    ASSERT_EQ(tight.size(), 3u);
    EXPECT_NE(shifted_output.find("Shifting the K matrix by "), std::string::npos) << shifted_output;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(shifted[i] / tight[i], 1.0, 1e-3) << "mode " << i;
        EXPECT_NEAR(plain[i] / tight[i], 1.0, 1e-3) << "mode " << i;
    }
}

// Larger shifts, of 10 and 100 times that, hold the same modes: the change and the residual
// are judged on the value without the shift, never against the shift itself, and only the
// shift's rounding is taken as 0 (/spring:1e-3 gave 0, 0 and 500.4 Hz, /spring:1e-2 gave 0,
// 616.6 and 755.2 Hz, with exit 0).
TEST(ModeAcceptance, LargerShiftsGiveTheModesOfTheSmallOne)
{
    const std::vector<double> small = CantileverModes({"/spring:1e-4"});
    ASSERT_EQ(small.size(), 3u);
    for (const char* spring : {"/spring:1e-3", "/spring:1e-2"}) {
        const std::vector<double> shifted = CantileverModes({spring});
        ASSERT_EQ(shifted.size(), 3u) << spring;
        for (size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(shifted[i] / small[i], 1.0, 1e-3) << spring << ", mode " << i;
    }
}

} // namespace
