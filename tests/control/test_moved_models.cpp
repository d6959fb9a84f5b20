#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"

namespace {

// The model moved by offset, as its file holds it: every coordinate rounded to a float.
ModelFile MovedAndRounded(const ModelFile& m, const Vec3d& offset)
{
    ModelFile moved = m;
    for (ModelNode& n : moved.nodes)
        n.xyz = Vec3d{static_cast<float>(n.xyz.x + offset.x), static_cast<float>(n.xyz.y + offset.y),
                      static_cast<float>(n.xyz.z + offset.z)};
    return moved;
}

// The same rounded points taken back by the rounded offset: the differences of two floats of
// one magnitude are exact, so this model has the moved one's own geometry at the origin.
ModelFile TakenBack(const ModelFile& moved, const Vec3d& offset)
{
    const Vec3d o{static_cast<float>(offset.x), static_cast<float>(offset.y), static_cast<float>(offset.z)};
    ModelFile back = moved;
    for (ModelNode& n : back.nodes)
        n.xyz = Vec3d{n.xyz.x - o.x, n.xyz.y - o.y, n.xyz.z - o.z};
    return back;
}

// The steel cantilever 1 x 0.1 x 0.1 (10 x 1 x 1 hexahedra) clamped at x = 0, 1 kN down at x = 1.
ModelFile Cantilever()
{
    ModelFile m = BoxMesh(10, 1, 1, {1.0, 0.1, 0.1}).build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == 1.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 0.0, -1000.0}, true)};
    return m;
}

// Moving a model changes its answer by its file's rounding alone: moved by 100 m to 10 km, the
// cantilever solves as its own rounded points taken back to the origin, to the iteration's
// tolerance. (The mid-points of its edges, kept as floats, once bent every edge by their
// rounding: the moved beam then drifted from its own geometry at the origin by 4.9e-5 to 4.2e-3
// at p1 and 3e-7 to 3e-5 at p2, while the rounding of its points moves the answer by 5e-5 to
// 3.8e-3 against the beam at the origin.)
TEST(MovedModels, SolveAsTheirOwnRoundedGeometryAtTheOrigin)
{
    constexpr double EPS = 1e-8;
    for (const char* p : {"/p:1", "/p:2"})
        for (double distance : {100.0, 1000.0, 10000.0}) {
            SCOPED_TRACE(::testing::Message() << p << ", moved by " << distance << " m");
            const Vec3d offset{distance, 0.7 * distance, 0.4 * distance};
            const ModelFile moved = MovedAndRounded(Cantilever(), offset);
            const std::vector<std::string> options = {p, "/epsCG:1e-8"};
            const SolvedRun far = Solve(moved, options);
            const SolvedRun back = Solve(TakenBack(moved, offset), options);
            ASSERT_TRUE(far.results.ok && back.results.ok) << far.child.output << back.child.output;
            const FieldDifference d = CompareEntityDisplacements(back.results, far.results);
            EXPECT_LE(d.difference, EPS * d.largest) << far.child.output;
        }
}

} // namespace
