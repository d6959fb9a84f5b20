#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/element_fixtures.h"
#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"
#include "tests/support/ring_mesh.h"
#include "tests/support/test_math.h"
#include "tests/support/thin_wall.h"

namespace {

using element_fixtures::TimesTransposed;
using element_fixtures::Turn;

// The last balance line of a run: the summed reaction force and its misfit against the load.
struct BalanceLine {
    bool found = false;
    Vec3d sum{NAN, NAN, NAN};
    double misfit = NAN;
};

BalanceLine LastBalance(const std::string& out)
{
    BalanceLine b;
    const size_t at = out.rfind("Sum of reactions = (");
    if (at == std::string::npos)
        return b;
    b.found = std::sscanf(out.c_str() + at, "Sum of reactions = (%lf, %lf, %lf)  misfit against the total load = %lf",
                          &b.sum.x, &b.sum.y, &b.sum.z, &b.misfit) == 4;
    return b;
}

enum class BalanceLoad { OWN_WEIGHT, END_SHEAR };

struct BalanceCase {
    const char* name;
    double thickness;
    PlateSupport support;
    BalanceLoad load;
    bool cut; // two halves bonded by conforming contacts: the whole-system solve with switching
};

// The plate 1 x 1 x H of 10 x 10 cells in one layer of tetrahedra: clamped on its side x = 0,
// or on a pin line along its lower edge there and a roller line (fixed in z) along the lower
// edge x = 1; under its own weight W, or a shear of 1 N on its end x = 1 (the thin wall of the
// bonding tests, whole or cut).
ModelFile BalancePlate(const BalanceCase& c)
{
    return c.load == BalanceLoad::END_SHEAR ? ShearedThinWall(c.thickness, c.cut)
                                            : PlateUnderOwnWeight(10, c.thickness, c.support);
}

class ReactionBalance : public ::testing::TestWithParam<BalanceCase> {};

// At the default tolerance the p2 level stops at a relative residual of about 1e-3, and its
// free rows keep a residual of up to some per cent of the load (the edge modes next to a thin
// plate's clamp): it passed half of itself to the clamp's nodes, whose reaction was 1.5 % off
// the load at H = 1/333, 5.7 % at 1/1000, 2.1 % under the shear. What the supports hold now
// balances the load whatever the tolerance: what is left is the rounding of nodal forces up to
// 1e5 times the load, 1e-5 of it at the thinnest. Determinate supports get their statics: the
// lines W/2 each.
TEST_P(ReactionBalance, AtTheDefaultTolerance)
{
    const BalanceCase& c = GetParam();
    const SolvedRun r = Solve(BalancePlate(c), {"/p:2"});
    ASSERT_TRUE(r.results.ok);
    const double load = c.load == BalanceLoad::END_SHEAR ? 1.0 : PLATE_DENSITY * PLATE_GRAVITY * c.thickness;
    const double tolerance = 1e-4 * load;
    const BalanceLine b = LastBalance(r.child.output);
    ASSERT_TRUE(b.found) << r.child.output;
    EXPECT_LT(b.misfit, 1e-4) << c.name;
    EXPECT_NEAR(b.sum.x, 0.0, tolerance) << c.name;
    EXPECT_NEAR(b.sum.y, 0.0, tolerance) << c.name;
    EXPECT_NEAR(b.sum.z, load, tolerance) << c.name;
    if (c.support == PlateSupport::PIN_AND_ROLLER)
        for (int32_t id : {1, 2}) {
            const ReactionRecord* line = ConstraintReaction(r.results, id);
            ASSERT_NE(line, nullptr) << c.name;
            EXPECT_NEAR(line->force[2], 0.5 * load, tolerance) << c.name << ": line " << id;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Plates, ReactionBalance,
    ::testing::Values(BalanceCase{"Weight100", 0.01, PlateSupport::CLAMPED_EDGE, BalanceLoad::OWN_WEIGHT, false},
                      BalanceCase{"Weight333", 1.0 / 333.0, PlateSupport::CLAMPED_EDGE, BalanceLoad::OWN_WEIGHT, false},
                      BalanceCase{"Weight1000", 0.001, PlateSupport::CLAMPED_EDGE, BalanceLoad::OWN_WEIGHT, false},
                      BalanceCase{"WeightOnLines1000", 0.001, PlateSupport::PIN_AND_ROLLER,
                                  BalanceLoad::OWN_WEIGHT, false},
                      BalanceCase{"Shear100", 0.01, PlateSupport::CLAMPED_EDGE, BalanceLoad::END_SHEAR, false},
                      BalanceCase{"Shear100Bonded", 0.01, PlateSupport::CLAMPED_EDGE, BalanceLoad::END_SHEAR, true}),
    [](const ::testing::TestParamInfo<BalanceCase>& i) { return i.param.name; });

// The plate of 1/333 clamped at x = 0 and on a roller line along its lower edge x = 1 under
// its own weight: the supports' split is the solution's (about 3/8 on the roller), and at
// the default tolerance it is what a tight solve gives, to the refined level's tolerance.
TEST(ReactionBalance, IndeterminateSplitAtTheDefaultTolerance)
{
    const double h = 1.0 / 333.0, load = PLATE_DENSITY * PLATE_GRAVITY * h;
    ModelFile m = BalancePlate({"", h, PlateSupport::CLAMPED_EDGE, BalanceLoad::OWN_WEIGHT, false});
    m.addEdgeGroup(2, m.edgesWhere([](const Vec3d& q) { return q.x == 1.0 && q.z == 0.0; }));
    m.loads.push_back(FixedConstraint(2, 2, 0x4));
    const SolvedRun loose = Solve(m, {"/p:2"}), tight = Solve(m, {"/p:2", "/epsCG:1e-9"});
    for (int32_t id : {1, 2}) {
        const ReactionRecord *a = ConstraintReaction(loose.results, id), *b = ConstraintReaction(tight.results, id);
        ASSERT_TRUE(a && b) << "support " << id;
        EXPECT_NEAR(a->force[2], b->force[2], 1e-3 * load) << "support " << id;
    }
    const ReactionRecord* roller = ConstraintReaction(tight.results, 2);
    ASSERT_NE(roller, nullptr);
    EXPECT_NEAR(roller->force[2] / load, 0.375, 0.01);
}

// A soft spring holds a share of the load beside the supports: the balance line says so, and
// the misfit is the spring's share, not the solver's error. Without one the line names nothing.
TEST(ReactionBalance, NamesWhatHoldsTheModelBesidesItsSupports)
{
    const ModelFile m = PlateUnderOwnWeight(10, 0.01, PlateSupport::CLAMPED_EDGE);
    const SolvedRun sprung = Solve(m, {"/p:2", "/spring:1e-2"}), plain = Solve(m, {"/p:2"});
    ASSERT_TRUE(sprung.results.ok && plain.results.ok);
    const std::string named = "(held besides the supports by the soft spring)";
    EXPECT_NE(sprung.child.output.find(named), std::string::npos) << sprung.child.output.substr(0, 3000);
    EXPECT_EQ(plain.child.output.find("held besides the supports"), std::string::npos);
    EXPECT_TRUE(LastBalance(sprung.child.output).found);
}

// The thick ring about z, radii 1 to 1.5, height 0.5, clamped on two patches of its lower face
// 120 degrees apart and heated along x, linearly: a free ring would expand without stress,
// the clamps hold it, and their reactions, about 3.5e7 N, balance each other (the load's total
// is about zero, its nodal forces' norms sum to 6e9 N). Turned by a general rotation the
// reactions turn with it, every component kept: a component is noise below 5e-4 of the largest
// reaction, which bounds the comparison (measured against those summed norms, the turned
// ring's forces lost components of 1.7e6 N and its moments of 6e6 N m).
TEST(ReactionBalance, HeatedRingReactionsTurnWithTheRing)
{
    constexpr double REFERENCE = 20.0, PI = 3.14159265358979323846;
    RingMesh ring = ThickRingMesh(2, 12, 1, 1.0, 1.5, 0.5);
    ModelFile& m = ring.model;
    m.materials = {SteelMaterial(1)};
    m.materials[0].attrs[MA_ALPHA_OFFSET] = ConstantAttr(REFERENCE);
    auto patch = [](double from, double to) {
        return [from, to](const Vec3d& q) {
            const double theta = std::atan2(q.y, q.x) * 180.0 / PI;
            return q.z == 0.0 && theta > from - 1.0 && theta < to + 1.0;
        };
    };
    m.addFaceGroup(1, m.facesWhere(patch(-30.0, 30.0)));
    m.addFaceGroup(2, m.facesWhere(patch(90.0, 150.0)));
    m.loads = {FixedConstraint(1, 1, 0x7), FixedConstraint(2, 2, 0x7)};
    const std::vector<Vec3d> points = EntityPoints(m);

    const Mat3d identity = RotationAbout({1.0, 0.0, 0.0}, 0.0), turn = Turn();
    std::array<std::array<Vec3d, 2>, 2> forces, moments; // per frame and support, in the ring's axes
    for (int frame = 0; frame < 2; ++frame) {
        const Mat3d& q = frame == 0 ? identity : turn;
        ModelFile turned = m;
        TurnModel(turned, q);
        ThermalLoadFile thermal = UniformThermalLoad(turned, 0.0f);
        for (size_t k = 0; k < points.size(); ++k) {
            std::array<float, 4>& t = k < m.nodes.size() ? thermal.nodes[k] : thermal.edges[k - m.nodes.size()];
            t[3] = static_cast<float>(REFERENCE + 40.0 * (points[k].x + 1.5));
        }
        const SolvedRun r = SolveThermal(turned, thermal, {"/p:2", "/epsCG:1e-10"});
        ASSERT_TRUE(r.results.ok);
        // The reactions balance each other, measured against the largest of them.
        const BalanceLine b = LastBalance(r.child.output);
        ASSERT_TRUE(b.found) << r.child.output;
        EXPECT_LT(b.misfit, 1e-4);
        for (int32_t s = 0; s < 2; ++s) {
            const ReactionRecord* c = ConstraintReaction(r.results, s + 1);
            ASSERT_NE(c, nullptr) << "support " << s + 1;
            const Vec3d f{c->force[0], c->force[1], c->force[2]}, mo{c->moment[0], c->moment[1], c->moment[2]};
            forces[frame][s] = TimesTransposed(q, f);
            moments[frame][s] = TimesTransposed(q, mo);
        }
    }
    auto length = [](const Vec3d& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); };
    const double force_scale = std::max(length(forces[0][0]), length(forces[0][1]));
    const double moment_scale = std::max(length(moments[0][0]), length(moments[0][1]));
    ASSERT_GT(force_scale, 1e3);
    for (int32_t s = 0; s < 2; ++s)
        for (int d = 0; d < 3; ++d) {
            EXPECT_NEAR((&forces[1][s].x)[d], (&forces[0][s].x)[d], 1e-3 * force_scale) << "support " << s + 1;
            EXPECT_NEAR((&moments[1][s].x)[d], (&moments[0][s].x)[d], 1e-3 * moment_scale) << "support " << s + 1;
        }
    for (int d = 0; d < 3; ++d)
        EXPECT_NEAR((&forces[0][0].x)[d], -(&forces[0][1].x)[d], 1e-3 * force_scale) << "balance " << d;
}

} // namespace
