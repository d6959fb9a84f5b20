#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"
#include "tests/support/test_math.h"
#include "tests/support/thin_wall.h"

namespace {

// A support's reaction force, from the results file, in double.
Vec3d Force(const ResultsFile& f, int32_t id)
{
    const ReactionRecord* r = ConstraintReaction(f, id);
    EXPECT_NE(r, nullptr) << "constraint " << id;
    return r ? Vec3d{r->force[0], r->force[1], r->force[2]} : Vec3d{NAN, NAN, NAN};
}

void ExpectForce(const ResultsFile& f, int32_t id, const Vec3d& expected, double tolerance, const std::string& what)
{
    const Vec3d r = Force(f, id);
    EXPECT_NEAR(r.x, expected.x, tolerance) << what << ": constraint " << id << " x";
    EXPECT_NEAR(r.y, expected.y, tolerance) << what << ": constraint " << id << " y";
    EXPECT_NEAR(r.z, expected.z, tolerance) << what << ": constraint " << id << " z";
}

class SupportReactions : public ::testing::TestWithParam<int32_t> {};

// A bar 2 x 1 x 1 pressed by p on its end x = 2, on three roller faces: x = 0 fixed in x,
// y = 0 in y and z = 0 in z. The face x = 0 carries the whole p x 1 x 1; the other two carry
// nothing, though they share nodes with it.
TEST_P(SupportReactions, RollerFacesOfAPressedBar)
{
    const double pressure = 1.0e6;
    ModelFile m = BoxMesh(4, 2, 2, {2.0, 1.0, 1.0}).build();
    m.materials = {IsotropicMaterial(1, YOUNG, POISSON, 7850.0, 2.5e8)};
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.y == 0.0; }));
    m.addFaceGroup(3, m.facesWhere([](const Vec3d& p) { return p.z == 0.0; }));
    m.addFaceGroup(4, m.facesWhere([](const Vec3d& p) { return p.x == 2.0; }));
    m.loads = {FixedConstraint(1, 1, 0x1), FixedConstraint(2, 2, 0x2), FixedConstraint(3, 3, 0x4),
               PressureLoad(4, 4, pressure)};
    const SolvedRun r = Solve(m, {"/p:" + std::to_string(GetParam()), "/epsCG:1e-12"});
    ASSERT_TRUE(r.results.ok);
    const double tolerance = 1e-6 * pressure;
    ExpectForce(r.results, 1, {pressure, 0.0, 0.0}, tolerance, "the end face");
    ExpectForce(r.results, 2, {0.0, 0.0, 0.0}, tolerance, "the face y = 0");
    ExpectForce(r.results, 3, {0.0, 0.0, 0.0}, tolerance, "the face z = 0");
}

// A plate 2 x 2 x 0.2 under pressure on its top, on the faces x = 0 and x = 2 fixed in z,
// the face y = 0 fixed in y and the corner at the origin fixed in x. The moment about the
// y axis through the corner gives the face x = 2 half the load, so the face x = 0 carries the
// other half; nothing carries any force in x or y.
TEST_P(SupportReactions, PlateOnSupportsOfDifferentDirections)
{
    const double pressure = 1.0e5, load = pressure * 4.0;
    ModelFile m = BoxMesh(4, 4, 1, {2.0, 2.0, 0.2}).build();
    m.materials = {IsotropicMaterial(1, YOUNG, POISSON, 7850.0, 2.5e8)};
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == 2.0; }));
    m.addFaceGroup(3, m.facesWhere([](const Vec3d& p) { return p.y == 0.0; }));
    m.addNodeGroup(4, m.nodesWhere([](const Vec3d& p) { return p.x == 0.0 && p.y == 0.0 && p.z == 0.0; }));
    m.addFaceGroup(5, m.facesWhere([](const Vec3d& p) { return p.z == 0.2; }));
    m.loads = {FixedConstraint(1, 1, 0x4), FixedConstraint(2, 2, 0x4), FixedConstraint(3, 3, 0x2),
               FixedConstraint(4, 4, 0x1), PressureLoad(5, 5, pressure)};
    const SolvedRun r = Solve(m, {"/p:" + std::to_string(GetParam()), "/epsCG:1e-12"});
    ASSERT_TRUE(r.results.ok);
    const double tolerance = 1e-5 * load;
    ExpectForce(r.results, 1, {0.0, 0.0, 0.5 * load}, tolerance, "the side x = 0");
    ExpectForce(r.results, 2, {0.0, 0.0, 0.5 * load}, tolerance, "the side x = 2");
    ExpectForce(r.results, 3, {0.0, 0.0, 0.0}, tolerance, "the side y = 0");
    ExpectForce(r.results, 4, {0.0, 0.0, 0.0}, tolerance, "the corner");
}

