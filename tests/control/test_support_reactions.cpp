#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"
#include "tests/support/test_math.h"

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

INSTANTIATE_TEST_SUITE_P(Orders, SupportReactions, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int32_t>& info) { return "p" + std::to_string(info.param); });

} // namespace
