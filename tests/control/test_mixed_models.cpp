#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"

namespace {

constexpr double MIXED_YOUNG = 2.0e11, MIXED_POISSON = 0.3, MIXED_FORCE = 1.0e3;
const Vec3d MIXED_HALF = {1.0, 0.2, 0.2}; // each half of the beam

// Clamped at x = 0 (label 1), a total force in -z on the shell's end x = 2 size.x (label 2).
void ClampAndLoadBeam(ModelFile& m)
{
    m.materials = {IsotropicMaterial(1, MIXED_YOUNG, MIXED_POISSON, 7850.0, 2.5e8)};
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    const double end = 2.0 * MIXED_HALF.x;
    m.addNodeGroup(2, m.nodesWhere([end](const Vec3d& p) { return p.x == end; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 0.0, -MIXED_FORCE}, true)};
}

void ExpectSupportHoldsTheLoad(const ResultsFile& f)
{
    ASSERT_EQ(f.constraints.size(), 1u);
    const ReactionRecord& r = f.constraints[0];
    EXPECT_NEAR(r.force[0], 0.0, 1e-4 * MIXED_FORCE);
    EXPECT_NEAR(r.force[1], 0.0, 1e-4 * MIXED_FORCE);
    EXPECT_NEAR(r.force[2], MIXED_FORCE, 1e-4 * MIXED_FORCE);
    // The clamp's moment is that of the load at the tip, 2 size.x away.
    EXPECT_NEAR(std::fabs(r.moment[1]), 2.0 * MIXED_HALF.x * MIXED_FORCE, 1e-4 * MIXED_FORCE);
}

// The shell half alone, its nodes at x = size.x (labels 1 and 3, at y = 0 and y = size.y)
// moved by the given six displacements, loaded as in the mixed model.
ModelFile ShellHalfMovedAtTheJoint(const std::array<double, 6>& atY0, const std::array<double, 6>& atY1)
{
    ModelBuilder b;
    AddPlateMesh(b, 4, 1, {MIXED_HALF.x, 0.0, MIXED_HALF.z / 2}, MIXED_HALF.x, MIXED_HALF.y);
    ModelFile m = b.build();
    for (ModelThickness& t : m.thicknesses)
        t.thickness = MIXED_HALF.z;
    m.materials = {IsotropicMaterial(1, MIXED_YOUNG, MIXED_POISSON, 7850.0, 2.5e8)};
    m.addNodeGroup(1, m.nodesWhere([](const Vec3d& p) { return p.x == MIXED_HALF.x && p.y == 0.0; }));
    m.addNodeGroup(3, m.nodesWhere([](const Vec3d& p) { return p.x == MIXED_HALF.x && p.y == MIXED_HALF.y; }));
    const double end = 2.0 * MIXED_HALF.x;
    m.addNodeGroup(2, m.nodesWhere([end](const Vec3d& p) { return p.x == end; }));
    m.loads = {FixedConstraint(1, 1, 0x3f, atY0), FixedConstraint(3, 3, 0x3f, atY1),
               ForceLoad(2, 2, {0.0, 0.0, -MIXED_FORCE}, true)};
    return m;
}

class MixedModelLevels : public ::testing::TestWithParam<int32_t> {};

// The shell half is held by the solid half through translations and rotations tied to the
// solid's: its joint turns with the solid (a hinge would leave it free to turn), beyond the
// joint it bends exactly as the strip alone moved by the joint's motion, the clamp of the
// solid holds the load and its moment, and the results file carries both kinds of entity.
// On linear tetrahedra the joint turns with the solid's end section; from p2 on the rotation
// at the joint node also holds the local turn that the shell's moment gives the solid there.
TEST_P(MixedModelLevels, ShellContinuingASolidBeamTurnsWithTheSolid)
{
    const int32_t level = GetParam();
    int32_t solidNodes = 0;
    ModelFile m = SolidBeamContinuedByShell(4, MIXED_HALF, &solidNodes);
    ClampAndLoadBeam(m);
    const SolvedRun run = Solve(m, {"/p:" + std::to_string(level), "/omp:2", "/epsCG:1e-10"});
    ASSERT_TRUE(run.results.ok) << run.child.output;
    EXPECT_NE(run.child.output.find("Number of constrained variables = 4"), std::string::npos) << run.child.output;
    const ResultsFile& f = run.results;
    ASSERT_EQ(f.entities6.size(), static_cast<size_t>(f.num6Dnodes + f.num6Dedges));
    ASSERT_EQ(f.num6Dnodes, static_cast<int32_t>(m.nodes.size()) - solidNodes);
    ASSERT_EQ(f.num3Dnodes, solidNodes);

    // The joint turns with the solid's end section: about y by (u_x(top) - u_x(bottom)) / h.
    double bottom = 0.0, top = 0.0;
    for (int32_t i = 0; i < solidNodes; ++i)
        if (m.nodes[i].xyz.x == MIXED_HALF.x && m.nodes[i].xyz.z != MIXED_HALF.z / 2)
            (m.nodes[i].xyz.z == 0.0 ? bottom : top) += 0.5 * f.entities3.at(i).displacement[0];
    const double section = (top - bottom) / MIXED_HALF.z;
    std::array<double, 6> joint[2];
    std::vector<std::pair<size_t, double>> tip; // shell entity, its deflection
    for (size_t i = static_cast<size_t>(solidNodes); i < m.nodes.size(); ++i) {
        const EntityResult& e = f.entities6.at(i - static_cast<size_t>(solidNodes));
        if (m.nodes[i].xyz.x == MIXED_HALF.x) {
            std::copy(e.displacement.begin(), e.displacement.end(), joint[m.nodes[i].xyz.y == 0.0 ? 0 : 1].begin());
            EXPECT_GT(section, 0.0);
            if (level == 1) {
                EXPECT_NEAR(e.displacement[4], section, 0.05 * section);
            }
        } else if (m.nodes[i].xyz.x == 2.0 * MIXED_HALF.x) {
            tip.push_back({i - static_cast<size_t>(solidNodes), e.displacement[2]});
        }
    }
    // Beyond the joint the shell bends as the strip alone moved by the joint's motion.
    const SolvedRun alone = Solve(ShellHalfMovedAtTheJoint(joint[0], joint[1]), {"/omp:2", "/epsCG:1e-10"});
    ASSERT_TRUE(alone.results.ok) << alone.child.output;
    ASSERT_EQ(tip.size(), 2u);
    for (const auto& [entity, w] : tip)
        EXPECT_NEAR(alone.results.entities6.at(entity).displacement[2], w, 1e-5 * std::fabs(w));
    ExpectSupportHoldsTheLoad(f);
}

// The beam the other way round: clamped at the shell's end (translations and rotations),
// loaded on the solid's free end. The clamp's moment is held by the shell nodes' rotations
// alone, its nodes lying on one line across the load.
TEST_P(MixedModelLevels, ShellClampHoldsTheMomentOfTheSolidsLoad)
{
    ModelFile m = SolidBeamContinuedByShell(4, MIXED_HALF, nullptr);
    m.materials = {IsotropicMaterial(1, MIXED_YOUNG, MIXED_POISSON, 7850.0, 2.5e8)};
    const double end = 2.0 * MIXED_HALF.x;
    m.addNodeGroup(1, m.nodesWhere([end](const Vec3d& q) { return q.x == end; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& q) { return q.x == 0.0; }));
    m.loads = {FixedConstraint(1, 1, 0x3f), ForceLoad(2, 2, {0.0, 0.0, -MIXED_FORCE}, true)};
    const SolvedRun run = Solve(m, {"/p:" + std::to_string(GetParam()), "/omp:2", "/epsCG:1e-10"});
    ASSERT_TRUE(run.results.ok) << run.child.output;
    ExpectSupportHoldsTheLoad(run.results);
}

INSTANTIATE_TEST_SUITE_P(Levels, MixedModelLevels, ::testing::Values(1, 2));

// The largest difference of the translations and of the rotations of two runs' entities
// (both kinds), each over the largest value of the first run.
struct FieldGap {
    double translation = 0.0, rotation = 0.0;
    double largest_translation = 0.0, largest_rotation = 0.0;
};

FieldGap CompareFields(const ResultsFile& a, const ResultsFile& b)
{
    FieldGap g;
    double dt = 0.0, dr = 0.0;
    auto visit = [&](const std::vector<EntityResult>& x, const std::vector<EntityResult>& y, int components) {
        for (size_t i = 0; i < x.size() && i < y.size(); ++i)
            for (int c = 0; c < components; ++c) {
                const double d = std::fabs(x[i].displacement[c] - y[i].displacement[c]);
                const double v = std::fabs(x[i].displacement[c]);
                if (c < 3) {
                    dt = std::max(dt, d);
                    g.largest_translation = std::max(g.largest_translation, v);
                } else {
                    dr = std::max(dr, d);
                    g.largest_rotation = std::max(g.largest_rotation, v);
                }
            }
    };
    visit(a.entities3, b.entities3, 3);
    visit(a.entities6, b.entities6, 6);
    g.translation = g.largest_translation > 0.0 ? dt / g.largest_translation : 0.0;
    g.rotation = g.largest_rotation > 0.0 ? dr / g.largest_rotation : 0.0;
    return g;
}

struct MixedIncrementCase {
    const char* name;
    int32_t p;
    bool prescribed; // the shell's end is moved and turned instead of loaded
};

class MixedIncrements : public ::testing::TestWithParam<MixedIncrementCase> {};

// The solid beam continued by a shell strip in two load increments under a load whose
// deflection is 5e-5 of the beam's length: the geometric terms are of that order squared, so
// the increments reach the linear run's field, the shells' rotations to the nonlinear
// tolerance, and the clamp of the solid holds the load (or the reaction of the prescribed
// motion) as in the linear run. The linear run's inner iteration stops at epsCG^0.6: its
// tolerance is set tight enough for the comparison. The shells' internal forces come from their
// accumulated states and their rotation rows take part in the residual and the prescribed
// motion: without them the shell half would not be in balance and the run would not stop.
TEST_P(MixedIncrements, ReachTheLinearSolution)
{
    const MixedIncrementCase& c = GetParam();
    ModelFile m = SolidBeamContinuedByShell(4, MIXED_HALF, nullptr);
    ClampAndLoadBeam(m);
    if (c.prescribed) {
        // The end of the linear run's load, held at its deflection and turn.
        m.loads = {m.loads[0], FixedConstraint(2, 2, 0x14, {0.0, 0.0, -1.0e-4, 0.0, 7.0e-5, 0.0})};
    }
    const std::vector<std::string> options = {"/p:" + std::to_string(c.p), "/omp:2", "/epsCG:1e-14", "/epsX:1e-14"};
    const LinearAndIncrementsRuns runs = SolveLinearlyAndInIncrements(m, options);
    const SolvedRun& linear = runs.linear;
    const SolvedRun& increments = runs.increments;
    ASSERT_TRUE(linear.results.ok && increments.results.ok) << increments.child.output;
    const std::string& out = increments.child.output;
    ASSERT_EQ(increments.results.entities6.size(), linear.results.entities6.size());

    const FieldGap g = CompareFields(linear.results, increments.results);
    // Linear tetrahedra are stiff in bending: the p1 beam deflects a third less.
    EXPECT_GT(g.largest_translation, 3e-5);
    EXPECT_GT(g.largest_rotation, 3e-5);
    EXPECT_LT(g.rotation, 1e-5) << out;
    // The translations differ by the beam's pull-in, the integral of half the slope squared
    // along it, which the linear theory leaves out: at most the length times the turn squared.
    const double length = 2.0 * MIXED_HALF.x;
    EXPECT_LT(g.translation * g.largest_translation, length * g.largest_rotation * g.largest_rotation) << out;
    ASSERT_EQ(increments.results.constraints.size(), linear.results.constraints.size());
    for (size_t k = 0; k < linear.results.constraints.size(); ++k)
        for (int d = 0; d < 3; ++d) {
            const ReactionRecord &a = linear.results.constraints[k], &b = increments.results.constraints[k];
            EXPECT_NEAR(b.force[d], a.force[d], 1e-3 * MIXED_FORCE) << k << " " << d;
            EXPECT_NEAR(b.moment[d], a.moment[d], 1e-3 * MIXED_FORCE) << k << " " << d;
        }
    if (!c.prescribed)
        ExpectSupportHoldsTheLoad(increments.results);
}

INSTANTIATE_TEST_SUITE_P(LoadIncrements, MixedIncrements,
                         ::testing::Values(MixedIncrementCase{"LoadAtP1", 1, false},
                                           MixedIncrementCase{"LoadAtP2", 2, false},
                                           MixedIncrementCase{"MotionAtP1", 1, true},
                                           MixedIncrementCase{"MotionAtP2", 2, true}),
                         [](const ::testing::TestParamInfo<MixedIncrementCase>& i) { return i.param.name; });

// A variable-load run of the mixed beam goes through its levels and writes a results file of
// no load step (the count 0 and no observables row), as a run of solids alone does.
TEST(MixedModels, VariableLoadRunCompletes)
{
    ModelFile m = SolidBeamContinuedByShell(4, MIXED_HALF, nullptr);
    ClampAndLoadBeam(m);
    m.tagged.push_back(VariableLoadRecord({1.0, 0.0, 0.0, 0.0}));
    ScratchDir dir;
    m.write(dir.file("m.msh"));
    const ChildResult child = RunKorvath({"/in:m.msh", "/p:2", "/omp:2"}, dir.path());
    ASSERT_EQ(child.status, 0) << child.output;
    ResultsLayout layout;
    layout.step_count = 0;
    const ResultsFile f = ReadResultsFile(dir.file("m.out"), layout);
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(f.num6Dnodes, 10);
    EXPECT_TRUE(f.observables.empty());
}

constexpr double PLATE_THICKNESS = 0.05, PLATE_FORCE = 10.0, BLOCK_TOP = 0.5;

// A plate of 4 x 2 rectangles over [0, 2] x [0, 1] at z = BLOCK_TOP of the given material,
// loaded in -z along its edge x = 2 (label 2).
void LoadPlateEdge(ModelFile& m)
{
    for (ModelThickness& t : m.thicknesses)
        t.thickness = PLATE_THICKNESS;
    m.addNodeGroup(2, m.nodesWhere([](const Vec3d& q) { return q.x == 2.0; }));
}

// The plate alone, clamped (translations and rotations) where it would lie on the block.
ModelFile PlateClampedOverTheBlock()
{
    ModelBuilder b;
    AddPlateMesh(b, 4, 2, {0.0, 0.0, BLOCK_TOP}, 2.0, 1.0);
    ModelFile m = b.build();
    LoadPlateEdge(m);
    m.materials = {IsotropicMaterial(1, MIXED_YOUNG, MIXED_POISSON, 7850.0, 2.5e8)};
    m.addNodeGroup(1, m.nodesWhere([](const Vec3d& q) { return q.x <= 1.0; }));
    m.loads = {FixedConstraint(1, 1, 0x3f), ForceLoad(2, 2, {0.0, 0.0, -PLATE_FORCE}, true)};
    return m;
}

// The same plate bonded node for node onto the top of a block [0, 1]^2 x [0, BLOCK_TOP] whose
// Young's modulus is `stiffer` times the plate's, the block standing on its fixed base.
ModelFile PlateBondedOntoABlock(double stiffer)
{
    ModelBuilder b;
    AddBoxMesh(b, 2, 2, 1, {0.0, 0.0, 0.0}, {1.0, 1.0, BLOCK_TOP});
    const int32_t block_nodes = b.nodeCount();
    AddPlateMesh(b, 4, 2, {0.0, 0.0, BLOCK_TOP}, 2.0, 1.0);
    ModelFile m = b.build();
    BondCoincidentInterface(m, block_nodes, BLOCK_TOP);
    LoadPlateEdge(m);
    const int32_t solids = static_cast<int32_t>(m.solids.size());
    m.material_ranges = {{1, 1, solids}, {2, solids + 1, solids + static_cast<int32_t>(m.shells.size())}};
    m.materials = {IsotropicMaterial(1, stiffer * MIXED_YOUNG, MIXED_POISSON, 7850.0, 2.5e8),
                   IsotropicMaterial(2, MIXED_YOUNG, MIXED_POISSON, 7850.0, 2.5e8)};
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& q) { return q.z == 0.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 0.0, -PLATE_FORCE}, true)};
    return m;
}

