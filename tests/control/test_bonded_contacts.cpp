#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/cantilever_models.h"
#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"
#include "tests/support/test_math.h"

namespace {

constexpr double L = 2.0, T = 0.5, H = 0.5, FORCE = 1.0e5;

using Point = std::tuple<double, double, double>;
Point Key(const Vec3d& p) { return {p.x, p.y, p.z}; }

// Fixed on the lower half of x = 0, loaded on the upper half of x = L: in the cut model the
// whole load crosses the interface z = H / 2. With whole ends the beam is clamped over all of
// x = 0 and loaded over all of x = L: the interface carries the shear of bending, and the p2
// solution is close to converged on the coarse mesh (no corner where the clamp ends).
void Support(ModelFile& m, bool whole_ends = false)
{
    m.materials = {IsotropicMaterial(1, 2.0e11, 0.3, 7850.0, 2.5e8)};
    m.addFaceGroup(1, m.facesWhere([whole_ends](const Vec3d& p) { return p.x == 0.0 && (whole_ends || p.z <= H / 2); }));
    m.addFaceGroup(2, m.facesWhere([whole_ends](const Vec3d& p) { return p.x == L && (whole_ends || p.z >= H / 2); }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 0.0, -FORCE}, true)};
}

ModelFile OnePiece(bool whole_ends = false)
{
    ModelFile m = BoxMesh(4, 1, 2, {L, T, H}).build();
    Support(m, whole_ends);
    return m;
}

// The beam cut along its length at z = H / 2 into two parts with nodes of their own: the lower
// of 4 x 1 hexahedra, the upper of ux x uy; lower receives the lower part's node count.
ModelFile CutBeam(int32_t ux, int32_t uy, bool whole_ends, int32_t* lower)
{
    ModelBuilder b;
    AddBoxMesh(b, 4, 1, 1, {0.0, 0.0, 0.0}, {L, T, H / 2});
    *lower = b.nodeCount();
    AddBoxMesh(b, ux, uy, 1, {0.0, 0.0, H / 2}, {L, T, H / 2});
    ModelFile m = b.build();
    Support(m, whole_ends);
    return m;
}

// The cut of matching meshes, the upper part's interface nodes and edges bonded to the lower
// part's.
ModelFile CutAndBonded()
{
    int32_t lower = 0;
    ModelFile m = CutBeam(4, 1, false, &lower);
    BondCoincidentInterface(m, lower, H / 2);
    return m;
}

// The cut with meshes of their own, the upper part of 3 x 2 hexahedra, joined by one bonded
// pair between their faces on the interface; whole ends.
ModelFile CutWithPair()
{
    int32_t lower = 0;
    ModelFile m = CutBeam(3, 2, true, &lower);
    ModelContactPair pair;
    for (int32_t f : m.facesWhere([](const Vec3d& p) { return p.z == H / 2; }))
        pair.faces[m.edges[std::abs(m.faces[f].edges[0]) - 1].first - 1 < lower ? 0 : 1].push_back(f);
    AddContactPair(m, pair);
    return m;
}

// Mean z displacement of the points at x = L (a point held by both parts counts once).
double Tip(const ModelFile& m, const ResultsFile& f)
{
    std::map<Point, double> tip;
    for (size_t i = 0; i < m.nodes.size(); ++i)
        if (m.nodes[i].xyz.x == L)
            tip[Key(m.nodes[i].xyz)] = f.entities3[i].displacement[2];
    double sum = 0.0;
    for (const auto& [point, w] : tip)
        sum += w;
    return sum / static_cast<double>(tip.size());
}

// The reaction of the fixed group balances the load.
void ExpectBalanced(const ResultsFile& f)
{
    ASSERT_EQ(f.constraints.size(), 1u);
    EXPECT_NEAR(f.constraints[0].force[0], 0.0, 1e-4 * FORCE);
    EXPECT_NEAR(f.constraints[0].force[1], 0.0, 1e-4 * FORCE);
    EXPECT_NEAR(f.constraints[0].force[2], FORCE, 1e-4 * FORCE);
}

class BondedCantilever : public ::testing::TestWithParam<std::vector<std::string>> {};

