#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dynamic/marrun_child.h"
#include "tests/support/child_process.h"
#include "tests/support/model_writer.h"

namespace {

// An unsupported steel bar of 1 x 0.1 x 0.1 m in 20 x 2 x 2 boxes: its six rigid motions come
// first, as modes of exactly 0 Hz, then the first free-free bending pair of its square
// section at 513.6 Hz (Timoshenko; Euler-Bernoulli gives 529 Hz).
TEST(FreeBody, FreeBoxGivesItsRigidMotionsThenItsBendingPair)
{
    ScratchDir dir;
    BoxMesh(20, 2, 2, {1.0, 0.1, 0.1}).build().write(dir.file("box.msh"));
    const ChildResult r = RunMarrun({"/in:box.msh", "/f:8"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Sole supercomponent with RBMs, handle the RBMs analytically\n"), std::string::npos)
        << r.output;
    const std::vector<double> f = ResultModeValues(dir.file("box.out"));
    ASSERT_EQ(f.size(), 8u) << r.output;
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(f[i], 0.0) << "mode " << i;
    EXPECT_NEAR(f[6] / 513.6, 1.0, 5e-3) << r.output;
    EXPECT_NEAR(f[7] / 513.6, 1.0, 5e-3) << r.output;
}

} // namespace