// A cantilever 8 x 1 x 1 clamped at x = 0 whose tip face is moved by 1 mm in z: the tip holds
// only z, and with no load the clamp carries the opposite of the tip. From p2 on the two
// differ by about 6e-5 whatever the solver's tolerance: the single-precision hierarchic
// blocks leave a residual under a rigid translation, of about 1e-7 of the stiffness.
TEST_P(SupportReactions, PrescribedTipDisplacement)
{
    ModelFile m = BoxMesh(4, 1, 1, {8.0, 1.0, 1.0}).build();
    m.materials = {IsotropicMaterial(1, YOUNG, POISSON, 7850.0, 2.5e8)};
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == 8.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), FixedConstraint(2, 2, 0x4, {0.0, 0.0, -1e-3})};
    const SolvedRun r = Solve(m, {"/p:" + std::to_string(GetParam()), "/epsCG:1e-12"});
    ASSERT_TRUE(r.results.ok);
    const Vec3d tip = Force(r.results, 2), clamp = Force(r.results, 1);
    // 3 E I d / L^3 with I = 1/12, less for shear: about 5e-7 E.
    EXPECT_GT(std::fabs(tip.z), 3e-7 * YOUNG);
    const double tolerance = 1e-5 * std::fabs(tip.z);
    EXPECT_NEAR(tip.x, 0.0, tolerance);
    EXPECT_NEAR(tip.y, 0.0, tolerance);
    EXPECT_NEAR(clamp.x, 0.0, tolerance);
    EXPECT_NEAR(clamp.y, 0.0, tolerance);
    EXPECT_NEAR(clamp.z, -tip.z, (GetParam() == 1 ? 1e-5 : 1e-4) * std::fabs(tip.z));
}

// A bar 2 x 1 x 1 whose end x = 0 is one face of the host, held there by two records, one
// fixing x and one fixing y, and at the origin in z; the end x = 2 carries (-1e4, 2e3, 0) in
// total. Each record carries only its own direction: statics gives (1e4, 0, 0) and
// (0, -2e3, 0), whatever turns the end face takes (the couple of the y force is held in x).
TEST_P(SupportReactions, TwoRecordsOnOneFaceOfTheHost)
{
    const Vec3d load{-1.0e4, 2.0e3, 0.0};
    ModelFile m = BoxMesh(4, 2, 2, {2.0, 1.0, 1.0}).build();
    m.materials = {IsotropicMaterial(1, YOUNG, POISSON, 7850.0, 2.5e8)};
    const std::vector<int32_t> end = m.facesWhere([](const Vec3d& p) { return p.x == 0.0; });
    for (int32_t f : end)
        m.faces[f].file_id = 1000;
    m.addFaceGroup(1, end);
    m.addFaceGroup(2, end);
    m.addNodeGroup(3, m.nodesWhere([](const Vec3d& p) { return p.x == 0.0 && p.y == 0.0 && p.z == 0.0; }));
    m.addFaceGroup(4, m.facesWhere([](const Vec3d& p) { return p.x == 2.0; }));
    m.loads = {FixedConstraint(1, 1, 0x1), FixedConstraint(2, 2, 0x2), FixedConstraint(3, 3, 0x4),
               ForceLoad(4, 4, load, true)};
    const SolvedRun r = Solve(m, {"/p:" + std::to_string(GetParam()), "/epsCG:1e-12"});
    ASSERT_TRUE(r.results.ok);
    const double tolerance = 1e-6 * std::fabs(load.x);
    ExpectForce(r.results, 1, {-load.x, 0.0, 0.0}, tolerance, "the record fixing x");
    ExpectForce(r.results, 2, {0.0, -load.y, 0.0}, tolerance, "the record fixing y");
    ExpectForce(r.results, 3, {0.0, 0.0, 0.0}, tolerance, "the corner");
}