// Conforming node and edge contacts tie the cut exactly: the tip deflection is the one-piece
// beam's, and the load reaches the support through the interface.
TEST_P(BondedCantilever, DeflectsAsTheOnePieceBeam)
{
    const std::vector<std::string>& options = GetParam();
    const ModelFile whole = OnePiece(), cut = CutAndBonded();
    const SolvedRun one = Solve(whole, options);
    const SolvedRun two = Solve(cut, options);
    ASSERT_TRUE(one.results.ok && two.results.ok) << two.child.output;
    EXPECT_NE(two.child.output.find("Number of constrained variables = "), std::string::npos) << two.child.output;
    const double expected = Tip(whole, one.results);
    EXPECT_LT(expected, 0.0);
    EXPECT_NEAR(Tip(cut, two.results), expected, 1e-6 * std::fabs(expected)) << two.child.output;
    ExpectBalanced(one.results);
    ExpectBalanced(two.results);
}

// The refined level is solved iteratively: tight tolerances leave the discretisation alone
// to compare.
INSTANTIATE_TEST_SUITE_P(Levels, BondedCantilever,
                         ::testing::Values(std::vector<std::string>{"/p:1"},
                                           std::vector<std::string>{"/p:2", "/epsCG:1e-10", "/epsX:1e-10"}));

// Non-matching meshes tied by one bonded pair: the pair interpolates the coarser side, so
// the tip deflection comes close to the one-piece beam's rather than equal to it (the cut
// mesh is another discretisation). The slaves on the clamp keep their contact equations
// beside their fixes (no replacement by springs).
TEST(BondedPairCantilever, DeflectsAsTheOnePieceBeam)
{
    const std::vector<std::string> options = {"/p:2", "/epsCG:1e-10", "/epsX:1e-10", "/replSpring:-1"};
    const ModelFile whole = OnePiece(true), cut = CutWithPair();
    const SolvedRun one = Solve(whole, options);
    const SolvedRun two = Solve(cut, options);
    ASSERT_TRUE(one.results.ok && two.results.ok) << two.child.output;
    EXPECT_NE(two.child.output.find("Number of supercomponents: 1"), std::string::npos) << two.child.output;
    const double expected = Tip(whole, one.results);
    EXPECT_NEAR(Tip(cut, two.results), expected, 1e-2 * std::fabs(expected)) << two.child.output;
    ExpectBalanced(two.results);
}

// The residual of the last iteration printed ("errorR = " of the last "Nonlinear iteration").
double LastResidual(const std::string& out)
{
    const size_t at = out.rfind("errorR = ");
    return at == std::string::npos ? -1.0 : std::atof(out.c_str() + at + 9);
}

// The group at x = L moved down by DELTA instead of loaded: the upper part's interface nodes
// there are fixed contact slaves, whose constraint equations carry the motion.
constexpr double DELTA = 1.0e-5;

void MoveInsteadOfLoad(ModelFile& m)
{
    m.loads[1] = FixedConstraint(2, 2, 0x4, {0.0, 0.0, -DELTA, 0.0, 0.0, 0.0});
}

class BondedCantileverInIncrements : public ::testing::TestWithParam<bool> {};

// In load increments the bonded cut beam follows the one-piece beam: the contacts are set up
// on the moved mesh, and the residual on the independent unknowns vanishes as the one-piece
// residual does (the interface forces of the two parts cancel through Ct). Moved instead of
// loaded, the fixed slaves reach the motion once, not once more with every correction.
TEST_P(BondedCantileverInIncrements, FollowsTheOnePieceBeam)
{
    const bool moved = GetParam();
    const std::vector<std::string> options = {"/p:2", "/epsCG:1e-10", "/epsX:1e-10", "/nloadsteps:2", "/epsNL:1e-6"};
    ModelFile whole = OnePiece(), cut = CutAndBonded();
    if (moved) {
        MoveInsteadOfLoad(whole);
        MoveInsteadOfLoad(cut);
    }
    const SolvedRun one = Solve(whole, options);
    const SolvedRun two = Solve(cut, options);
    ASSERT_TRUE(one.results.ok && two.results.ok) << two.child.output;
    const std::string& out = two.child.output;
    EXPECT_NE(out.find("Load increment 2\n"), std::string::npos) << out;
    const double expected = Tip(whole, one.results);
    EXPECT_LT(expected, 0.0);
    EXPECT_NEAR(Tip(cut, two.results), expected, 1e-5 * std::fabs(expected)) << out;
    EXPECT_GE(LastResidual(out), 0.0);
    EXPECT_LT(LastResidual(out), 1e-5) << out;
    // C is built for the first solve and then once for every state the increments evaluate.
    EXPECT_EQ(CountOccurrences(out, "Started BuildConstraintsMatrix\n"), CountOccurrences(out, "Nonlinear iteration ") + 1)
        << out;
    if (!moved) {
        ExpectBalanced(two.results);
        return;
    }
    // The clamp holds what the moved end needs, in both beams alike.
    ASSERT_EQ(one.results.constraints.size(), 2u);
    ASSERT_EQ(two.results.constraints.size(), 2u);
    const double held = one.results.constraints[0].force[2];
    EXPECT_GT(std::fabs(held), 0.0);
    EXPECT_NEAR(two.results.constraints[0].force[2], held, 1e-4 * std::fabs(held)) << out;
}

