#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"

namespace {

constexpr double BAR_SIDE = 0.2, BAR_HALF = 1.0, BAR_FORCE = 1.0e5, BAR_YOUNG = 2.1e11, BAR_POISSON = 0.3;

struct FreeBar {
    ModelFile model;
    ModelBuilder mesh;
};

// A steel bar 0.2 x 0.2 x 2 m of two halves with nodes of their own, bonded node for node on
// z = 1, held by nothing and pulled apart by 100 kN on each end: uniform stress, which the
// elements hold exactly.
FreeBar BondedFreeBar()
{
    FreeBar bar;
    AddBoxMesh(bar.mesh, 1, 1, 2, {0.0, 0.0, 0.0}, {BAR_SIDE, BAR_SIDE, BAR_HALF});
    const int32_t lower = bar.mesh.nodeCount();
    AddBoxMesh(bar.mesh, 1, 1, 2, {0.0, 0.0, BAR_HALF}, {BAR_SIDE, BAR_SIDE, BAR_HALF});
    ModelFile& m = bar.model = bar.mesh.build();
    BondCoincidentInterface(m, lower, BAR_HALF);
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.z == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.z == 2 * BAR_HALF; }));
    m.loads = {ForceLoad(1, 1, {0.0, 0.0, -BAR_FORCE}, true), ForceLoad(2, 2, {0.0, 0.0, BAR_FORCE}, true)};
    return bar;
}

// Mean of the displacement component over the nodes where the test holds.
template <class Test>
double MeanOverNodes(const FreeBar& bar, const ResultsFile& f, int component, Test test)
{
    double sum = 0.0;
    int32_t count = 0;
    for (int32_t i = 0; i < bar.mesh.nodeCount(); ++i)
        if (test(bar.mesh.node(i))) {
            sum += f.entities3[i].displacement[component];
            ++count;
        }
    EXPECT_GT(count, 0);
    return sum / count;
}

class BondedFreeBarUnderRbm : public ::testing::TestWithParam<const char*> {};

// The rigid-mode pass solves the bar again without the diagonal shift that held it while
// the bonded contacts kept the modes from being projected out: the bar stretches and
// narrows as the exact solution (the shift made it 3.5e-4 too short at p1).
TEST_P(BondedFreeBarUnderRbm, StretchesAsTheExactSolution)
{
    const FreeBar bar = BondedFreeBar();
    const SolvedRun r = Solve(bar.model, {GetParam(), "/rbm"});
    ASSERT_TRUE(r.results.ok) << r.child.output;
    EXPECT_NE(r.child.output.find("Component 0, found 6 rigid body modes"), std::string::npos) << r.child.output;
    EXPECT_NE(r.child.output.find("norm (x) before solution = "), std::string::npos) << r.child.output;

    const double strain = BAR_FORCE / (BAR_SIDE * BAR_SIDE) / BAR_YOUNG;
    const double elongation = MeanOverNodes(bar, r.results, 2, [](const Vec3d& p) { return p.z == 2 * BAR_HALF; }) -
                              MeanOverNodes(bar, r.results, 2, [](const Vec3d& p) { return p.z == 0.0; });
    EXPECT_NEAR(elongation / (2 * BAR_HALF * strain), 1.0, 1e-4) << r.child.output;
    const double narrowing = MeanOverNodes(bar, r.results, 0, [](const Vec3d& p) { return p.x == BAR_SIDE; }) -
                             MeanOverNodes(bar, r.results, 0, [](const Vec3d& p) { return p.x == 0.0; });
    EXPECT_NEAR(narrowing / (-BAR_POISSON * BAR_SIDE * strain), 1.0, 1e-4) << r.child.output;
}

INSTANTIATE_TEST_SUITE_P(Levels, BondedFreeBarUnderRbm, ::testing::Values("/p:1", "/p:2"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string("p") + (info.param + 3);
                         });

} // namespace
