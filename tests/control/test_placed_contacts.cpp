#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/element_fixtures.h"
#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/pressed_blocks.h"
#include "tests/support/results_reader.h"

namespace {

using element_fixtures::Times;
using element_fixtures::TimesTransposed;
using element_fixtures::Turn;

const Mat3d IDENTITY{{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0}};

// The pressed blocks through a pair of the given type whose file gives the gap at every dof,
// turned by q and moved by shift: the rollers hold the turned axes, the pressure follows its
// face.
ModelFile PlacedBlocks(uint8_t type, double gap, const Mat3d& q, const Vec3d& shift)
{
    ModelContactPair pair = SeparatingPairAlongZ();
    pair.type = type;
    pair.gap = gap;
    pair.normals = {Times(q, pair.normals[0]), Times(q, pair.normals[1])};
    ModelFile m = PressedNonMatchingBlocksWith(pair);
    for (int k = 0; k < 3; ++k) {
        ModelCoordSys& cs = m.loads[k].cs;
        cs.code = 3;
        cs.origin = shift;
        cs.axis1 = Times(q, Vec3d{1.0, 0.0, 0.0});
        cs.axis2 = Times(q, Vec3d{0.0, 1.0, 0.0});
    }
    for (ModelNode& n : m.nodes) {
        const Vec3d x = Times(q, n.xyz);
        n.xyz = Vec3d{x.x + shift.x, x.y + shift.y, x.z + shift.z};
    }
    return m;
}

struct Placement {
    const char* name;
    uint8_t type;
    int32_t p;
    bool turned;
    Vec3d shift;
    double gap; // in the file, at every dof
};

class PlacedPressedBlocks : public ::testing::TestWithParam<Placement> {};

// Turned and moved, the pressed blocks' touching faces stand apart or overlap by the rounding
// of their float coordinates, their border points lie a rounding off the faces they touch, and
// a pre-processor writes such gaps into the file: within that rounding every contact is closed
// and on its target, at the vertices and at the p2 dofs, and the displacements, the contact
// pressures and the safety factors of the von Mises stress are those of the blocks in place.
TEST_P(PlacedPressedBlocks, GiveTheAnswerInPlace)
{
    const Placement& c = GetParam();
    const std::vector<std::string> options{"/p:" + std::to_string(c.p), "/epsCG:1e-10", "/omp:2"};
    const Mat3d q = c.turned ? Turn() : IDENTITY;
    const SolvedRun in_place = Solve(PlacedBlocks(c.type, 0.0, IDENTITY, {0.0, 0.0, 0.0}), options);
    const SolvedRun placed = Solve(PlacedBlocks(c.type, c.gap, q, c.shift), options);
    ASSERT_TRUE(in_place.results.ok && placed.results.ok) << placed.child.output;
    const std::vector<EntityResult>&a = in_place.results.entities3, &b = placed.results.entities3;
    ASSERT_EQ(a.size(), b.size());
    double largest_u = 0.0, du = 0.0, largest_p = 0.0, dp = 0.0, largest_s = 0.0, ds = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        const Vec3d u{a[i].displacement[0], a[i].displacement[1], a[i].displacement[2]};
        const Vec3d v = TimesTransposed(q, Vec3d{b[i].displacement[0], b[i].displacement[1], b[i].displacement[2]});
        const Vec3d p{a[i].contact_pressure[0], a[i].contact_pressure[1], a[i].contact_pressure[2]};
        const Vec3d r = TimesTransposed(
            q, Vec3d{b[i].contact_pressure[0], b[i].contact_pressure[1], b[i].contact_pressure[2]});
        largest_u = std::max({largest_u, std::fabs(u.x), std::fabs(u.y), std::fabs(u.z)});
        du = std::max({du, std::fabs(u.x - v.x), std::fabs(u.y - v.y), std::fabs(u.z - v.z)});
        largest_p = std::max({largest_p, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
        dp = std::max({dp, std::fabs(p.x - r.x), std::fabs(p.y - r.y), std::fabs(p.z - r.z)});
        largest_s = std::max(largest_s, static_cast<double>(a[i].factors[1]));
        ds = std::max(ds, std::fabs(static_cast<double>(a[i].factors[1]) - b[i].factors[1]));
    }
    EXPECT_GT(largest_u, 0.0);
    EXPECT_GT(largest_p, 0.5 * PRESSED_BLOCKS_PRESSURE);
    EXPECT_LT(du, 1e-5 * largest_u) << placed.child.output;
    EXPECT_LT(dp, 1e-5 * largest_p) << placed.child.output;
    EXPECT_LT(ds, 1e-5 * largest_s) << placed.child.output;
}

INSTANTIATE_TEST_SUITE_P(Pairs, PlacedPressedBlocks,
                         ::testing::Values(Placement{"SeparatingTurnedAtP1", 1, 1, true, {0.0, 0.0, 0.0}, 0.0},
                                           Placement{"SeparatingTurnedAndMovedAtP2", 1, 2, true, {3.7, -2.1, 5.3}, 0.0},
                                           Placement{"SlidingTurnedAndMovedAtP2", 2, 2, true, {3.7, -2.1, 5.3}, 0.0},
                                           Placement{"SeparatingWithARoundingGapAtP2", 1, 2, false, {}, 1e-9},
                                           Placement{"BondedWithOffsetMovedWithARoundingGapAtP2", 3, 2, true,
                                                     {3.7, -2.1, 5.3}, 4e-7},
                                           Placement{"NormalWithGapTurnedAtP2", 4, 2, true, {}, 0.0}),
                         [](const ::testing::TestParamInfo<Placement>& i) { return std::string(i.param.name); });

} // namespace
