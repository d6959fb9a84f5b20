#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"
#include "tests/support/strip_tension.h"
#include "tests/support/test_math.h"

namespace {

constexpr double PULLED_LENGTH = 1.0, PULLED_WIDTH = 0.2, PULLED_FORCE = 1.0e3;

// A shell strip 1 x 0.2 of 10 x 2 cells, t = 0.01, pulled in its plane by PULLED_FORCE in total
// along its edge x = 1: a pure membrane problem, held in uz, rx and ry at every node, in ux
// and the drilling rotation along x = 0 and in uy at the corner at the origin. The fixes act
// in axes turned by `turn`, and the model is turned with them.
ModelFile PulledStrip(int32_t nx, int32_t ny, const Mat3d& turn)
{
    ModelFile m = PlateMesh(nx, ny, PULLED_LENGTH, PULLED_WIDTH).build();
    m.materials = {IsotropicMaterial(1, YOUNG, POISSON, 7850.0, 2.5e8)};
    m.addNodeGroup(1, m.nodesWhere([](const Vec3d&) { return true; }));
    m.addNodeGroup(2, m.nodesWhere([](const Vec3d& q) { return q.x == 0.0; }));
    m.addNodeGroup(3, m.nodesWhere([](const Vec3d& q) { return q.x == 0.0 && q.y == 0.0; }));
    m.addEdgeGroup(4, m.edgesWhere([](const Vec3d& q) { return q.x == PULLED_LENGTH; }));
    m.loads = {FixedConstraint(1, 1, 0x1c), FixedConstraint(2, 2, 0x21), FixedConstraint(3, 3, 0x2),
               ForceLoad(4, 4, {PULLED_FORCE, 0.0, 0.0}, true)};
    for (ModelLoad& l : m.loads)
        if (l.type == 1)
            l.cs = ModelCoordSys{3, {0.0, 0.0, 0.0}, Apply(turn, {1.0, 0.0, 0.0}), Apply(turn, {0.0, 1.0, 0.0})};
    TurnModel(m, turn);
    return m;
}

struct StripCase {
    const char* name;
    Vec3d axis;
    double angle;
};

class PulledShellStrip : public ::testing::TestWithParam<StripCase> {};

// The uniform tension sigma = 5e5 Pa is exact for the membrane with drilling rotations once
// the edge load gives the drilling rotations their end moments: every node, both surfaces,
// has sigma along the strip and nothing else, and moves by sigma/E along it and -nu sigma/E
// across it (lumped to the ends alone, the loaded edge was 86 % off, 52 % on a mesh eight
// times finer). Turned, the stresses and displacements turn with the strip.
TEST_P(PulledShellStrip, IsInUniformTensionAtEveryNode)
{
    const Mat3d turn = RotationAbout(GetParam().axis, GetParam().angle);
    const ModelFile m = PulledStrip(10, 2, turn);
    const SolvedRun r = Solve(m, {});
    ASSERT_TRUE(r.results.ok) << r.child.output;
    const double sigma = PULLED_FORCE / (PULLED_WIDTH * DEFAULT_SHELL_THICKNESS);
    ExpectStripTension(r.results, m, turn, strip_tension_t{sigma, sigma / YOUNG, POISSON, 1e-6, 1.0});
}

INSTANTIATE_TEST_SUITE_P(Orientations, PulledShellStrip,
                         ::testing::Values(StripCase{"Flat", {0.0, 0.0, 1.0}, 0.0},
                                           StripCase{"Turned", {0.3, -0.5, 0.8}, 1.1}),
                         [](const ::testing::TestParamInfo<StripCase>& i) { return i.param.name; });

} // namespace