INSTANTIATE_TEST_SUITE_P(Orders, SupportReactions, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int32_t>& info) { return "p" + std::to_string(info.param); });

} // namespace

namespace {

struct PlateWeightCase {
    const char* name;
    double thickness;
    PlateSupport support;
    int32_t p;
};

class PlateWeightReactions : public ::testing::TestWithParam<PlateWeightCase> {};

// A plate 1 x 1 x H in one layer of tetrahedra under its own weight W, on a clamp of its side
// x = 0, or on a pin line along its lower edge there and a roller line (fixed in z) along the
// lower edge x = 1. The clamp's nodal forces are up to 1e5 times W and cancel but for W: the
// reactions balance the load, W and the moment W/2 on the clamp, W/2 on each line, nothing
// sideways. The vertex system is solved directly in double: to 1e-6. From p2 on the
// single-precision hierarchic blocks leave the field itself out of balance, by their
// rounding of those nodal forces: 4e-4 of W on the clamp of the thinnest plate, 4e-5 on the
// lines.
TEST_P(PlateWeightReactions, BalanceTheOwnWeight)
{
    const PlateWeightCase& c = GetParam();
    const ModelFile m = PlateUnderOwnWeight(4, c.thickness, c.support);
    const double weight = PLATE_DENSITY * PLATE_GRAVITY * c.thickness;
    const SolvedRun r = Solve(m, {"/p:" + std::to_string(c.p), "/epsCG:1e-12"});
    ASSERT_TRUE(r.results.ok);
    const double tolerance = (c.p == 1 ? 1e-6 : 1e-3) * weight;
    if (c.support == PlateSupport::CLAMPED_EDGE) {
        ExpectForce(r.results, 1, {0.0, 0.0, weight}, tolerance, c.name);
        const ReactionRecord* clamp = ConstraintReaction(r.results, 1);
        ASSERT_NE(clamp, nullptr);
        EXPECT_NEAR(clamp->moment[0], 0.0, tolerance) << c.name;
        EXPECT_NEAR(clamp->moment[1], -0.5 * weight, 0.5 * tolerance) << c.name;
        EXPECT_NEAR(clamp->moment[2], 0.0, tolerance) << c.name;
    } else {
        ExpectForce(r.results, 1, {0.0, 0.0, 0.5 * weight}, tolerance, c.name);
        ExpectForce(r.results, 2, {0.0, 0.0, 0.5 * weight}, tolerance, c.name);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Plates, PlateWeightReactions,
    ::testing::Values(PlateWeightCase{"Clamped333P1", 1.0 / 333.0, PlateSupport::CLAMPED_EDGE, 1},
                      PlateWeightCase{"Clamped333P2", 1.0 / 333.0, PlateSupport::CLAMPED_EDGE, 2},
                      PlateWeightCase{"Clamped1000P1", 1.0 / 1000.0, PlateSupport::CLAMPED_EDGE, 1},
                      PlateWeightCase{"Clamped1000P2", 1.0 / 1000.0, PlateSupport::CLAMPED_EDGE, 2},
                      PlateWeightCase{"Clamped1000P4", 1.0 / 1000.0, PlateSupport::CLAMPED_EDGE, 4},
                      PlateWeightCase{"Lines333P2", 1.0 / 333.0, PlateSupport::PIN_AND_ROLLER, 2},
                      PlateWeightCase{"Lines1000P1", 1.0 / 1000.0, PlateSupport::PIN_AND_ROLLER, 1},
                      PlateWeightCase{"Lines1000P2", 1.0 / 1000.0, PlateSupport::PIN_AND_ROLLER, 2},
                      PlateWeightCase{"Lines1000P3", 1.0 / 1000.0, PlateSupport::PIN_AND_ROLLER, 3}),
    [](const ::testing::TestParamInfo<PlateWeightCase>& i) { return i.param.name; });

// A plate 1 x 1 x 0.01 of 6 x 6 x 1 hexahedra clamped at x = 0 with a shear of 1 N on its end
// x = 1: the clamp holds the force and the moment (0, -1, 0) N m about its centre. Turned by
// a general rotation, the clamp's force and moment turn with it, every component kept.
TEST(PlateClampReaction, TurnsWithThePlate)
{
    ModelFile m = BoxMesh(6, 6, 1, {1.0, 1.0, 0.01}).build();
    m.materials = {IsotropicMaterial(1, YOUNG, POISSON, 7850.0, 2.5e8)};
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& q) { return q.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& q) { return q.x == 1.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 0.0, -1.0}, true)};
    const Mat3d turns[2] = {RotationAbout({1.0, 0.0, 0.0}, 0.0), RotationAbout({0.3, -0.5, 0.8}, 1.1)};
    for (const Mat3d& turn : turns) {
        ModelFile turned = m;
        TurnModel(turned, turn);
        const SolvedRun r = Solve(turned, {"/p:2", "/epsCG:1e-10"});
        ASSERT_TRUE(r.results.ok);
        const ReactionRecord* c = ConstraintReaction(r.results, 1);
        ASSERT_NE(c, nullptr);
        const Vec3d force = Apply(turn, {0.0, 0.0, 1.0}), moment = Apply(turn, {0.0, -1.0, 0.0});
        for (int d = 0; d < 3; ++d) {
            EXPECT_NEAR(c->force[d], (&force.x)[d], 1e-5) << "force " << d;
            EXPECT_NEAR(c->moment[d], (&moment.x)[d], 1e-4) << "moment " << d;
        }
    }
}

