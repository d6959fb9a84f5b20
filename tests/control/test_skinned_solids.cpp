#include <string>

#include <gtest/gtest.h>

#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"
#include "tests/support/skinned_box.h"
#include "tests/support/test_math.h"

namespace {

constexpr double SKIN_PULL = 1.0e-4;

struct PulledSkinCase {
    const char* name;
    int32_t cells;       // hexahedra along x
    bool ends_hold_turn; // the end faces also hold the skin's drilling rotations
    int32_t p;
};

class PulledSkinnedBox : public ::testing::TestWithParam<PulledSkinCase> {};

// A steel box 1 x 0.1 x 0.1 of 4 or 8 x 1 x 1 hexahedra with a 5 mm shell skin on its top
// face, its end x = 1 moved by 1e-4 along x, the end x = 0 held in x and the two nodes
// (0, 0, 0) and (0, 0.1, 0) only against turning and moving across: box and skin stretch
// uniformly, free to contract, at E times the strain (21 MPa) along x and nothing else. Every
// node of the solid and of the skin, on both of the skin's surfaces, says so (the skin's
// second surface once took its share from the solids at its nodes as well: 5 to 10 MPa).
// Where the ends leave the skin's drilling rotations free, the drilling membrane's bulge
// across the prescribed ends is left out; with it the skin's second surface ran from 20.46
// to 21.64 MPa on 4 cells and from 15.7 to 22.3 MPa on 8 (sxy up to 6.5 MPa) at the ends.
TEST_P(PulledSkinnedBox, CarriesTheUniformStressOnBothSurfaces)
{
    const PulledSkinCase& c = GetParam();
    ModelFile m = SkinnedBox(c.cells, {1.0, 0.1, 0.1});
    for (ModelThickness& t : m.thicknesses)
        t.thickness = 0.005;
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& q) { return q.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& q) { return q.x == 1.0; }));
    m.addNodeGroup(3, m.nodesWhere([](const Vec3d& q) { return q.x == 0.0 && q.y == 0.0 && q.z == 0.0; }));
    m.addNodeGroup(4, m.nodesWhere([](const Vec3d& q) { return q.x == 0.0 && q.y == 0.1 && q.z == 0.0; }));
    const uint8_t ends = c.ends_hold_turn ? 0x21 : 0x1;
    m.loads = {FixedConstraint(1, 1, ends), FixedConstraint(2, 2, ends, {SKIN_PULL}), FixedConstraint(3, 3, 0x6),
               FixedConstraint(4, 4, 0x4)};
    const SolvedRun r = Solve(m, {"/p:" + std::to_string(c.p), "/epsCG:1e-12"});
    ASSERT_TRUE(r.results.ok) << r.child.output;
    const ResultsFile& f = r.results;
    ASSERT_GT(f.entities6.size(), 0u);
    const double sigma = STEEL_YOUNG * SKIN_PULL;
    // Results order xx, xy, xz, yy, yz, zz.
    auto expect_uniaxial = [sigma](const std::array<float, 6>& s, const char* what, size_t i) {
        EXPECT_NEAR(s[0], sigma, 1e-5 * sigma) << what << " " << i;
        for (int k = 1; k < 6; ++k)
            EXPECT_NEAR(s[k], 0.0, 1e-5 * sigma) << what << " " << i << " component " << k;
    };
    for (size_t i = 0; i < f.entities3.size(); ++i)
        expect_uniaxial(f.entities3[i].stress, "solid entity", i);
    for (size_t i = 0; i < f.entities6.size(); ++i) {
        expect_uniaxial(f.entities6[i].stress, "skin entity, first surface", i);
        expect_uniaxial(f.entities6[i].stress2, "skin entity, second surface", i);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PulledSkinnedBox,
                         ::testing::Values(PulledSkinCase{"p1", 4, true, 1}, PulledSkinCase{"p2", 4, true, 2},
                                           PulledSkinCase{"FreeTurnP1", 4, false, 1},
                                           PulledSkinCase{"FreeTurnP2", 4, false, 2},
                                           PulledSkinCase{"EightCellsFreeTurnP1", 8, false, 1},
                                           PulledSkinCase{"EightCellsFreeTurnP2", 8, false, 2}),
                         [](const ::testing::TestParamInfo<PulledSkinCase>& i) { return i.param.name; });

} // namespace
