#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"
#include "tests/support/test_math.h"

namespace {

constexpr double BLOCK_LOAD = 1.0e5;
constexpr int32_t BASE_SUPPORT = 1, BLOCK_SUPPORT = 3;

void AppendInt32(std::string& s, int32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }
void AppendDouble(std::string& s, double v) { s.append(reinterpret_cast<const char*>(&v), 8); }

// A unit block standing on a unit base, of three and one hexahedra with nodes of their own,
// the block's bottom corners tied to the base's top corners by contacts of the given type
// along z (node contacts, or through a pair between the two faces). The base is fixed at
// its bottom, the block at its top (its own support, which holds it when the contacts open);
// (load_x, 0, load_z) is the total force on the lowest thirds of the block's sides, which
// reaches both supports. The pair's data give the initial gap at each of its dofs. The block
// may stand shifted along x by shift, overhanging the base (a pair only), and a clamped shell
// patch of its own may stand beside the two (a model of solids and shells).
ModelFile BlockOnBase(double load_z, bool throughPair = false, int8_t type = 1, double load_x = 0.0, double gap = 0.0,
                      double shift = 0.0, bool shellPatch = false)
{
    ModelBuilder b;
    AddBoxMesh(b, 1, 1, 1, {0.0, 0.0, 0.0}, {1.0, 1.0, 1.0});
    const int32_t base = b.nodeCount();
    AddBoxMesh(b, 1, 1, 3, {shift, 0.0, 1.0}, {1.0, 1.0, 1.0});
    if (shellPatch)
        AddPlateMesh(b, 1, 1, {3.0, 0.0, 0.0}, 1.0, 1.0);
    ModelFile m = b.build();
    m.addFaceGroup(BASE_SUPPORT, m.facesWhere([](const Vec3d& p) { return p.z == 0.0 && p.x < 2.0; }));
    m.addFaceGroup(BLOCK_SUPPORT, m.facesWhere([](const Vec3d& p) { return p.z == 2.0; }));
    m.loads = {FixedConstraint(BASE_SUPPORT, 1, 0x7), FixedConstraint(BLOCK_SUPPORT, 3, 0x7)};
    if (shellPatch) {
        m.addNodeGroup(2, m.nodesWhere([](const Vec3d& p) { return p.x >= 3.0; }));
        m.loads.push_back(FixedConstraint(2, 2, 0x3f));
    }
    // A quarter of the load on each side, so that no corner is favoured.
    const auto lowSide = [](int axis, double at) {
        return [=](const Vec3d& p) { return (axis == 0 ? p.x : p.y) == at && p.z >= 1.0 && p.z < 1.5; };
    };
    int32_t label = 4;
    for (int axis : {0, 1})
        for (double at : {0.0, 1.0}) {
            if (axis == 0)
                at += shift;
            m.addFaceGroup(label, m.facesWhere(lowSide(axis, at)));
            m.loads.push_back(ForceLoad(label, label, {load_x / 4.0, 0.0, load_z / 4.0}, true));
            ++label;
        }

    if (throughPair) {
        ModelContactPair pair;
        pair.type = type;
        pair.normals = {Vec3d{0.0, 0.0, 1.0}, Vec3d{0.0, 0.0, -1.0}};
        pair.distance = 0.1;
        pair.gap = gap;
        for (int32_t f : m.facesWhere([](const Vec3d& p) { return p.z == 1.0; }))
            pair.faces[m.edges[std::abs(m.faces[f].edges[0]) - 1].first - 1 < base ? 0 : 1].push_back(f);
        AddContactPair(m, pair);
        return m;
    }

    std::string records;
    int32_t count = 0;
    for (int32_t s = base; s < static_cast<int32_t>(m.nodes.size()); ++s) {
        if (m.nodes[s].xyz.z != 1.0)
            continue;
        for (int32_t t = 0; t < base; ++t) {
            const Vec3d& a = m.nodes[s].xyz;
            const Vec3d& c = m.nodes[t].xyz;
            if (a.x != c.x || a.y != c.y || a.z != c.z)
                continue;
            AppendInt32(records, s + 1), AppendInt32(records, t + 1), records.push_back(static_cast<char>(type)), AppendInt32(records, 1);
            // The file gives the direction from the slave towards its target.
            AppendDouble(records, 0.0), AppendDouble(records, 0.0), AppendDouble(records, -1.0);
            ++count;
        }
    }
    m.contacts.counts = {count, 0, 0};
    m.contacts.records = records;
    return m;
}

// Pulled off its base, the block hangs on its own support: the base receives nothing.
void ExpectTheBlockHangsOnItsOwnSupport(const ResultsFile& results)
{
    const ReactionRecord* base = ConstraintReaction(results, BASE_SUPPORT);
    const ReactionRecord* block = ConstraintReaction(results, BLOCK_SUPPORT);
    ASSERT_TRUE(base && block);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(base->force[k], 0.0, 1e-6 * BLOCK_LOAD) << k;
    EXPECT_NEAR(block->force[2], -BLOCK_LOAD, 1e-4 * BLOCK_LOAD);
}

// Pressed down, the contacts stay closed and the base carries part of the load; all
// supports together carry all of it.
TEST(SeparatingContacts, APressedBlockStaysOnItsBaseAndLoadsIt)
{
    const SolvedRun run = Solve(BlockOnBase(-BLOCK_LOAD), {"/p:1"});
    ASSERT_TRUE(run.results.ok) << run.child.output;
    EXPECT_EQ(run.child.output.find("Switch off"), std::string::npos) << run.child.output;
    EXPECT_EQ(run.child.output.find("Contacts switched"), std::string::npos) << run.child.output;
    const ReactionRecord* base = ConstraintReaction(run.results, 1);
    const ReactionRecord* block = ConstraintReaction(run.results, 3);
    ASSERT_TRUE(base && block);
    EXPECT_GT(base->force[2], 0.1 * BLOCK_LOAD);
    EXPECT_NEAR(base->force[2] + block->force[2], BLOCK_LOAD, 1e-4 * BLOCK_LOAD);
}

class PressedPair : public ::testing::TestWithParam<std::vector<std::string>> {};

// Pressed through a separating pair, as contacts or as the springs that replace them, the
// block stays on its base without a switch, and the forces the contacts carry are what the
// base receives (at the vertex level the edge springs act between their edges' ends and
// carry their share, which the contact pressure spreads over the face).
TEST_P(PressedPair, StaysClosedAndTheContactsCarryTheBaseReaction)
{
    const SolvedRun run = Solve(BlockOnBase(-BLOCK_LOAD, true), GetParam());
    ASSERT_TRUE(run.results.ok) << run.child.output;
    const std::string& out = run.child.output;
    EXPECT_EQ(out.find("Switch off"), std::string::npos) << out;
    EXPECT_EQ(out.find("Repeated contact configuration"), std::string::npos) << out;
    const ReactionRecord* base = ConstraintReaction(run.results, BASE_SUPPORT);
    const ReactionRecord* block = ConstraintReaction(run.results, BLOCK_SUPPORT);
    ASSERT_TRUE(base && block);
    EXPECT_GT(base->force[2], 0.1 * BLOCK_LOAD);
    EXPECT_NEAR(base->force[2] + block->force[2], BLOCK_LOAD, 1e-4 * BLOCK_LOAD);
    EXPECT_NEAR(LastContactTotal(out).z, -base->force[2], 1e-4 * BLOCK_LOAD) << out;
}

INSTANTIATE_TEST_SUITE_P(Runs, PressedPair,
                         ::testing::Values(std::vector<std::string>{"/p:1"},
                                           std::vector<std::string>{"/p:1", "/replAll"},
                                           std::vector<std::string>{"/p:2", "/replAll"},
                                           std::vector<std::string>{"/p:3", "/replAll"}),
                         [](const ::testing::TestParamInfo<std::vector<std::string>>& i) {
                             return i.param.size() == 1 ? std::string("Contacts")
                                                        : "ReplacementSpringsAtP" + i.param[0].substr(3);
                         });

// Pulled up, every contact opens in the first pass and the block hangs on its own support.
TEST(SeparatingContacts, APulledBlockLeavesItsBaseInOnePass)
{
    const SolvedRun run = Solve(BlockOnBase(BLOCK_LOAD), {"/p:1"});
    ASSERT_TRUE(run.results.ok) << run.child.output;
    const std::string& out = run.child.output;
    EXPECT_EQ(CountOccurrences(out, "Switch off contact "), 4u) << out;
    EXPECT_EQ(out.find("Switch  on"), std::string::npos) << out;
    EXPECT_EQ(CountOccurrences(out, "Contacts switched 1 times\n"), 2u) << out;
    ExpectTheBlockHangsOnItsOwnSupport(run.results);
}

// With /info the contacts are listed after the set-up, closed, and once more after the
// solution in the states they ended in: the pulled block's four contacts all open.
TEST(SeparatingContacts, InfoListsTheFinalStatesAfterTheSolution)
{
    const SolvedRun run = Solve(BlockOnBase(BLOCK_LOAD), {"/p:1", "/info"});
    ASSERT_TRUE(run.results.ok) << run.child.output;
    const std::string& out = run.child.output;
    ASSERT_EQ(CountOccurrences(out, "Contacts:\n"), 2u) << out;
    const size_t listed = out.rfind("Contacts:\n");
    EXPECT_GT(listed, out.rfind("Switch off contact ")) << out;
    EXPECT_LT(listed, out.find("Problem solved")) << out;
    const std::string list = out.substr(listed, out.find("Pin contacts:\n", listed) - listed);
    EXPECT_EQ(CountOccurrences(list, "  off"), 4u) << list;
    EXPECT_EQ(CountOccurrences(list, "  on "), 0u) << list;
}

// A clamped shell patch beside the block pulled off its base through a pair makes a model of
// solids and shells, whose first-level vectors hold the shell nodes too: the contacts still
// open at /p:1 as they do at /p:2 (edge slaves only from there), and the base stays at rest.
class PulledBlockBesideAShell : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(PulledBlockBesideAShell, LeavesTheBaseAtRest)
{
    const ModelFile m = BlockOnBase(BLOCK_LOAD, true, 1, 0.0, 0.0, 0.0, true);
    const SolvedRun run = Solve(m, GetParam());
    ASSERT_TRUE(run.results.ok) << run.child.output;
    const std::string& out = run.child.output;
    EXPECT_EQ(out.find("Warning #5"), std::string::npos) << out;
    EXPECT_GE(CountOccurrences(out, "Switch off contact "), 4u) << out;
    EXPECT_EQ(out.find("Switch  on"), std::string::npos) << out;
    EXPECT_EQ(out.find("Switch on "), std::string::npos) << out;
    // The base's eight corners come first; the block moves by about 5e-7.
    ASSERT_GE(run.results.entities3.size(), 8u);
    for (size_t i = 0; i < 8; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(run.results.entities3[i].displacement[k], 0.0, 1e-12) << i << " " << k;
    const ReactionRecord* block = ConstraintReaction(run.results, BLOCK_SUPPORT);
    ASSERT_TRUE(block);
    EXPECT_NEAR(block->force[2], -BLOCK_LOAD, 1e-4 * BLOCK_LOAD);
}

INSTANTIATE_TEST_SUITE_P(Orders, PulledBlockBesideAShell,
                         ::testing::Values(std::vector<std::string>{"/p:1"},
                                           std::vector<std::string>{"/p:2", "/epsCG:1e-10", "/epsX:1e-10"}));

// The block standing 0.3 over the base's edge and pulled off it: the contacts beyond the
// base have no target and the rest open, at every order (the refined levels solved tightly,
// so that the base is left with no residual of the solve that had them closed).
class OverhangingBlock : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(OverhangingBlock, PulledOffItsBaseHangsOnItsOwnSupport)
{
    const SolvedRun run = Solve(BlockOnBase(BLOCK_LOAD, true, 1, 0.0, 0.0, 0.3), GetParam());
    ASSERT_TRUE(run.results.ok) << run.child.output;
    ExpectTheBlockHangsOnItsOwnSupport(run.results);
}

INSTANTIATE_TEST_SUITE_P(Orders, OverhangingBlock,
                         ::testing::Values(std::vector<std::string>{"/p:1"},
                                           std::vector<std::string>{"/p:2", "/epsCG:1e-10", "/epsX:1e-10"},
                                           std::vector<std::string>{"/p:3", "/epsCG:1e-10", "/epsX:1e-10"}));

// Every contact of a separating pair replaced by a spring, the block pulled: the springs
// open on the contact pressure at their slaves (two corners, then the other two), the system
// is assembled again without them after each pass, and the block ends on its own support.
TEST(ReplacementSprings, OpenWhenPulledAndTheSystemIsAssembledWithoutThem)
{
    const SolvedRun run = Solve(BlockOnBase(BLOCK_LOAD, true), {"/p:1", "/replAll"});
    ASSERT_TRUE(run.results.ok) << run.child.output;
    const std::string& out = run.child.output;
    EXPECT_NE(out.find("\n9 contacts were replaced by springs\n"), std::string::npos) << out;
    EXPECT_EQ(CountOccurrences(out, "Switch off spring contact "), 9u) << out;
    EXPECT_EQ(out.find("Switch  on"), std::string::npos) << out;
    EXPECT_EQ(CountOccurrences(out, "Contacts switched 1 times\n"), 1u) << out;
    EXPECT_EQ(CountOccurrences(out, "Contacts switched 2 times\n"), 2u) << out;
    // Two passes of the element loop per assembly: the first and one after each pass.
    EXPECT_EQ(CountOccurrences(out, "Enter AssembleStiffness\n"), 6u) << out;
    ExpectTheBlockHangsOnItsOwnSupport(run.results);
}

// On the refined level too: the level's blocks are assembled afresh without the opened
// springs (assembled onto the old ones they made the system indefinite: fatal 16). The
// level is solved iteratively to its tolerance.
TEST(ReplacementSprings, OpenOnTheRefinedLevel)
{
    const SolvedRun run = Solve(BlockOnBase(BLOCK_LOAD, true), {"/p:2", "/replAll"});
    ASSERT_TRUE(run.results.ok) << run.child.output;
    const std::string& out = run.child.output;
    EXPECT_NE(out.find("Switch off spring contact "), std::string::npos) << out;
    EXPECT_EQ(out.find("Diverging"), std::string::npos) << out;
    const ReactionRecord* base = ConstraintReaction(run.results, BASE_SUPPORT);
    const ReactionRecord* block = ConstraintReaction(run.results, BLOCK_SUPPORT);
    ASSERT_TRUE(base && block);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(base->force[k], 0.0, 1e-3 * BLOCK_LOAD) << k << out;
    EXPECT_NEAR(block->force[2], -BLOCK_LOAD, 1e-4 * BLOCK_LOAD);
}

constexpr int32_t SYMMETRY_FACES = 8;
constexpr size_t BASE_NODE_COUNT = 8;
// The replacement springs are ten times as stiff as their slaves' diagonal blocks: closed,
// they give a little (1 % of the base's share in this block).
constexpr double SPRING_COMPLIANCE = 0.02;

// The block on its base cut by a symmetry plane at x = 0 through both parts: the slave
// corners on it are fixed in x, so set-up turns their contacts into springs.
ModelFile OnASymmetryPlane(ModelFile m)
{
    m.addFaceGroup(SYMMETRY_FACES, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.loads.push_back(FixedConstraint(SYMMETRY_FACES, SYMMETRY_FACES, 0x1));
    return m;
}

double LargestTranslation(const std::vector<Vec3d>& u, size_t from, size_t to)
{
    double largest = 0.0;
    for (size_t i = from; i < to && i < u.size(); ++i)
        largest = std::max({largest, std::fabs(u[i].x), std::fabs(u[i].y), std::fabs(u[i].z)});
    return largest;
}

struct SymmetryLevel {
    const char* option;
    // The base's share of the pull: exact at p1; the refined level is solved iteratively,
    // and the model whose contacts are kept leaves the same few parts in a million there.
    double at_rest;
};

class SpringsOnASymmetryPlane : public ::testing::TestWithParam<SymmetryLevel> {};

// Pulled, the two springs on the symmetry plane open on their own tension as the two
// contacts open on their forces, and the base stays at rest: the same answer as the model
// whose contacts are kept (/replSpring:-1).
TEST_P(SpringsOnASymmetryPlane, PulledReplacementSpringsOpenAndTheBaseStaysAtRest)
{
    const SymmetryLevel& level = GetParam();
    const ModelFile m = OnASymmetryPlane(BlockOnBase(BLOCK_LOAD));
    const SolvedRun run = Solve(m, {level.option});
    ASSERT_TRUE(run.results.ok) << run.child.output;
    const std::string& out = run.child.output;
    EXPECT_NE(out.find("\n2 contacts were replaced by springs\n"), std::string::npos) << out;
    EXPECT_EQ(CountOccurrences(out, "Switch off spring contact "), 2u) << out;
    EXPECT_EQ(CountOccurrences(out, "Switch off contact "), 2u) << out;
    EXPECT_EQ(out.find("Switch  on"), std::string::npos) << out;
    EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
    const ReactionRecord* base = ConstraintReaction(run.results, BASE_SUPPORT);
    const ReactionRecord* block = ConstraintReaction(run.results, BLOCK_SUPPORT);
    ASSERT_TRUE(base && block);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(base->force[k], 0.0, level.at_rest * BLOCK_LOAD) << k << out;
    EXPECT_NEAR(block->force[2], -BLOCK_LOAD, 1e-4 * BLOCK_LOAD);
    const std::vector<Vec3d> u = EntityDisplacements(run.results, m.nodes.size());
    const double lift = LargestTranslation(u, BASE_NODE_COUNT, u.size());
    ASSERT_GT(lift, 0.0);
    if (level.at_rest <= 1e-6) {
        EXPECT_LT(LargestTranslation(u, 0, BASE_NODE_COUNT), level.at_rest * lift);
    }

    const SolvedRun kept = Solve(m, {level.option, "/replSpring:-1"});
    ASSERT_TRUE(kept.results.ok) << kept.child.output;
    EXPECT_EQ(kept.child.output.find("contacts were replaced by springs"), std::string::npos) << kept.child.output;
    const DisplacementDifference d =
        CompareDisplacements(EntityDisplacements(kept.results, m.nodes.size()), u);
    EXPECT_LT(d.difference, level.at_rest * d.largest_z);
}

// Pressed, the springs stay closed and carry the load as the contacts do: the base
// receives what it receives when the contacts are kept, less the springs' own compliance.
TEST_P(SpringsOnASymmetryPlane, PressedReplacementSpringsStayClosedAndCarryTheLoad)
{
    const ModelFile m = OnASymmetryPlane(BlockOnBase(-BLOCK_LOAD));
    const SolvedRun run = Solve(m, {GetParam().option});
    const SolvedRun kept = Solve(m, {GetParam().option, "/replSpring:-1"});
    ASSERT_TRUE(run.results.ok && kept.results.ok) << run.child.output << kept.child.output;
    const std::string& out = run.child.output;
    EXPECT_NE(out.find("\n2 contacts were replaced by springs\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Switch off"), std::string::npos) << out;
    EXPECT_EQ(kept.child.output.find("Switch off"), std::string::npos) << kept.child.output;
    const ReactionRecord* base = ConstraintReaction(run.results, BASE_SUPPORT);
    const ReactionRecord* block = ConstraintReaction(run.results, BLOCK_SUPPORT);
    const ReactionRecord* exact = ConstraintReaction(kept.results, BASE_SUPPORT);
    ASSERT_TRUE(base && block && exact);
    EXPECT_GT(exact->force[2], 0.1 * BLOCK_LOAD);
    EXPECT_NEAR(base->force[2], exact->force[2], SPRING_COMPLIANCE * exact->force[2]);
    EXPECT_NEAR(base->force[2] + block->force[2], BLOCK_LOAD, 1e-4 * BLOCK_LOAD);
}

INSTANTIATE_TEST_SUITE_P(Runs, SpringsOnASymmetryPlane,
                         ::testing::Values(SymmetryLevel{"/p:1", 1e-6}, SymmetryLevel{"/p:2", 1e-5}),
                         [](const ::testing::TestParamInfo<SymmetryLevel>& i) {
                             return "P" + std::string(i.param.option + 3);
                         });

// A closing tolerance below zero closes every open contact again, which the load opens
// again: the configuration after the second opening is the one after the first.
TEST(SeparatingContacts, AnOscillatingConfigurationEndsWithWarning5)
{
    const SolvedRun run = Solve(BlockOnBase(BLOCK_LOAD), {"/p:1", "/epsClose:-1e6"});
    ASSERT_TRUE(run.results.ok) << run.child.output;
    const std::string& out = run.child.output;
    EXPECT_NE(out.find("Repeated contact configuration, last switch 100%"), std::string::npos) << out;
    EXPECT_EQ(CountOccurrences(out, "Switch  on contact "), 4u) << out;
    EXPECT_EQ(CountOccurrences(out, "Switch off contact "), 8u) << out;
}

// On a refined level the switchings limit ends the loop after the first pass that changed
// anything; without it the pass refactorises and reports the work file's size.
TEST(SeparatingContacts, TheSwitchingsLimitEndsTheRefinedLoop)
{
    const SolvedRun limited = Solve(BlockOnBase(BLOCK_LOAD), {"/p:2", "/switchings:0"});
    ASSERT_TRUE(limited.results.ok) << limited.child.output;
    EXPECT_NE(limited.child.output.find("------ number of switchings exceeds the limit set in the command line\n"),
              std::string::npos)
        << limited.child.output;
    EXPECT_EQ(limited.child.output.find("WF_Size"), std::string::npos) << limited.child.output;

    const SolvedRun free = Solve(BlockOnBase(BLOCK_LOAD), {"/p:2"});
    ASSERT_TRUE(free.results.ok) << free.child.output;
    EXPECT_TRUE(std::regex_search(free.child.output, std::regex("\nWF_Size: [0-9]+\n"))) << free.child.output;
    EXPECT_EQ(free.child.output.find("number of switchings exceeds"), std::string::npos) << free.child.output;
    // The refined level is solved iteratively to its tolerance.
    const ReactionRecord* base = ConstraintReaction(free.results, 1);
    ASSERT_TRUE(base);
    EXPECT_NEAR(base->force[2], 0.0, 1e-3 * BLOCK_LOAD);
}

struct ContactTypeCase {
    const char* name;
    int8_t type;
    double load_z; // pressed (< 0) or pulled
    bool opens;    // the pulled block leaves its base
    bool bonded;   // a closed contact ties all components, not the normal one alone
};

class ContactTypes : public ::testing::TestWithParam<ContactTypeCase> {};

// The block pressed or pulled and pushed sideways by half the load, on contacts of each
// type: a closed contact carries what the base receives, only a bonded one carries the
// sideways push (a sliding or normal contact lets the block slide, so the block's support
// takes all of it); a separating contact opens when pulled and the block hangs on its own
// support; a sliding contact never opens and holds the pulled block down.
TEST_P(ContactTypes, CarryWhatTheirConstraintTiesAndOpenAsTheirTypeSays)
{
    const ContactTypeCase& c = GetParam();
    constexpr double PUSH = 0.5 * BLOCK_LOAD;
    const SolvedRun run = Solve(BlockOnBase(c.load_z, true, c.type, PUSH), {"/p:1"});
    ASSERT_TRUE(run.results.ok) << run.child.output;
    const std::string& out = run.child.output;
    const ReactionRecord* base = ConstraintReaction(run.results, BASE_SUPPORT);
    const ReactionRecord* block = ConstraintReaction(run.results, BLOCK_SUPPORT);
    ASSERT_TRUE(base && block);
    EXPECT_NEAR(base->force[0] + block->force[0], -PUSH, 1e-4 * BLOCK_LOAD) << out;
    EXPECT_NEAR(base->force[2] + block->force[2], -c.load_z, 1e-4 * BLOCK_LOAD) << out;
    EXPECT_EQ(out.find("Switch  on"), std::string::npos) << out;
    if (c.opens) {
        EXPECT_EQ(CountOccurrences(out, "Switch off contact "), 4u) << out;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(base->force[k], 0.0, 1e-6 * BLOCK_LOAD) << k << out;
        return;
    }
    EXPECT_EQ(out.find("Switch off"), std::string::npos) << out;
    // The base carries part of the normal load, pressed or (a sliding contact) pulled.
    EXPECT_GT(-c.load_z / std::abs(c.load_z) * base->force[2], 0.1 * BLOCK_LOAD) << out;
    if (c.bonded) {
        EXPECT_LT(base->force[0], -0.1 * PUSH) << out;
    } else {
        // Only normal forces cross: the base receives nothing across z.
        EXPECT_NEAR(base->force[0], 0.0, 1e-4 * BLOCK_LOAD) << out;
        EXPECT_NEAR(base->force[1], 0.0, 1e-4 * BLOCK_LOAD) << out;
    }
    const Vec3d total = LastContactTotal(out);
    EXPECT_NEAR(total.x, -base->force[0], 1e-4 * BLOCK_LOAD) << out;
    EXPECT_NEAR(total.y, -base->force[1], 1e-4 * BLOCK_LOAD) << out;
    EXPECT_NEAR(total.z, -base->force[2], 1e-4 * BLOCK_LOAD) << out;
}

INSTANTIATE_TEST_SUITE_P(Runs, ContactTypes,
                         ::testing::Values(ContactTypeCase{"SlidingPressed", 2, -BLOCK_LOAD, false, false},
                                           ContactTypeCase{"SlidingPulled", 2, BLOCK_LOAD, false, false},
                                           ContactTypeCase{"BondedWithOffsetPressed", 3, -BLOCK_LOAD, false, true},
                                           ContactTypeCase{"BondedWithOffsetPulled", 3, BLOCK_LOAD, true, true},
                                           ContactTypeCase{"NormalWithGapPressed", 4, -BLOCK_LOAD, false, false},
                                           ContactTypeCase{"NormalWithGapPulled", 4, BLOCK_LOAD, true, false},
                                           ContactTypeCase{"BondedWithGapPressed", 5, -BLOCK_LOAD, false, true},
                                           ContactTypeCase{"BondedWithGapPulled", 5, BLOCK_LOAD, true, true}),
                         [](const ::testing::TestParamInfo<ContactTypeCase>& i) { return std::string(i.param.name); });

class PrescribedOverlap : public ::testing::TestWithParam<int8_t> {};

// Faces that overlap by the initial gap of their data, on a pair of a type that keeps it
// (4 normal, 5 bonded), are pushed apart by the overlap without any load: each slave corner
// ends that far above its target, and what the contacts carry is what the base receives.
TEST_P(PrescribedOverlap, PushesThePartsApartByTheOverlap)
{
    constexpr double OVERLAP = 1.0e-2;
    const ModelFile m = BlockOnBase(0.0, true, GetParam(), 0.0, -OVERLAP);
    const SolvedRun run = Solve(m, {"/p:1"});
    ASSERT_TRUE(run.results.ok) << run.child.output;
    const std::string& out = run.child.output;
    EXPECT_EQ(out.find("No load is defined"), std::string::npos) << out;
    EXPECT_EQ(out.find("Switch "), std::string::npos) << out;
    int32_t corners = 0;
    for (size_t s = 0; s < m.nodes.size(); ++s)
        for (size_t t = 0; t < s; ++t) {
            const Vec3d &x = m.nodes[s].xyz, &y = m.nodes[t].xyz;
            if (x.z == 1.0 && y.z == 1.0 && x.x == y.x && x.y == y.y) {
                ++corners;
                const double apart = run.results.entities3[s].displacement[2] - run.results.entities3[t].displacement[2];
                EXPECT_NEAR(apart, OVERLAP, 1e-5 * OVERLAP) << s;
            }
        }
    EXPECT_EQ(corners, 4);
    const ReactionRecord* base = ConstraintReaction(run.results, BASE_SUPPORT);
    const ReactionRecord* block = ConstraintReaction(run.results, BLOCK_SUPPORT);
    ASSERT_TRUE(base && block);
    EXPECT_GT(base->force[2], 0.0) << out;
    const double scale = base->force[2];
    const Vec3d total = LastContactTotal(out);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(base->force[k] + block->force[k], 0.0, 1e-4 * scale) << k;
    EXPECT_NEAR(total.x, -base->force[0], 1e-4 * scale) << out;
    EXPECT_NEAR(total.y, -base->force[1], 1e-4 * scale) << out;
    EXPECT_NEAR(total.z, -base->force[2], 1e-4 * scale) << out;
}

INSTANTIATE_TEST_SUITE_P(Runs, PrescribedOverlap, ::testing::Values(4, 5),
                         [](const ::testing::TestParamInfo<int8_t>& i) { return "Type" + std::to_string(i.param); });

// How often each contact (by its slave dof) was switched off.
std::map<int32_t, int32_t> SwitchOffsPerContact(const std::string& out)
{
    std::map<int32_t, int32_t> times;
    const std::regex line("Switch off contact ([0-9]+) ");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
        ++times[std::stoi((*it)[1].str())];
    return times;
}

struct IncrementCase {
    const char* name;
    double load_z; // pressed (< 0) or pulled
    int32_t p;
    int8_t type = 1; // of the contacts
    bool throughPair = false; // node contacts or a pair between the faces
};

class SeparatingContactsInIncrements : public ::testing::TestWithParam<IncrementCase> {};

// In two load increments the contacts switch as in the linear run: pressed, the block stays
// on its base and the run ends where the linear one does; pulled, they open once and the
// block hangs on its own support, the base carrying nothing.
TEST_P(SeparatingContactsInIncrements, SwitchAsTheLinearRun)
{
    const IncrementCase& c = GetParam();
    const ModelFile m = BlockOnBase(c.load_z, c.throughPair, c.type);
    const LinearAndIncrementsRuns runs = SolveLinearlyAndInIncrements(m, {"/p:" + std::to_string(c.p), "/epsCG:1e-10", "/omp:2"});
    const SolvedRun& linear = runs.linear;
    const SolvedRun& increments = runs.increments;
    ASSERT_TRUE(linear.results.ok) << linear.child.output;
    ASSERT_TRUE(increments.results.ok) << increments.child.output;
    const std::string& out = increments.child.output;

    const std::vector<Vec3d> b = EntityDisplacements(increments.results, m.nodes.size());
    const DisplacementDifference d = CompareDisplacements(EntityDisplacements(linear.results, m.nodes.size()), b);
    const double largest = d.largest_z;
    EXPECT_GT(largest, 0.0);
    EXPECT_LT(d.difference, 1e-4 * largest) << out;

    const ReactionRecord* base = ConstraintReaction(increments.results, BASE_SUPPORT);
    const ReactionRecord* block = ConstraintReaction(increments.results, BLOCK_SUPPORT);
    const ReactionRecord* linear_base = ConstraintReaction(linear.results, BASE_SUPPORT);
    ASSERT_TRUE(base && block && linear_base);
    EXPECT_NEAR(base->force[2] + block->force[2], -c.load_z, 1e-4 * BLOCK_LOAD) << out;
    if (c.load_z < 0.0) {
        EXPECT_EQ(out.find("Switch off"), std::string::npos) << out;
        EXPECT_GT(base->force[2], 0.1 * BLOCK_LOAD);
        EXPECT_NEAR(base->force[2], linear_base->force[2], 1e-4 * BLOCK_LOAD) << out;
    } else {
        // Each contact opens once: the set-up on the moved mesh keeps it open with its gap
        // (at p2 the edge contacts of a pair follow their corners).
        const std::map<int32_t, int32_t> openings = SwitchOffsPerContact(out);
        int32_t corners = 0;
        for (const auto& [contact, times] : openings) {
            EXPECT_EQ(times, 1) << contact << out;
            corners += contact < static_cast<int32_t>(m.nodes.size());
        }
        EXPECT_EQ(corners, 4) << out;
        EXPECT_EQ(out.find("Switch  on"), std::string::npos) << out;
        EXPECT_EQ(out.find("Switch on "), std::string::npos) << out;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(base->force[k], 0.0, 1e-3 * BLOCK_LOAD) << k << out;
    }
    // The block's bottom corners stand on the base or have left it, never sunk into it.
    for (size_t s = 0; s < m.nodes.size(); ++s)
        for (size_t t = 0; t < s; ++t) {
            const Vec3d &x = m.nodes[s].xyz, &y = m.nodes[t].xyz;
            if (x.z == 1.0 && y.z == 1.0 && x.x == y.x && x.y == y.y) {
                EXPECT_GT(b[s].z - b[t].z, -1e-6 * largest) << s;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Runs, SeparatingContactsInIncrements,
                         ::testing::Values(IncrementCase{"PressedAtP1", -BLOCK_LOAD, 1},
                                           IncrementCase{"PulledAtP1", BLOCK_LOAD, 1},
                                           IncrementCase{"PressedAtP2", -BLOCK_LOAD, 2},
                                           IncrementCase{"PulledAtP2", BLOCK_LOAD, 2},
                                           IncrementCase{"BondedWithOffsetPressedAtP1", -BLOCK_LOAD, 1, 3},
                                           IncrementCase{"BondedWithOffsetPulledAtP1", BLOCK_LOAD, 1, 3},
                                           IncrementCase{"NormalWithGapPressedAtP1", -BLOCK_LOAD, 1, 4},
                                           IncrementCase{"NormalWithGapPulledAtP1", BLOCK_LOAD, 1, 4},
                                           IncrementCase{"BondedWithGapPressedAtP1", -BLOCK_LOAD, 1, 5},
                                           IncrementCase{"BondedWithGapPulledAtP1", BLOCK_LOAD, 1, 5},
                                           IncrementCase{"SlidingPressedAtP1", -BLOCK_LOAD, 1, 2},
                                           IncrementCase{"PairPressedAtP1", -BLOCK_LOAD, 1, 1, true},
                                           IncrementCase{"PairPulledAtP1", BLOCK_LOAD, 1, 1, true},
                                           IncrementCase{"SlidingPairPressedAtP1", -BLOCK_LOAD, 1, 2, true},
                                           IncrementCase{"BondedWithOffsetPairPressedAtP1", -BLOCK_LOAD, 1, 3, true},
                                           IncrementCase{"BondedWithOffsetPairPulledAtP1", BLOCK_LOAD, 1, 3, true},
                                           IncrementCase{"NormalWithGapPairPressedAtP1", -BLOCK_LOAD, 1, 4, true},
                                           IncrementCase{"NormalWithGapPairPulledAtP1", BLOCK_LOAD, 1, 4, true},
                                           IncrementCase{"BondedWithGapPairPressedAtP1", -BLOCK_LOAD, 1, 5, true},
                                           IncrementCase{"BondedWithGapPairPulledAtP1", BLOCK_LOAD, 1, 5, true},
                                           IncrementCase{"PairPressedAtP2", -BLOCK_LOAD, 2, 1, true},
                                           IncrementCase{"PairPulledAtP2", BLOCK_LOAD, 2, 1, true}),
                         [](const ::testing::TestParamInfo<IncrementCase>& i) { return i.param.name; });

struct SpringPairCase {
    const char* name;
    std::vector<std::string> options;
    bool totals; // the first level of a model of springs that cannot switch writes no forces
    bool capped = false; // more than two p levels asked for: the run says it stops at p2
};

class SpringContacts : public ::testing::TestWithParam<SpringPairCase> {};

// Two boxes joined only by a spring pair: the upper one moves against the lower one by the
// load over the springs' stiffness (per unit area, on a unit interface), also when the load
// is applied in increments, and at order 2, where the springs tie the edge modes too and
// carry the whole load to the support.
TEST_P(SpringContacts, TheRelativeDisplacementIsForceOverStiffness)
{
    constexpr double KN = 1.0e8, KT = 5.0e7;
    ModelContactPair pair;
    pair.type = 6;
    pair.normals = {Vec3d{0.0, 0.0, 1.0}, Vec3d{0.0, 0.0, -1.0}};
    pair.stiffness = {KN, KT};
    int32_t lower = 0;
    ModelFile m = TwoBoxesWithPair(1, 1, pair, &lower);
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.z == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.z == 2.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 0.0, -BLOCK_LOAD}, true)};
    const SolvedRun run = Solve(m, GetParam().options);
    ASSERT_TRUE(run.results.ok) << run.child.output;
    double below = 0.0, above = 0.0;
    int32_t n_below = 0, n_above = 0;
    for (size_t i = 0; i < m.nodes.size(); ++i) {
        if (m.nodes[i].xyz.z != 1.0)
            continue;
        const double w = run.results.entities3[i].displacement[2];
        if (static_cast<int32_t>(i) < lower)
            below += w, ++n_below;
        else
            above += w, ++n_above;
    }
    ASSERT_EQ(n_below, 4);
    ASSERT_EQ(n_above, 4);
    EXPECT_NEAR(above / n_above - below / n_below, -BLOCK_LOAD / KN, 1e-3 * BLOCK_LOAD / KN) << run.child.output;
    const ReactionRecord* support = ConstraintReaction(run.results, 1);
    ASSERT_TRUE(support);
    EXPECT_NEAR(support->force[2], BLOCK_LOAD, 1e-4 * BLOCK_LOAD);
    if (GetParam().totals) {
        EXPECT_NEAR(LastContactTotal(run.child.output).z, -support->force[2], 1e-4 * BLOCK_LOAD) << run.child.output;
    }
    EXPECT_EQ(CountOccurrences(run.child.output, "Number of p levels limited to 2 for models with contacts\n"),
              GetParam().capped ? 1u : 0u)
        << run.child.output;
}

INSTANTIATE_TEST_SUITE_P(Runs, SpringContacts,
                         ::testing::Values(SpringPairCase{"Linear", {"/p:1"}, false},
                                           SpringPairCase{"LinearAtP2", {"/p:2"}, true},
                                           SpringPairCase{"LinearAtP3", {"/p:3"}, true, true},
                                           SpringPairCase{"LinearAtP4", {"/p:4"}, true, true},
                                           SpringPairCase{"InIncrements", {"/p:1", "/nloadsteps:2", "/epsNL:1e-6"}, false}),
                         [](const ::testing::TestParamInfo<SpringPairCase>& i) { return std::string(i.param.name); });

} // namespace
