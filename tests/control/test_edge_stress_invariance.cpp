// From p3 on an edge's nodal stress is that of its point with the largest stress; the sizes
// compared must not depend on the axes, or a turned or mirrored model writes other edge
// stresses and its refinement reads other observables.

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"
#include "tests/support/test_math.h"

namespace {

// A results record (xx, xy, xz, yy, yz, zz) as a full matrix.
Mat3d FullOf(const std::array<float, 6>& t)
{
    return Full(SymMat3d{t[0], t[3], t[5], t[1], t[2], t[4]});
}

struct Case {
    const char* name;
    Mat3d q;
};

class EdgeStressInvariance : public ::testing::TestWithParam<int32_t> {};

// A cantilever 8 x 2 x 2 of 8 x 2 x 2 hexahedra, clamped at x = 0 and loaded on its end by a
// skew force that bends it both ways and twists it, every element observed. Mirrored and turned
// models give the edge stresses of the plain run, turned, to 1e-5 of its largest stress: solved
// to /epsCG:1e-12 they differ by 2.5e-7 of it, about the single precision of the records.
// Counting each shear once, the chosen point moved with the axes and the records differed by
// 4-6 % of the largest stress.
TEST_P(EdgeStressInvariance, EdgeStressesTurnWithTheModel)
{
    ModelFile m = BoxMesh(8, 2, 2, {8.0, 2.0, 2.0}).build();
    m.materials = {IsotropicMaterial(1, YOUNG, POISSON, 7850.0, 2.5e8)};
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& x) { return x.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& x) { return x.x == 8.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.4e5, 0.7e5, -1.0e5}, true)};
    m.tagged.push_back(AdaptivityRecord(7, 1.0, {}, {}, {{1, static_cast<int32_t>(m.solids.size())}}, {}));
    const std::vector<std::string> options = {"/p:" + std::to_string(GetParam()), "/epsCG:1e-12"};

    const SolvedRun plain = Solve(m, options);
    const size_t entities = m.nodes.size() + m.edges.size();
    ASSERT_EQ(plain.results.entities3.size(), entities);
    double largest = 0.0;
    for (const EntityResult& e : plain.results.entities3)
        for (float c : e.stress)
            largest = std::max(largest, static_cast<double>(std::fabs(c)));

    // The mirror in the plane normal to n, I - 2 n n^T; one in a coordinate plane would only
    // change the signs of shears.
    const Vec3d n = Unit({1.0, 2.0, -1.0});
    Mat3d mirror{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            mirror.a[3 * i + j] = (i == j ? 1.0 : 0.0) - 2.0 * (&n.x)[i] * (&n.x)[j];
    const Case cases[] = {{"mirrored", mirror}, {"turned", RotationAbout({0.3, -0.5, 0.8}, 1.1)}};
    for (const Case& c : cases) {
        ModelFile moved = m;
        TurnModel(moved, c.q);
        const SolvedRun r = Solve(moved, options);
        ASSERT_EQ(r.results.entities3.size(), entities) << c.name;
        double worst = 0.0;
        for (size_t i = m.nodes.size(); i < entities; ++i) {
            const Mat3d want = TurnedTensor(c.q, FullOf(plain.results.entities3[i].stress));
            const Mat3d got = FullOf(r.results.entities3[i].stress);
            for (int k = 0; k < 9; ++k)
                worst = std::max(worst, std::fabs(got.a[k] - want.a[k]));
        }
        EXPECT_LT(worst, 1e-5 * largest) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, EdgeStressInvariance, ::testing::Values(3, 4),
                         [](const ::testing::TestParamInfo<int32_t>& info) { return "p" + std::to_string(info.param); });

} // namespace
