#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"

namespace {

constexpr double SKIN_BLOCK_PRESSURE = 1.0e6;

// A steel block 1 x 1 x 0.5 of 3 x 3 x 2 hexahedra with a shell skin (t = 0.01) over its
// bottom face, that face held along z only (the skin's rotations free), the corner (0, 0, 0)
// held along x and y and the corner (1, 0, 0) along y against the rigid motion in the plane,
// pressed by 1 MPa on its top.
ModelFile BottomSkinnedBlock()
{
    ModelBuilder b = BoxMesh(3, 3, 2, {1.0, 1.0, 0.5});
    // The box's nodes run x fastest; the hexahedra split each bottom square along its
    // diagonal from (i, j) to (i + 1, j + 1).
    auto bottom = [](int32_t i, int32_t j) { return i + 4 * j; };
    for (int32_t j = 0; j < 3; ++j)
        for (int32_t i = 0; i < 3; ++i) {
            b.addTriangle(bottom(i, j), bottom(i + 1, j + 1), bottom(i + 1, j));
            b.addTriangle(bottom(i, j), bottom(i, j + 1), bottom(i + 1, j + 1));
        }
    ModelFile m = b.build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.z == 0.0; }));
    m.addNodeGroup(2, m.nodesWhere([](const Vec3d& p) { return p.x == 0.0 && p.y == 0.0 && p.z == 0.0; }));
    m.addNodeGroup(3, m.nodesWhere([](const Vec3d& p) { return p.x == 1.0 && p.y == 0.0 && p.z == 0.0; }));
    m.addFaceGroup(4, m.facesWhere([](const Vec3d& p) { return p.z == 0.5; }));
    m.loads = {FixedConstraint(1, 1, 0x4), FixedConstraint(2, 2, 0x3), FixedConstraint(3, 3, 0x2),
               PressureLoad(4, 4, SKIN_BLOCK_PRESSURE)};
    return m;
}

// Every entity's translation, the 3-dof entities first.
std::vector<Vec3d> Translations(const ResultsFile& f)
{
    std::vector<Vec3d> u;
    for (const std::vector<EntityResult>* list : {&f.entities3, &f.entities6})
        for (const EntityResult& e : *list)
            u.push_back(Vec3d{e.displacement[0], e.displacement[1], e.displacement[2]});
    return u;
}

struct SkinIncrementCase {
    const char* name;
    std::vector<std::string> level;     // the options of both runs
    std::vector<std::string> increments; // the options only the increments take
};

class SkinnedBlockIncrements : public ::testing::TestWithParam<SkinIncrementCase> {};

// The skin's membrane has a drilling mode (equal turns about the normal, no translation)
// that no solid holds: unless the shells tie it to their membrane's turn, the tangent's coarse
// factor fails there as the mesh moves (fatal 43) or divides by a rounding error. The increments reach the linear answer to
// the size of the geometric effects of a strain of 5e-6, at both levels and with either
// coarse factor.
TEST_P(SkinnedBlockIncrements, GiveTheLinearSolution)
{
    const SkinIncrementCase& c = GetParam();
    const ModelFile m = BottomSkinnedBlock();
    std::vector<std::string> stepped = c.level;
    stepped.insert(stepped.end(), c.increments.begin(), c.increments.end());
    const SolvedRun linear = Solve(m, c.level);
    const SolvedRun increments = Solve(m, stepped);
    ASSERT_TRUE(linear.results.ok && increments.results.ok) << increments.child.output;
    const std::vector<Vec3d> a = Translations(linear.results), b = Translations(increments.results);
    ASSERT_EQ(a.size(), b.size());
    const DisplacementDifference d = CompareDisplacements(a, b);
    EXPECT_GT(d.largest_z, 0.0);
    EXPECT_LT(d.difference, 5e-5 * d.largest_z) << increments.child.output;
}

INSTANTIATE_TEST_SUITE_P(
    MixedModels, SkinnedBlockIncrements,
    ::testing::Values(SkinIncrementCase{"TwoIncrementsAtP1", {"/p:1", "/epsCG:1e-10"}, {"/nloadsteps:2", "/epsNL:1e-6"}},
                      SkinIncrementCase{"LargeDeformationAtP2", {"/p:2", "/epsCG:1e-10"}, {"/lgdeform", "/epsNL:1e-6"}},
                      SkinIncrementCase{"InternalCoarseFactorAtP2",
                                        {"/p:2", "/epsCG:1e-10", "/solver:1"},
                                        {"/nloadsteps:2", "/epsNL:1e-6"}}),
    [](const ::testing::TestParamInfo<SkinIncrementCase>& i) { return i.param.name; });

} // namespace
