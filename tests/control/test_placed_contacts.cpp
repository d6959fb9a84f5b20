#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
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

// The largest displacement, contact pressure and von Mises safety factor of a run and the
// largest differences of another's, turned back by q, from them.
struct Differences {
    double largest_u = 0.0, du = 0.0, largest_p = 0.0, dp = 0.0, largest_s = 0.0, ds = 0.0;
};

Differences Compare(const ResultsFile& in_place, const ResultsFile& placed, const Mat3d& q)
{
    const std::vector<EntityResult>&a = in_place.entities3, &b = placed.entities3;
    EXPECT_EQ(a.size(), b.size());
    Differences d;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const Vec3d u{a[i].displacement[0], a[i].displacement[1], a[i].displacement[2]};
        const Vec3d v = TimesTransposed(q, Vec3d{b[i].displacement[0], b[i].displacement[1], b[i].displacement[2]});
        const Vec3d p{a[i].contact_pressure[0], a[i].contact_pressure[1], a[i].contact_pressure[2]};
        const Vec3d r = TimesTransposed(
            q, Vec3d{b[i].contact_pressure[0], b[i].contact_pressure[1], b[i].contact_pressure[2]});
        d.largest_u = std::max({d.largest_u, std::fabs(u.x), std::fabs(u.y), std::fabs(u.z)});
        d.du = std::max({d.du, std::fabs(u.x - v.x), std::fabs(u.y - v.y), std::fabs(u.z - v.z)});
        d.largest_p = std::max({d.largest_p, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
        d.dp = std::max({d.dp, std::fabs(p.x - r.x), std::fabs(p.y - r.y), std::fabs(p.z - r.z)});
        d.largest_s = std::max(d.largest_s, static_cast<double>(a[i].factors[1]));
        d.ds = std::max(d.ds, std::fabs(static_cast<double>(a[i].factors[1]) - b[i].factors[1]));
    }
    return d;
}

// The placed run gives the answer in place: displacements, pressures and safety factors.
void ExpectTheAnswerInPlace(const SolvedRun& in_place, const SolvedRun& placed, const Mat3d& q)
{
    const Differences d = Compare(in_place.results, placed.results, q);
    EXPECT_GT(d.largest_u, 0.0);
    EXPECT_GT(d.largest_p, 0.5 * PRESSED_BLOCKS_PRESSURE);
    EXPECT_LT(d.du, 1e-5 * d.largest_u) << placed.child.output;
    EXPECT_LT(d.dp, 1e-5 * d.largest_p) << placed.child.output;
    EXPECT_LT(d.ds, 1e-5 * d.largest_s) << placed.child.output;
}

class PlacedPressedBlocks : public ::testing::TestWithParam<Placement> {};

// Turned and moved, the pressed blocks' touching faces stand apart or overlap by the rounding
// of their float coordinates and their border points lie a rounding off the faces they touch:
// within that rounding every measured gap is closed and every contact on its target, at the
// vertices and at the p2 dofs; a gap the file gives stays as written. The displacements, the
// contact pressures and the safety factors of the von Mises stress are those of the blocks in
// place.
TEST_P(PlacedPressedBlocks, GiveTheAnswerInPlace)
{
    const Placement& c = GetParam();
    const std::vector<std::string> options{"/p:" + std::to_string(c.p), "/epsCG:1e-10", "/omp:2"};
    const Mat3d q = c.turned ? Turn() : IDENTITY;
    const SolvedRun in_place = Solve(PlacedBlocks(c.type, c.gap, IDENTITY, {0.0, 0.0, 0.0}), options);
    const SolvedRun placed = Solve(PlacedBlocks(c.type, c.gap, q, c.shift), options);
    ASSERT_TRUE(in_place.results.ok && placed.results.ok) << placed.child.output;
    ExpectTheAnswerInPlace(in_place, placed, q);
}

INSTANTIATE_TEST_SUITE_P(Pairs, PlacedPressedBlocks,
                         ::testing::Values(Placement{"SeparatingTurnedAtP1", 1, 1, true, {0.0, 0.0, 0.0}, 0.0},
                                           Placement{"SeparatingTurnedAndMovedAtP2", 1, 2, true, {3.7, -2.1, 5.3}, 0.0},
                                           Placement{"SlidingTurnedAndMovedAtP2", 2, 2, true, {3.7, -2.1, 5.3}, 0.0},
                                           Placement{"BondedWithOffsetMovedWithARoundingGapAtP2", 3, 2, true,
                                                     {3.7, -2.1, 5.3}, 4e-7},
                                           Placement{"NormalWithGapTurnedAtP2", 4, 2, true, {}, 0.0}),
                         [](const ::testing::TestParamInfo<Placement>& i) { return std::string(i.param.name); });

struct GivenGap {
    const char* name;
    uint8_t type;
    double gap; // in the file, at every dof
    bool kept;  // by the type's own tolerance: 1e-4 of the pair's distance 0.1, none for types 1
                // and 3, whose distance is taken negative
};

class GivenGapPressedBlocks : public ::testing::TestWithParam<GivenGap> {};

// A gap the file gives is no coordinate and does not round with the position: kept or snapped
// by the type's own tolerance alone, it is the same in place and turned and moved 170 m away,
// where the coordinates' rounding (2.6e-5) is larger than any of the gaps. A kept gap lets the
// pressed block drop by it, as a whole, before its contacts close.
TEST_P(GivenGapPressedBlocks, IsTheSameWhereverTheModelStands)
{
    const GivenGap& c = GetParam();
    const std::vector<std::string> options{"/p:2", "/epsCG:1e-10", "/omp:2"};
    const ModelFile in_place_model = PlacedBlocks(c.type, c.gap, IDENTITY, {0.0, 0.0, 0.0});
    const SolvedRun closed = Solve(PlacedBlocks(c.type, 0.0, IDENTITY, {0.0, 0.0, 0.0}), options);
    const SolvedRun in_place = Solve(in_place_model, options);
    const SolvedRun placed = Solve(PlacedBlocks(c.type, c.gap, Turn(), {100.0, -80.0, 108.0}), options);
    ASSERT_TRUE(closed.results.ok && in_place.results.ok && placed.results.ok) << placed.child.output;
    // So far away the float coordinates put the stresses 1e-4 off (the rounding of the
    // geometry); the displacements do not see it.
    const double largest_u = Compare(closed.results, in_place.results, IDENTITY).largest_u;
    EXPECT_LT(Compare(in_place.results, placed.results, Turn()).du, 1e-5 * largest_u) << placed.child.output;
    // The file holds the gap as a float.
    const double drop = c.kept ? -static_cast<double>(static_cast<float>(c.gap)) : 0.0;
    int32_t top = 0;
    for (size_t i = 0; i < in_place_model.nodes.size(); ++i) {
        if (in_place_model.nodes[i].xyz.z != 2.0)
            continue;
        ++top;
        EXPECT_NEAR(in_place.results.entities3.at(i).displacement[2] - closed.results.entities3.at(i).displacement[2],
                    drop, 1e-5 * largest_u)
            << i;
    }
    EXPECT_GT(top, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, GivenGapPressedBlocks,
    ::testing::Values(GivenGap{"NormalKeepsItsGap", 4, 2e-5, true},
                      GivenGap{"NormalSnapsAGapBelowItsTolerance", 4, 2e-6, false},
                      GivenGap{"SeparatingKeepsItsGap", 1, 2e-5, true},
                      GivenGap{"SeparatingKeepsASmallGap", 1, 2e-6, true},
                      GivenGap{"SeparatingKeepsAGapAtRoundingLevel", 1, 1e-9, true}),
    [](const ::testing::TestParamInfo<GivenGap>& i) { return std::string(i.param.name); });

// The lines of the last "Total forces on contacts" list.
std::vector<std::string> TotalsLines(const std::string& out)
{
    const std::string title = "Total forces on contacts\n";
    const size_t at = out.rfind(title);
    std::vector<std::string> lines;
    if (at == std::string::npos)
        return lines;
    std::istringstream text(out.substr(at + title.size()));
    for (std::string line; std::getline(text, line);) {
        std::istringstream values(line);
        double x, y, z;
        if (!IsLabelRunLine(line) && !(values >> x >> y >> z))
            break;
        lines.push_back(line);
    }
    return lines;
}

// A pair's label is the file's own number, however far beyond the model's entity count: the
// pressed blocks labelled 12345 solve as labelled 1. The totals list a line a label, zeros for
// the labels without contacts, and one line for a long run of those: up to 300 the zero lines,
// at 12345 and at the largest label a file can give one line before the pair's total.
TEST(LabelledPressedBlocks, TakeAnyLabel)
{
    const std::vector<std::string> options{"/p:1"};
    ModelContactPair pair = SeparatingPairAlongZ();
    const SolvedRun first = Solve(PressedNonMatchingBlocksWith(pair), options);
    ASSERT_TRUE(first.results.ok) << first.child.output;
    const std::vector<std::string> a = TotalsLines(first.child.output);
    ASSERT_EQ(a.size(), 2u) << first.child.output;
    struct Case {
        int32_t label;
        size_t zero_lines; // before the pair's own line
        const char* run;   // the line that stands for a long run of labels without contacts
    };
    const Case cases[] = {{256, 256, nullptr},
                          {12345, 0, "(no contacts carry the labels 0 to 12344)"},
                          {2147483647, 0, "(no contacts carry the labels 0 to 2147483646)"}};
    for (const Case& c : cases) {
        pair.label = c.label;
        const SolvedRun far = Solve(PressedNonMatchingBlocksWith(pair), options);
        ASSERT_TRUE(far.results.ok) << far.child.output;
        const Differences d = Compare(first.results, far.results, IDENTITY);
        EXPECT_EQ(d.du, 0.0) << c.label;
        const std::vector<std::string> b = TotalsLines(far.child.output);
        ASSERT_EQ(b.size(), c.zero_lines + 1 + (c.run ? 1 : 0)) << far.child.output.substr(0, 3000);
        if (c.run) {
            EXPECT_EQ(b.front(), c.run);
        }
        EXPECT_EQ(b.back(), a.back()) << c.label;
        EXPECT_EQ(LastContactTotal(far.child.output).z, LastContactTotal(first.child.output).z) << c.label;
    }
    EXPECT_GT(std::fabs(LastContactTotal(first.child.output).z), 0.5 * PRESSED_BLOCKS_PRESSURE);
}

} // namespace