INSTANTIATE_TEST_SUITE_P(Ends, BondedCantileverInIncrements, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Moved" : "Loaded"; });

// The nodes a shell face holds: the 6-dof entities, which the results list apart.
std::vector<bool> SkinNodes(const ModelFile& m)
{
    std::vector<bool> on(m.nodes.size(), false);
    for (const ModelShell& s : m.shells)
        for (int32_t e : m.faces[std::abs(s.face) - 1].edges) {
            const ModelEdge& edge = m.edges[std::abs(e) - 1];
            on[edge.first - 1] = on[edge.second - 1] = true;
        }
    return on;
}

// Mean displacement along axis of the tip's nodes (skinned ones included).
double TipAlong(int axis, const ModelFile& m, const ResultsFile& f)
{
    const std::vector<bool> skin = SkinNodes(m);
    size_t position[2] = {0, 0};
    double sum = 0.0;
    int32_t count = 0;
    for (size_t i = 0; i < m.nodes.size(); ++i) {
        const size_t at = position[skin[i]]++;
        if (m.nodes[i].xyz.z != CANTILEVER_LENGTH)
            continue;
        sum += (skin[i] ? f.entities6 : f.entities3).at(at).displacement[axis];
        ++count;
    }
    return sum / count;
}

// Pulled along axis at its tip, a skinned cantilever cut and joined again bends as the
// one-piece one, and its clamp takes the load.
void ExpectPulledAsOnePiece(ModelFile whole, ModelFile cut, int axis, const std::vector<std::string>& options)
{
    constexpr double PULL = 1.0e4;
    Vec3d pull{0.0, 0.0, 0.0};
    (axis == 0 ? pull.x : pull.y) = PULL;
    for (ModelFile* m : {&whole, &cut}) {
        m->addFaceGroup(2, m->facesWhere([](const Vec3d& p) { return p.z == CANTILEVER_LENGTH; }));
        m->loads.push_back(ForceLoad(2, 2, pull, true));
    }
    const SolvedRun one = Solve(whole, options);
    const SolvedRun two = Solve(cut, options);
    ASSERT_TRUE(one.results.ok && two.results.ok) << two.child.output;
    EXPECT_NE(two.child.output.find("model_type = MT_MIXED"), std::string::npos) << two.child.output;
    EXPECT_NE(two.child.output.find("Number of constrained variables = "), std::string::npos) << two.child.output;
    const double expected = TipAlong(axis, whole, one.results);
    EXPECT_GT(expected, 0.0);
    EXPECT_NEAR(TipAlong(axis, cut, two.results), expected, 1e-5 * expected) << two.child.output;
    ASSERT_EQ(two.results.constraints.size(), 1u);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(two.results.constraints[0].force[k], k == axis ? -PULL : 0.0, 1e-4 * PULL) << k;
}

// A skinned cantilever pulled sideways at its tip, whole or cut at mid-length and bonded:
// the skin's shell-covered edges come before the cut in the edge numbering, where the refined
// level's edge modes and the model's dof nodes part.
TEST_P(BondedCantilever, SkinnedDeflectsAsTheOnePieceBeam)
{
    ExpectPulledAsOnePiece(SkinnedCantilever(false), SkinnedCantilever(true), 0, GetParam());
}

struct SkinAtTheCut {
    const char* name;
    bool upper_skin;
    CutJoint joint;
};

class SkinnedAtTheCut : public ::testing::TestWithParam<SkinAtTheCut> {};

// Skins on both sides of one half reach the cut: the cut face's solid edges and corners under
// them carry 6 unknowns, the edges their quadratic modes too. Joined again by node and edge
// contacts or a bonded pair, whichever half is skinned (the targets' or the slaves'), the
// cantilever pulled across the skins bends as the one-piece skinned beam.
TEST_P(SkinnedAtTheCut, DeflectsAsTheOnePieceBeam)
{
    const SkinAtTheCut& c = GetParam();
    ExpectPulledAsOnePiece(SkinnedToTheCut(c.upper_skin, CutJoint::NONE), SkinnedToTheCut(c.upper_skin, c.joint), 1,
                           {"/p:2", "/epsCG:1e-10", "/epsX:1e-10"});
}

INSTANTIATE_TEST_SUITE_P(Joints, SkinnedAtTheCut,
                         ::testing::Values(SkinAtTheCut{"ContactsOnSkinnedTargets", false, CutJoint::CONTACTS},
                                           SkinAtTheCut{"ContactsOnSkinnedSlaves", true, CutJoint::CONTACTS},
                                           SkinAtTheCut{"PairWithTheLowerHalfSkinned", false, CutJoint::PAIR},
                                           SkinAtTheCut{"PairWithTheUpperHalfSkinned", true, CutJoint::PAIR}),
                         [](const ::testing::TestParamInfo<SkinAtTheCut>& i) { return std::string(i.param.name); });

// Mean y displacement at the tip of the cantilever pulled across its skins.
double PulledTip(ModelFile m, const std::vector<std::string>& options)
{
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.z == CANTILEVER_LENGTH; }));
    m.loads.push_back(ForceLoad(2, 2, {0.0, 1.0e4, 0.0}, true));
    const SolvedRun r = Solve(m, options);
    EXPECT_TRUE(r.results.ok) << r.child.output;
    EXPECT_EQ(r.child.output.find("Fatal error"), std::string::npos) << r.child.output;
    return r.results.ok ? TipAlong(1, m, r.results) : 0.0;
}