// A shell strip 1 x 0.2 held in uz, rx and ry at every node (one record), in ux and the
// drilling rotation along x = 0 and in uy at the corner at the origin, pulled by 1 kN in y
// along its end x = 1. The corner, which the first record also holds, carries the whole
// force in y; the other two records carry no force.
TEST(ShellCornerReaction, CarriesTheForceOfItsDirection)
{
    ModelFile m = PlateMesh(10, 2, 1.0, 0.2).build();
    m.materials = {IsotropicMaterial(1, YOUNG, POISSON, 7850.0, 2.5e8)};
    m.addNodeGroup(1, m.nodesWhere([](const Vec3d&) { return true; }));
    m.addNodeGroup(2, m.nodesWhere([](const Vec3d& q) { return q.x == 0.0; }));
    m.addNodeGroup(3, m.nodesWhere([](const Vec3d& q) { return q.x == 0.0 && q.y == 0.0; }));
    m.addNodeGroup(4, m.nodesWhere([](const Vec3d& q) { return q.x == 1.0; }));
    m.loads = {FixedConstraint(1, 1, 0x1c), FixedConstraint(2, 2, 0x21), FixedConstraint(3, 3, 0x2),
               ForceLoad(4, 4, {0.0, 1.0e3, 0.0}, true)};
    const SolvedRun r = Solve(m, {});
    ASSERT_TRUE(r.results.ok);
    ExpectForce(r.results, 1, {0.0, 0.0, 0.0}, 1e-3, "every node");
    ExpectForce(r.results, 2, {0.0, 0.0, 0.0}, 1e-3, "the end x = 0");
    ExpectForce(r.results, 3, {0.0, -1.0e3, 0.0}, 1e-3, "the corner");
}

} // namespace
