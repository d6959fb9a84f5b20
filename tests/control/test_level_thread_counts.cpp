#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"
#include "tests/support/ring_mesh.h"

namespace {

// The steps of the p-cycles around the solves that share their work on the team: the level
// graphs, the fixes of the hierarchic dofs, the error indicators and the observables that
// select the elements to refine. The models are large enough (some 1,000 edges and 2,000
// faces) for those loops to run on a team at /p:4, and have fixes that the hierarchic dofs
// take: a clamped face, and a prescribed radial displacement of a curved face in a
// cylindrical system. Their adaptivity records observe a part of the elements and exclude a
// few, so that the selection differs from element to element.
struct LevelThreadCase {
    const char* name;
    std::function<ModelFile()> model;
};

ModelFile PartlyObservedCantilever()
{
    ModelFile m = BoxMesh(12, 3, 3, {1.2, 0.3, 0.3}).build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return std::fabs(p.x - 1.2) < 1e-9; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 0.0, -1.0e4}, true)};
    const int32_t n = static_cast<int32_t>(m.solids.size());
    m.tagged.push_back(AdaptivityRecord(7, 1.0, {}, {}, {{1, n / 2}}, {{n / 2 + 1, n / 2 + 12}}));
    return m;
}

ModelFile RadiallyDisplacedRingModel()
{
    RingMesh ring = RadiallyDisplacedRing(3, 24, 2, 1.0, 2.0, 0.5, 1.0e-4, 2.0e11, 0.3);
    const int32_t n = static_cast<int32_t>(ring.model.solids.size());
    ring.model.tagged = {AdaptivityRecord(7, 1.0, {}, {}, {{n / 3, n}}, {{1, 12}})};
    return ring.model;
}

ThreadRun SolveWithThreads(const ScratchDir& dir, const std::string& threads)
{
    return RunKorvathOnThreads(dir, {"/in:m.msh", "/p:4", "/epsCG:1e-10"}, threads);
}

// The console lines that report the elements selected for refinement, in order.
std::vector<std::string> SelectionLines(const std::string& output)
{
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.find("elements selected for refinement") != std::string::npos)
            lines.push_back(line);
    return lines;
}

class LevelThreadCounts : public ::testing::TestWithParam<LevelThreadCase> {};

// A run repeats its bits at a thread count; on one thread and on three it selects the same
// elements level by level, and its displacements and stresses agree to rounding.
TEST_P(LevelThreadCounts, RepeatTheirBitsAndAgreeAcrossThreadCounts)
{
    ScratchDir dir;
    const ModelFile m = GetParam().model();
    ASSERT_GE(m.edges.size(), 1000u);
    m.write(dir.file("m.msh"));
    const ThreadRun first = SolveWithThreads(dir, "4");
    ASSERT_EQ(first.child.status, 0) << first.child.output;
    ASSERT_TRUE(first.results.ok) << first.results.error;
    const std::vector<std::string> selected = SelectionLines(first.child.output);
    ASSERT_EQ(selected.size(), 4u) << first.child.output;
    // Some elements rise and some do not: the selection is the observables' and the
    // indicators', not everything or nothing.
    EXPECT_EQ(selected[1].find(": 0 elements"), std::string::npos) << selected[1];
    const std::string all = "ratio = 1";
    EXPECT_FALSE(selected[1].size() >= all.size() &&
                 selected[1].compare(selected[1].size() - all.size(), all.size(), all) == 0)
        << selected[1];

    const ThreadRun again = SolveWithThreads(dir, "4");
    ASSERT_EQ(again.child.status, 0) << again.child.output;
    EXPECT_TRUE(again.bytes == first.bytes);

    for (const char* threads : {"1", "3"}) {
        const ThreadRun other = SolveWithThreads(dir, threads);
        ASSERT_EQ(other.child.status, 0) << other.child.output;
        ASSERT_TRUE(other.results.ok) << other.results.error;
        EXPECT_EQ(SelectionLines(other.child.output), selected) << "/omp:" << threads;
        ASSERT_EQ(other.results.entities3.size(), first.results.entities3.size());
        const FieldDifference u = CompareEntityDisplacements(first.results, other.results);
        const FieldDifference s = CompareEntityStresses(first.results, other.results);
        EXPECT_GT(u.largest, 0.0);
        EXPECT_GT(s.largest, 0.0);
        EXPECT_LE(u.difference, 1e-6 * u.largest) << "/omp:" << threads;
        EXPECT_LE(s.difference, 1e-5 * s.largest) << "/omp:" << threads;
    }
}

INSTANTIATE_TEST_SUITE_P(Models, LevelThreadCounts,
                         ::testing::Values(LevelThreadCase{"PartlyObservedCantilever", PartlyObservedCantilever},
                                           LevelThreadCase{"RadiallyDisplacedRing", RadiallyDisplacedRingModel}),
                         [](const ::testing::TestParamInfo<LevelThreadCase>& info) { return info.param.name; });

} // namespace