struct SkinnedHalves {
    const char* name;
    std::array<bool, 2> skin; // of the coarse lower half (the pair's side 0), of the finer upper
    int32_t numberings;       // the first ones of SKINNED_NUMBERINGS
    std::vector<std::string> options;
};

class SkinnedPairCantilever : public ::testing::TestWithParam<SkinnedHalves> {};

// Halves of 2 x 2 and 3 x 3 cells with thin skins reaching the cut, joined by a bonded pair:
// the skinned corners of the cut carry 6 unknowns and are solid nodes all the same, so a skin's
// node against a skinned target turns with it over the solid's rotation at its bare corners,
// and the finer side is the slaves' whatever node comes first. Every numbering gives one
// answer (to the rounding of the solve), as far from the one-piece skinned beam as the bare
// pair is from the bare beam: the skins add no error of their own.
TEST_P(SkinnedPairCantilever, BendAsTheOnePieceBeam)
{
    const SkinnedHalves& c = GetParam();
    const double bare = PulledTip(SkinnedHalvesWithPair({2, 0}, {false, false}, 0), c.options);
    const double bare_error = std::fabs(PulledTip(SkinnedHalvesWithPair({2, 3}, {false, false}, 0), c.options) / bare - 1.0);
    const double one = PulledTip(SkinnedHalvesWithPair({2, 0}, c.skin, 0), c.options);
    ASSERT_GT(one, 0.0);
    // The pair interpolates the coarse side: an error of the discretisation, well above the
    // solve's.
    EXPECT_GT(bare_error, 1e-5);
    double first = 0.0;
    for (int32_t k = 0; k < c.numberings; ++k) {
        const double tip = PulledTip(SkinnedHalvesWithPair({2, 3}, c.skin, k), c.options);
        if (k == 0)
            first = tip;
        // The iterative solve stops at a residual of 1e-10: its answers agree to 1e-7.
        EXPECT_NEAR(tip, first, 1e-7 * std::fabs(first)) << k;
        EXPECT_LE(std::fabs(tip / one - 1.0), bare_error) << k;
    }
}

const std::vector<std::string> P2_TIGHT = {"/p:2", "/epsCG:1e-10", "/epsX:1e-10"};

INSTANTIATE_TEST_SUITE_P(
    Skins, SkinnedPairCantilever,
    ::testing::Values(SkinnedHalves{"BothHalvesAtP2", {true, true}, 3, P2_TIGHT},
                      SkinnedHalves{"BothHalvesAtP1", {true, true}, 3, {"/p:1"}},
                      SkinnedHalves{"TargetHalfAtP2", {true, false}, SKINNED_NUMBERINGS, P2_TIGHT},
                      SkinnedHalves{"SlaveHalfAtP2", {false, true}, 2, P2_TIGHT}),
    [](const ::testing::TestParamInfo<SkinnedHalves>& i) { return std::string(i.param.name); });

} // namespace
