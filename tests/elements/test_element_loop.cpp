#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"

namespace {

// count separate unit tetrahedra, elements 1-based numbers flat[k] of them flat: their four
// corners in one plane, so the first Jacobian of the element is exactly zero.
ModelFile LooseTetrahedra(int32_t count, const std::vector<int32_t>& flat)
{
    ModelBuilder b;
    for (int32_t k = 0; k < count; ++k) {
        const double x = 2.0 * k;
        bool is_flat = false;
        for (int32_t f : flat)
            is_flat = is_flat || f == k + 1;
        const int32_t a = b.addNode({x, 0, 0});
        const int32_t c = b.addNode({x + 1, 0, 0});
        const int32_t d = b.addNode({x, 1, 0});
        const int32_t e = b.addNode(is_flat ? Vec3d{x + 1, 1, 0} : Vec3d{x, 0, 1});
        b.addTet(a, c, d, e);
    }
    return b.build();
}

// Two degenerate elements in the blocks of different threads: whichever thread meets its
// element first, the run ends as the serial loop would, at the lower one.
TEST(ElementLoopRun, TheLowestDegenerateElementIsReported)
{
    const std::string bytes = LooseTetrahedra(64, {3, 60}).bytes();
    for (int run = 0; run < 2; ++run) {
        const ChildResult r = RunModelBytes(bytes, {"/omp:8"});
        EXPECT_EQ(r.status, FatalStatus(4)) << r.output;
        EXPECT_NE(r.output.find("Degenerate element 3\nFatal error #4"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Degenerate element 60"), std::string::npos) << r.output;
    }
}

// The cantilever with every edge bent off its chord, so each element is integrated with
// the rule of curved elements and many elements share each entry of the system.
ModelFile CurvedCantilever()
{
    ModelFile m = CantileverExample();
    const double pi = std::acos(-1.0);
    for (size_t e = 0; e < m.edges.size(); ++e) {
        const Vec3d& a = m.nodes[m.edges[e].first - 1].xyz;
        const Vec3d& b = m.nodes[m.edges[e].second - 1].xyz;
        const Vec3d mid{0.5 * (a.x + b.x), 0.5 * (a.y + b.y), 0.5 * (a.z + b.z)};
        m.curveEdge(static_cast<int32_t>(e), {mid.x, mid.y, mid.z + 0.02 * std::sin(pi * mid.x / 4.0)});
    }
    return m;
}

struct SolvedRun {
    ChildResult run;
    std::string bytes;
    ResultsFile results;
};

SolvedRun Solve(const ModelFile& m, const std::string& threads)
{
    ScratchDir dir;
    m.write(dir.file("m.msh"));
    SolvedRun s;
    s.run = RunKorvath({"/in:m.msh", "/p:1", threads}, dir.path());
    s.bytes = ReadWholeFile(dir.file("m.out"));
    s.results = ReadResultsFile(dir.file("m.out"));
    return s;
}

// Same thread count, same bytes; another thread count, the same results to rounding.
TEST(ElementLoopRun, ResultsAreTheSameOnEveryRunWithTheSameThreads)
{
    const ModelFile m = CurvedCantilever();
    const SolvedRun first = Solve(m, "/omp:8");
    ASSERT_EQ(first.run.status, 0) << first.run.output;
    ASSERT_TRUE(first.results.ok) << first.results.error;
    for (int run = 0; run < 2; ++run) {
        const SolvedRun again = Solve(m, "/omp:8");
        ASSERT_EQ(again.run.status, 0) << again.run.output;
        EXPECT_TRUE(again.bytes == first.bytes) << "run " << run;
    }

    const SolvedRun serial = Solve(m, "/omp:1");
    ASSERT_TRUE(serial.results.ok) << serial.results.error;
    ASSERT_EQ(serial.results.entities3.size(), first.results.entities3.size());
    double largest = 0.0;
    for (const EntityResult& e : first.results.entities3)
        for (int c = 0; c < 3; ++c)
            largest = std::max(largest, std::fabs(static_cast<double>(e.displacement[c])));
    ASSERT_GT(largest, 0.0);
    for (size_t i = 0; i < first.results.entities3.size(); ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(serial.results.entities3[i].displacement[c], first.results.entities3[i].displacement[c],
                        1e-5 * largest)
                << "entity " << i;
}

} // namespace