// The deflections of the plate's loaded edge, in node order.
std::vector<double> EdgeDeflections(const ModelFile& m, const ResultsFile& f)
{
    std::vector<double> w;
    const int32_t first = static_cast<int32_t>(m.nodes.size()) - f.num6Dnodes;
    for (int32_t i = first; i < static_cast<int32_t>(m.nodes.size()); ++i)
        if (m.nodes[i].xyz.x == 2.0)
            w.push_back(f.entities6.at(static_cast<size_t>(i - first)).displacement[2]);
    return w;
}

// Bonded onto a block, the plate's part beyond the block bends as a plate clamped along the
// block's edge: its rotations follow the block's, which hardly turns when it is stiff. The gap
// to the plate alone shrinks with the block's compliance, and the block's base holds the load
// that the plate passes on through its translations and rotations.
TEST(MixedModels, PlateBondedOntoAStiffBlockBendsAsThePlateClampedThere)
{
    const ModelFile alone = PlateClampedOverTheBlock();
    const SolvedRun reference = Solve(alone, {"/omp:2", "/epsCG:1e-10"});
    ASSERT_TRUE(reference.results.ok) << reference.child.output;
    const std::vector<double> expected = EdgeDeflections(alone, reference.results);
    ASSERT_EQ(expected.size(), 3u);

    double gap[2] = {0.0, 0.0};
    const double stiffer[2] = {1.0e2, 1.0e4};
    for (int k = 0; k < 2; ++k) {
        const ModelFile m = PlateBondedOntoABlock(stiffer[k]);
        // The iteration stops on small steps once the plate's deflection has settled, long
        // before the stiff block's own balance, which its base's reaction needs.
        const SolvedRun run = Solve(m, {"/p:2", "/omp:2", "/epsCG:1e-10", "/epsX:1e-14"});
        ASSERT_TRUE(run.results.ok) << run.child.output;
        const std::vector<double> w = EdgeDeflections(m, run.results);
        ASSERT_EQ(w.size(), expected.size());
        // The block's base holds the load.
        ASSERT_EQ(run.results.constraints.size(), 1u);
        EXPECT_NEAR(run.results.constraints[0].force[2], PLATE_FORCE, 1e-4 * PLATE_FORCE);
        for (size_t i = 0; i < w.size(); ++i) {
            EXPECT_LT(w[i], 0.0);
            gap[k] = std::max(gap[k], std::fabs(w[i] - expected[i]) / std::fabs(expected[i]));
        }
    }
    EXPECT_LT(gap[1], 1e-6);
    EXPECT_LT(gap[1], 0.1 * gap[0]);
}

