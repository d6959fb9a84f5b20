#include <string>

#include <gtest/gtest.h>

#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/strip_tension.h"
#include "tests/support/test_math.h"

namespace {

constexpr double STRETCHED_LENGTH = 1.0, STRETCHED_WIDTH = 0.2, STRETCH = 1.0e-4;
constexpr uint8_t FIX_UX = 0x1, FIX_UY = 0x2, FIX_OUT_OF_PLANE = 0x1c, FIX_RZ = 0x20;

// A shell strip 1 x 0.2, t = 0.01, stretched by prescribed edges: ux = 0 along x = 0,
// ux = STRETCH along x = 1, uy held at the origin, uz, rx and ry held everywhere. The
// drilling rotation is held at the origin, or along both prescribed edges. A force along the
// strip on the edge x = 1 goes into that edge's reaction. The fixes act in axes turned by
// `turn`, and the model is turned with them.
ModelFile StretchedStrip(int32_t nx, int32_t ny, bool edges_hold_rz, double edge_force, const Mat3d& turn)
{
    ModelFile m = PlateMesh(nx, ny, STRETCHED_LENGTH, STRETCHED_WIDTH).build();
    m.materials = {IsotropicMaterial(1, STEEL_YOUNG, STEEL_POISSON, STEEL_DENSITY, 2.5e8)};
    m.addNodeGroup(1, m.nodesWhere([](const Vec3d&) { return true; }));
    m.addNodeGroup(2, m.nodesWhere([](const Vec3d& q) { return q.x == 0.0; }));
    m.addNodeGroup(3, m.nodesWhere([](const Vec3d& q) { return q.x == STRETCHED_LENGTH; }));
    m.addNodeGroup(4, m.nodesWhere([](const Vec3d& q) { return q.x == 0.0 && q.y == 0.0; }));
    const uint8_t edge_rz = edges_hold_rz ? FIX_RZ : 0;
    m.loads = {FixedConstraint(1, 1, FIX_OUT_OF_PLANE), FixedConstraint(2, 2, FIX_UX | edge_rz),
               FixedConstraint(3, 3, FIX_UX | edge_rz, {STRETCH, 0.0, 0.0, 0.0, 0.0, 0.0}),
               FixedConstraint(4, 4, FIX_UY | FIX_RZ)};
    for (ModelLoad& l : m.loads)
        l.cs = ModelCoordSys{3, {0.0, 0.0, 0.0}, Apply(turn, {1.0, 0.0, 0.0}), Apply(turn, {0.0, 1.0, 0.0})};
    if (edge_force != 0.0) {
        m.addEdgeGroup(5, m.edgesWhere([](const Vec3d& q) { return q.x == STRETCHED_LENGTH; }));
        m.loads.push_back(ForceLoad(5, 5, {edge_force, 0.0, 0.0}, true));
    }
    TurnModel(m, turn);
    return m;
}

struct StretchCase {
    const char* name;
    int32_t nx, ny;
    bool edges_hold_rz;
    double edge_force;
    Vec3d axis;
    double angle;
};

class StretchedShellStrip : public ::testing::TestWithParam<StretchCase> {};

// The uniform strain STRETCH along the strip is exact for the membrane: sxx = E
// STRETCH at every node on both surfaces, no other stress, ux = STRETCH x,
// uy = -nu STRETCH y and no rotation, however the prescribed edges hold their drilling
// rotations. The drilling membrane bends an edge by L/8 of its end rotations' difference
// across it, which the nodal fixes of the edge's translations do not hold: with rz free the
// prescribed edges bulged and their nodes' sxx was 48 / 28 / 27 % off on 10 x 2, 20 x 4 and
// 40 x 8 cells, sxy 17-20 % of sxx. Solved to /epsCG:1e-10, what is left is the rounding of
// the single-precision right-hand side, which the drilling rotations' weak stiffness turns
// into rotations of up to 4e-5 of the strain on 40 x 8 cells: 1e-5 of the answer bounds every
// component, and the rotations the displacement they give their cells (before, rz reached
// 1.1e-3, eleven times the strain). A force on the prescribed edge gives the drilling
// rotations no end moments there, the edge having no bulge for them to work on.
TEST_P(StretchedShellStrip, IsInUniformTensionAtEveryNode)
{
    const StretchCase& c = GetParam();
    const Mat3d turn = RotationAbout(c.axis, c.angle);
    const ModelFile m = StretchedStrip(c.nx, c.ny, c.edges_hold_rz, c.edge_force, turn);
    const SolvedRun r = Solve(m, {"/epsCG:1e-10"});
    ASSERT_TRUE(r.results.ok) << r.child.output;
    // A rotation moves the sides of its cells by about the cell's length times it.
    const double cell = STRETCHED_LENGTH / c.nx;
    ExpectStripTension(r.results, m, turn, strip_tension_t{STEEL_YOUNG * STRETCH, STRETCH, STEEL_POISSON, 1e-5, cell});
}

INSTANTIATE_TEST_SUITE_P(
    Meshes, StretchedShellStrip,
    ::testing::Values(StretchCase{"Coarse", 10, 2, false, 0.0, {0.0, 0.0, 1.0}, 0.0},
                      StretchCase{"Medium", 20, 4, false, 0.0, {0.0, 0.0, 1.0}, 0.0},
                      StretchCase{"Fine", 40, 8, false, 0.0, {0.0, 0.0, 1.0}, 0.0},
                      StretchCase{"CoarseEdgesHoldRz", 10, 2, true, 0.0, {0.0, 0.0, 1.0}, 0.0},
                      StretchCase{"FineEdgesHoldRz", 40, 8, true, 0.0, {0.0, 0.0, 1.0}, 0.0},
                      StretchCase{"MediumTurned", 20, 4, false, 0.0, {0.3, -0.5, 0.8}, 1.1},
                      StretchCase{"MediumLoadedEdge", 20, 4, false, 1.0e3, {0.0, 0.0, 1.0}, 0.0},
                      StretchCase{"MediumLoadedEdgeTurned", 20, 4, false, 1.0e3, {0.3, -0.5, 0.8}, 1.1}),
    [](const ::testing::TestParamInfo<StretchCase>& i) { return i.param.name; });

} // namespace
