#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"

namespace {

// A steel cantilever of 60 x 6 x 5 boxes (6 x 0.6 x 0.5 m), clamped at x = 0 under a tip
// shear: its coarse factor is large enough for the team's triangular solves, so on a team
// the condensed product of the refined levels runs the coarse solve beside the hierarchic
// blocks.
ModelFile TeamSolvedCantilever()
{
    ModelFile m = BoxMesh(60, 6, 5, {6.0, 0.6, 0.5}).build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == 6.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 0.0, -1.0e4}, true)};
    return m;
}

ThreadRun RunWithThreads(const ScratchDir& dir, const std::string& threads)
{
    return RunKorvathOnThreads(dir, {"/in:beam.msh", "/p:3", "/epsCG:1e-10", "/info"}, threads);
}

// The threads the last refined level's condensed product gave its coarse solve.
int CoarseThreads(const std::string& output)
{
    const std::string label = "its coarse solve on ";
    const size_t at = output.rfind(label);
    return at == std::string::npos ? -1 : std::atoi(output.c_str() + at + label.size());
}

// On a team the refined levels' solves repeat their bits from run to run, and one thread
// gives the same displacements to rounding.
TEST(CondensedThreadCounts, CoarseSolveBesideTheBlocksRepeatsAndAgreesWithOneThread)
{
    ScratchDir dir;
    TeamSolvedCantilever().write(dir.file("beam.msh"));
    const ThreadRun one = RunWithThreads(dir, "1");
    ASSERT_EQ(one.child.status, 0) << one.child.output;
    ASSERT_TRUE(one.results.ok) << one.results.error;
    EXPECT_EQ(CoarseThreads(one.child.output), 0) << one.child.output;
    ASSERT_GT(CompareEntityDisplacements(one.results, one.results).largest, 0.0);

    for (const char* threads : {"3", "8"}) {
        const ThreadRun first = RunWithThreads(dir, threads), again = RunWithThreads(dir, threads);
        ASSERT_EQ(first.child.status, 0) << first.child.output;
        ASSERT_EQ(again.child.status, 0) << again.child.output;
        // The premise: the coarse solve ran on part of the team.
        const int coarse = CoarseThreads(first.child.output);
        EXPECT_GE(coarse, 1) << threads << " threads";
        EXPECT_LT(coarse, std::atoi(threads)) << threads << " threads";
        EXPECT_TRUE(again.bytes == first.bytes) << threads << " threads";
        ASSERT_TRUE(first.results.ok) << first.results.error;
        ASSERT_EQ(first.results.entities3.size(), one.results.entities3.size());
        const FieldDifference d = CompareEntityDisplacements(one.results, first.results);
        EXPECT_LE(d.difference, 1e-6 * d.largest) << threads << " threads";
    }
}

} // namespace