class PlateOnBlockIncrements : public ::testing::TestWithParam<int32_t> {};

// The plate bonded onto a block through node and edge contacts (the solid rotation equations
// tie the plate's rotations to the block's) in two load increments: its loaded edge ends
// where the linear run's does and the block's base holds the load. The deflection is 1.6e-6
// of the overhang, so the geometric terms lie far below the nonlinear tolerance.
TEST_P(PlateOnBlockIncrements, EndAsTheLinearRun)
{
    const ModelFile m = PlateBondedOntoABlock(1.0e2);
    const std::vector<std::string> options = {"/p:" + std::to_string(GetParam()), "/omp:2", "/epsCG:1e-14",
                                              "/epsX:1e-14"};
    const LinearAndIncrementsRuns runs = SolveLinearlyAndInIncrements(m, options);
    const SolvedRun& linear = runs.linear;
    const SolvedRun& increments = runs.increments;
    ASSERT_TRUE(linear.results.ok && increments.results.ok) << increments.child.output;
    const std::vector<double> expected = EdgeDeflections(m, linear.results), w = EdgeDeflections(m, increments.results);
    ASSERT_EQ(w.size(), 3u);
    ASSERT_EQ(expected.size(), w.size());
    for (size_t i = 0; i < w.size(); ++i) {
        EXPECT_LT(expected[i], 0.0);
        EXPECT_NEAR(w[i], expected[i], 1e-5 * std::fabs(expected[i])) << i << increments.child.output;
    }
    ASSERT_EQ(increments.results.constraints.size(), 1u);
    EXPECT_NEAR(increments.results.constraints[0].force[2], PLATE_FORCE, 1e-4 * PLATE_FORCE);
}

INSTANTIATE_TEST_SUITE_P(Levels, PlateOnBlockIncrements, ::testing::Values(1, 2));

} // namespace
