#include <string>

#include <gtest/gtest.h>

#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"
#include "tests/support/skinned_box.h"
#include "tests/support/test_math.h"

namespace {

constexpr double SKIN_PULL = 1.0e-4;

class PulledSkinnedBox : public ::testing::TestWithParam<int32_t> {};

// A steel box 1 x 0.1 x 0.1 of 4 x 1 x 1 hexahedra with a 5 mm shell skin on its top face,
// its end x = 1 moved by 1e-4 along x, the end x = 0 held in x and the two nodes (0, 0, 0)
// and (0, 0.1, 0) only against turning and moving across: box and skin stretch uniformly,
// free to contract, at E times the strain (21 MPa) along x and nothing else. The ends also
// hold the skin's drilling rotations, which take the end moments of its uniform membrane
// stress. Every node of
// the solid and of the skin, on both of the skin's surfaces, says so (the skin's second
// surface once took its share from the solids at its nodes as well: 5 to 10 MPa).
TEST_P(PulledSkinnedBox, CarriesTheUniformStressOnBothSurfaces)
{
    ModelFile m = SkinnedBox(4, {1.0, 0.1, 0.1});
    for (ModelThickness& t : m.thicknesses)
        t.thickness = 0.005;
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& q) { return q.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& q) { return q.x == 1.0; }));
    m.addNodeGroup(3, m.nodesWhere([](const Vec3d& q) { return q.x == 0.0 && q.y == 0.0 && q.z == 0.0; }));
    m.addNodeGroup(4, m.nodesWhere([](const Vec3d& q) { return q.x == 0.0 && q.y == 0.1 && q.z == 0.0; }));
    m.loads = {FixedConstraint(1, 1, 0x21), FixedConstraint(2, 2, 0x21, {SKIN_PULL}), FixedConstraint(3, 3, 0x6),
               FixedConstraint(4, 4, 0x4)};
    const SolvedRun r = Solve(m, {"/p:" + std::to_string(GetParam()), "/epsCG:1e-12"});
    ASSERT_TRUE(r.results.ok) << r.child.output;
    const ResultsFile& f = r.results;
    ASSERT_GT(f.entities6.size(), 0u);
    const double sigma = STEEL_YOUNG * SKIN_PULL;
    // Results order xx, xy, xz, yy, yz, zz.
    auto expect_uniaxial = [sigma](const std::array<float, 6>& s, const char* what, size_t i) {
        EXPECT_NEAR(s[0], sigma, 1e-5 * sigma) << what << " " << i;
        for (int c = 1; c < 6; ++c)
            EXPECT_NEAR(s[c], 0.0, 1e-5 * sigma) << what << " " << i << " component " << c;
    };
    for (size_t i = 0; i < f.entities3.size(); ++i)
        expect_uniaxial(f.entities3[i].stress, "solid entity", i);
    for (size_t i = 0; i < f.entities6.size(); ++i) {
        expect_uniaxial(f.entities6[i].stress, "skin entity, first surface", i);
        expect_uniaxial(f.entities6[i].stress2, "skin entity, second surface", i);
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, PulledSkinnedBox, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int32_t>& i) { return "p" + std::to_string(i.param); });

} // namespace
