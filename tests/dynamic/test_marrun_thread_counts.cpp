#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/dynamic/marrun_child.h"
#include "tests/dynamic/modal_results_file.h"
#include "tests/support/child_process.h"
#include "tests/support/model_writer.h"

namespace {

// Models whose coarse factors are large enough for the team's triangular solves, which every
// preconditioner application of the eigen iterations runs: a steel cantilever of 60 x 6 x 5
// boxes (6 x 0.6 x 0.5 m) clamped at x = 0, and a steel plate of 0.48 x 0.4 m in shell
// triangles held on its rim. Neither has a repeated frequency among its first two, so one
// thread and three find the same two modes.
struct TeamSolvedModel {
    const char* name;
    ModelFile (*build)();
    double block_entries; // scalar entries of a factor block
};

ModelFile TeamSolvedCantilever()
{
    ModelFile m = BoxMesh(60, 6, 5, {6.0, 0.6, 0.5}).build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7)};
    return m;
}

ModelFile TeamSolvedPlate()
{
    ModelFile m = PlateMesh(48, 40, 0.48, 0.4).build();
    m.addNodeGroup(1, m.nodesWhere([](const Vec3d& p) {
        return p.x < 1e-9 || p.y < 1e-9 || p.x > 0.48 - 1e-9 || p.y > 0.4 - 1e-9;
    }));
    m.loads = {FixedConstraint(1, 1, 0x7)};
    return m;
}

struct ThreadRun {
    ChildResult child;
    std::string bytes;
    ResponseResults results;
};

ThreadRun RunWithThreads(const ScratchDir& dir, const std::string& threads)
{
    ThreadRun r;
    r.child = RunMarrun({"/in:beam.msh", "/f:2", "/info", "/omp:" + threads, "/out:" + threads + ".out"}, dir.path());
    r.bytes = ReadWholeFile(dir.file(threads + ".out"));
    r.results = ReadResponseResults(dir.file(threads + ".out"));
    return r;
}

class MarrunThreadCounts : public ::testing::TestWithParam<TeamSolvedModel> {};

// The modes of a run whose coarse solves run on a team are the same bits on every run at a
// thread count, and on one thread the same modes to rounding.
TEST_P(MarrunThreadCounts, TeamSolvedModesRepeatAndAgreeWithOneThread)
{
    ScratchDir dir;
    GetParam().build().write(dir.file("beam.msh"));
    const ThreadRun first = RunWithThreads(dir, "3");
    ASSERT_EQ(first.child.status, 0) << first.child.output;
    // The premise: the factor holds more entries than the team solve's threshold (2^20).
    const std::string label = "Number of non-zero elements on the factor: ";
    const size_t at = first.child.output.find(label);
    ASSERT_NE(at, std::string::npos) << first.child.output;
    EXPECT_GE(GetParam().block_entries * std::atof(first.child.output.c_str() + at + label.size()), 1048576.0);

    const ThreadRun again = RunWithThreads(dir, "3");
    ASSERT_EQ(again.child.status, 0) << again.child.output;
    EXPECT_TRUE(again.bytes == first.bytes);

    const ThreadRun one = RunWithThreads(dir, "1");
    ASSERT_EQ(one.child.status, 0) << one.child.output;
    ASSERT_TRUE(first.results.ok && one.results.ok);
    ASSERT_EQ(first.results.frequencies.size(), 2u);
    ASSERT_EQ(one.results.frequencies.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        const float f3 = first.results.frequencies[k], f1 = one.results.frequencies[k];
        EXPECT_NEAR(f3, f1, 1e-6 * f1) << "mode " << k;
        const std::vector<Vec3d>& u3 = first.results.modes[k].displacements;
        const std::vector<Vec3d>& u1 = one.results.modes[k].displacements;
        ASSERT_EQ(u3.size(), u1.size());
        double largest = 0.0, diff = 0.0;
        for (size_t i = 0; i < u1.size(); ++i) {
            largest = std::max({largest, std::fabs(u1[i].x), std::fabs(u1[i].y), std::fabs(u1[i].z)});
            diff = std::max({diff, std::fabs(u1[i].x - u3[i].x), std::fabs(u1[i].y - u3[i].y),
                             std::fabs(u1[i].z - u3[i].z)});
        }
        EXPECT_GT(largest, 0.0) << "mode " << k;
        EXPECT_LE(diff, 1e-6 * largest) << "mode " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Models, MarrunThreadCounts,
                         ::testing::Values(TeamSolvedModel{"Cantilever", TeamSolvedCantilever, 9.0},
                                           TeamSolvedModel{"ShellPlate", TeamSolvedPlate, 36.0}),
                         [](const ::testing::TestParamInfo<TeamSolvedModel>& info) { return info.param.name; });

} // namespace
