#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"
#include "tests/support/test_math.h"

namespace {

constexpr double PRESSURE = 1000.0;
constexpr double SIDE = 1.0;

double PlateRigidity()
{
    const double t = DEFAULT_SHELL_THICKNESS;
    return YOUNG * t * t * t / (12.0 * (1.0 - POISSON * POISSON));
}

// The unit square plate of n x n cells under a uniform pressure, its edge (label 1) held
// in the translations (simply supported, rotations free) or in all six dofs (clamped).
ModelFile SquarePlate(int32_t n, bool clamped)
{
    ModelFile m = PlateMesh(n, n, SIDE, SIDE).build();
    m.materials = {IsotropicMaterial(1, YOUNG, POISSON, 7850.0, 2.5e8)};
    std::vector<int32_t> edge, faces;
    for (int32_t i = 0; i < static_cast<int32_t>(m.nodes.size()); ++i) {
        const Vec3d& x = m.nodes[i].xyz;
        if (x.x == 0.0 || x.y == 0.0 || x.x == SIDE || x.y == SIDE)
            edge.push_back(i);
    }
    for (int32_t f = 0; f < static_cast<int32_t>(m.faces.size()); ++f)
        faces.push_back(f);
    m.addNodeGroup(1, edge);
    m.addFaceGroup(2, faces);
    m.loads = {FixedConstraint(1, 1, clamped ? 0x3f : 0x7), PressureLoad(2, 2, PRESSURE)};
    m.tagged.push_back(AdaptivityRecord(0x3f08, 1.0, {}, {}, {}, {}));
    return m;
}

ResultsFile Solve(const ModelFile& m, const ScratchDir& dir, std::string* output)
{
    m.write(dir.file("m.msh"));
    const ChildResult r = RunKorvath({"/in:m.msh"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\nProblem solved. Elapsed system time: "), std::string::npos) << r.output;
    *output = r.output;
    return ReadResultsFile(dir.file("m.out"));
}

struct PlateCase {
    const char* name;
    bool clamped;
    double kirchhoff; // centre deflection over q a^4 / D
};

class SquarePlateTest : public ::testing::TestWithParam<PlateCase> {};

// The centre deflection approaches Kirchhoff's value as the mesh is refined and lies within
// 2 % of it on 16 x 16 cells. The simply supported plate holds only translations, on every
// edge: each corner cell ties its drilling rotation to its membrane's turn, which holds the
// flat plate's equal drilling turns (once left to the solver's soft spring).
TEST_P(SquarePlateTest, CentreDeflectionConvergesToKirchhoff)
{
    const PlateCase& c = GetParam();
    const double scale = PRESSURE * SIDE * SIDE * SIDE * SIDE / PlateRigidity();
    double previous_error = 1.0;
    for (int32_t n : {8, 16}) {
        ScratchDir dir;
        const ModelFile m = SquarePlate(n, c.clamped);
        std::string output;
        const ResultsFile f = Solve(m, dir, &output);

        ASSERT_TRUE(f.ok) << f.error;
        ASSERT_EQ(f.entities6.size(), m.nodes.size() + m.edges.size());
        const int32_t centre = n / 2 + (n + 1) * (n / 2);
        const EntityResult& r = f.entities6[centre];
        const double w = std::fabs(r.displacement[2]) / scale;
        const double error = std::fabs(w - c.kirchhoff) / c.kirchhoff;
        EXPECT_LT(error, previous_error) << n << " x " << n << ": " << w;
        previous_error = error;
        // Both supports hold the flat plate's drilling turns: no soft spring.
        EXPECT_EQ(output.find("Adding soft spring"), std::string::npos) << output;
        if (n == 16) {
            EXPECT_LT(error, 0.02) << w;
            // Bending alone at the centre: the two surfaces carry opposite stresses.
            for (int32_t k = 0; k < 6; ++k)
                EXPECT_NEAR(r.stress[k], -r.stress2[k], 1e-3 * std::fabs(r.stress[0])) << k;
            // The supports carry the whole pressure.
            ASSERT_EQ(f.constraints.size(), 1u);
            EXPECT_NEAR(std::fabs(f.constraints[0].force[2]), PRESSURE * SIDE * SIDE, 1e-4 * PRESSURE);
            // One row of observables: the largest deflection, the surface von Mises stresses.
            ASSERT_EQ(f.observables.size(), 1u);
            EXPECT_NEAR(f.observables[0][3], w * scale, 1e-3 * w * scale);
            EXPECT_GT(f.observables[0][8], 0.0);
            EXPECT_NEAR(f.observables[0][8], f.observables[0][11], 1e-3 * f.observables[0][8]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Supports, SquarePlateTest,
                         ::testing::Values(PlateCase{"SimplySupported", false, 0.00406235},
                                           PlateCase{"Clamped", true, 0.00126532}),
                         [](const ::testing::TestParamInfo<PlateCase>& i) { return i.param.name; });

// A shell on a solid's face, sharing its nodes (6-dof vertices and an edge of the solid that
// the shell covers), runs in load increments: under a small load on the free vertex it ends
// where the linear run does.
// A plate of shells alone held in its translations on two opposite edges only: no corner lies
// between two held edges, so nothing holds the flat plate's equal drilling turns but the soft
// spring. That turn carries no load and is no mechanism: the run solves (the rotations of a
// model of shells alone are not judged for one).
TEST(ShellRuns, PlateOnTwoPinnedEdgesIsNoMechanism)
{
    ModelFile m = SquarePlate(8, false);
    std::vector<int32_t> edges;
    for (int32_t i = 0; i < static_cast<int32_t>(m.nodes.size()); ++i)
        if (m.nodes[i].xyz.x == 0.0 || m.nodes[i].xyz.x == SIDE)
            edges.push_back(i);
    m.node_groups.clear();
    m.addNodeGroup(1, edges);
    ScratchDir dir;
    std::string output;
    const ResultsFile f = Solve(m, dir, &output);
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(output.find("mechanism"), std::string::npos) << output;
}

TEST(ShellRuns, ShellOnASolidsFaceRunsInIncrementsAsLinearly)
{
    ModelBuilder b = UnitTetrahedron();
    b.addTriangle(0, 2, 1);
    ModelFile m = b.build();
    m.addNodeGroup(1, {0, 1, 2});
    m.addNodeGroup(2, {3});
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {1.0e-3, 0.0, -2.0e-3}, true)};
    for (const char* level : {"/p:1", "/p:2"}) {
        const std::vector<std::string> options = {level, "/omp:1", "/epsCG:1e-14", "/epsX:1e-14"};
        const LinearAndIncrementsRuns runs = SolveLinearlyAndInIncrements(m, options);
        const SolvedRun& linear = runs.linear;
        const SolvedRun& increments = runs.increments;
        ASSERT_TRUE(linear.results.ok && increments.results.ok) << increments.child.output;
        ASSERT_EQ(increments.results.num6Dnodes, 3);
        const std::vector<Vec3d> a = EntityDisplacements(linear.results, 1), c = EntityDisplacements(increments.results, 1);
        ASSERT_EQ(a.size(), 1u);
        ASSERT_EQ(c.size(), 1u);
        const double size = std::sqrt(a[0].x * a[0].x + a[0].y * a[0].y + a[0].z * a[0].z);
        EXPECT_GT(size, 0.0);
        for (const auto& [x, y] : {std::pair{a[0].x, c[0].x}, {a[0].y, c[0].y}, {a[0].z, c[0].z}})
            EXPECT_NEAR(y, x, 1e-5 * size) << level << increments.child.output;
    }
}

} // namespace
