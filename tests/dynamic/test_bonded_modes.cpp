#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tests/dynamic/marrun_child.h"
#include "tests/dynamic/modal_results_file.h"
#include "tests/support/cantilever_models.h"
#include "tests/support/child_process.h"
#include "tests/support/model_writer.h"
#include "tests/support/test_math.h"

namespace {

ModelFile OnePieceCantilever()
{
    ModelFile m = BoxMesh(2, 2, 20, {CANTILEVER_SIDE, CANTILEVER_SIDE, CANTILEVER_LENGTH}).build();
    ClampTheFoot(m);
    return m;
}

// Cut at mid-length into two parts with nodes of their own, the upper of ux x uy x 10 boxes;
// lower receives the lower part's node count.
ModelFile CutCantilever(int32_t ux, int32_t uy, int32_t* lower)
{
    ModelBuilder b;
    AddBoxMesh(b, 2, 2, 10, {0.0, 0.0, 0.0}, {CANTILEVER_SIDE, CANTILEVER_SIDE, CANTILEVER_LENGTH / 2});
    *lower = b.nodeCount();
    AddBoxMesh(b, ux, uy, 10, {0.0, 0.0, CANTILEVER_LENGTH / 2}, {CANTILEVER_SIDE, CANTILEVER_SIDE, CANTILEVER_LENGTH / 2});
    ModelFile m = b.build();
    ClampTheFoot(m);
    return m;
}

// The cut of matching meshes, the upper part's interface nodes and edges bonded to the lower
// part's.
ModelFile CutAndBonded()
{
    int32_t lower = 0;
    ModelFile m = CutCantilever(2, 2, &lower);
    BondCoincidentInterface(m, lower, CANTILEVER_LENGTH / 2);
    return m;
}

// The upper part of 3 x 3 boxes on the lower one of 2 x 2, tied by one bonded pair between
// their faces on the cut.
ModelFile CutWithPair()
{
    int32_t lower = 0;
    ModelFile m = CutCantilever(3, 3, &lower);
    ModelContactPair pair;
    for (int32_t f : m.facesWhere([](const Vec3d& p) { return p.z == CANTILEVER_LENGTH / 2; }))
        pair.faces[m.edges[std::abs(m.faces[f].edges[0]) - 1].first - 1 < lower ? 0 : 1].push_back(f);
    AddContactPair(m, pair);
    return m;
}

struct MarrunModes {
    ChildResult child;
    std::vector<double> frequencies; // as printed, in the order computed
    ResponseResults file;
};

MarrunModes RunModes(const ModelFile& m, const std::vector<std::string>& options)
{
    ScratchDir dir;
    m.write(dir.file("m.msh"));
    std::vector<std::string> args = {"/in:m.msh", "/omp:2"};
    args.insert(args.end(), options.begin(), options.end());
    MarrunModes r;
    r.child = RunMarrun(args, dir.path());
    r.frequencies = PrintedValues(r.child.output, "frequency = ");
    r.file = ReadResponseResults(dir.file("m.out"));
    return r;
}

// The run ended well and its console shows C built from the contacts.
void ExpectJoinedThroughC(const MarrunModes& r)
{
    ASSERT_EQ(r.child.status, 0) << r.child.output;
    EXPECT_NE(r.child.output.find("Number of constrained variables = "), std::string::npos) << r.child.output;
    EXPECT_EQ(r.child.output.find("C is identity matrix"), std::string::npos) << r.child.output;
    EXPECT_EQ(r.child.output.find("Shifting the K matrix"), std::string::npos) << r.child.output;
    ASSERT_TRUE(r.file.ok) << r.child.output;
}

// The first `count` frequencies of the results files agree within the relative tolerance.
void ExpectSameFrequencies(const MarrunModes& one, const MarrunModes& joined, size_t count, double tolerance)
{
    ASSERT_GE(one.file.frequencies.size(), count);
    ASSERT_GE(joined.file.frequencies.size(), count);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_GT(one.file.frequencies[i], 1.0) << i;
        EXPECT_NEAR(joined.file.frequencies[i] / one.file.frequencies[i], 1.0, tolerance) << i << "\n" << joined.child.output;
    }
}

// Of each bending pair (the square section's two directions) the summed x and y
// participation factors.
std::array<double, 2> PairParticipation(const ResponseResults& f, size_t first)
{
    return {f.participation.at(first)[0] + f.participation.at(first + 1)[0],
            f.participation.at(first)[1] + f.participation.at(first + 1)[1]};
}

struct Joining {
    const char* name;
    ModelFile (*model)();
    double tolerance;     // of the frequencies against the one-piece beam
    double participation; // of the pairs' participation factors, summed in single precision
};

void PrintTo(const Joining& j, std::ostream* os) { *os << j.name; }

class BondedCantileverModes : public ::testing::TestWithParam<Joining> {};

// Marrun joins the two halves through C: the first two bending pairs are the one-piece
// beam's (the matching meshes are the same discretisation; the pair's upper mesh is finer and
// tied by interpolation) and so are the masses they carry.
TEST_P(BondedCantileverModes, AreTheOnePieceBeams)
{
    const Joining& j = GetParam();
    const std::vector<std::string> options = {"/f:4", "/epsfreq:1e-7"};
    const MarrunModes one = RunModes(OnePieceCantilever(), options);
    const MarrunModes joined = RunModes(j.model(), options);
    ASSERT_EQ(one.child.status, 0) << one.child.output;
    ExpectJoinedThroughC(joined);
    ExpectSameFrequencies(one, joined, 4, j.tolerance);
    EXPECT_NEAR(one.file.frequencies[0], 83.5, 0.5);
    EXPECT_NEAR(one.file.frequencies[2], 500.0, 3.0);
    for (size_t first : {0u, 2u}) {
        const std::array<double, 2> a = PairParticipation(one.file, first), b = PairParticipation(joined.file, first);
        for (int k = 0; k < 2; ++k) {
            EXPECT_GT(a[k], 0.01) << first << " " << k;
            EXPECT_NEAR(b[k] / a[k], 1.0, j.participation) << first << " " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Marrun, BondedCantileverModes,
                         ::testing::Values(Joining{"NodeAndEdgeContacts", CutAndBonded, 1e-5, 1e-4},
                                           Joining{"NonMatchingPair", CutWithPair, 5e-3, 1e-3}),
                         [](const ::testing::TestParamInfo<Joining>& i) { return i.param.name; });

// The mode shapes in the results file are continuous across the bonded cut: every upper
// interface node moves with the lower node it is bonded to.
TEST(BondedCantileverShapes, MoveTogetherAcrossTheCut)
{
    int32_t lower = 0;
    CutCantilever(2, 2, &lower);
    const ModelFile m = CutAndBonded();
    const MarrunModes r = RunModes(m, {"/f:4"});
    ExpectJoinedThroughC(r);
    std::map<std::tuple<double, double>, int32_t> below;
    for (int32_t i = 0; i < lower; ++i)
        if (m.nodes[i].xyz.z == CANTILEVER_LENGTH / 2)
            below[{m.nodes[i].xyz.x, m.nodes[i].xyz.y}] = i;
    ASSERT_EQ(below.size(), 9u);
    ASSERT_EQ(r.file.modes.size(), 4u);
    for (const ResponseResults::step_t& mode : r.file.modes) {
        double largest = 0.0;
        for (const Vec3d& u : mode.displacements)
            largest = std::max(largest, std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z));
        ASSERT_GT(largest, 0.0);
        int32_t joined = 0;
        for (int32_t i = lower; i < static_cast<int32_t>(m.nodes.size()); ++i) {
            if (m.nodes[i].xyz.z != CANTILEVER_LENGTH / 2)
                continue;
            const Vec3d& a = mode.displacements.at(static_cast<size_t>(i));
            const Vec3d& b = mode.displacements.at(static_cast<size_t>(below.at({m.nodes[i].xyz.x, m.nodes[i].xyz.y})));
            EXPECT_NEAR(a.x, b.x, 1e-6 * largest);
            EXPECT_NEAR(a.y, b.y, 1e-6 * largest);
            EXPECT_NEAR(a.z, b.z, 1e-6 * largest);
            ++joined;
        }
        EXPECT_EQ(joined, 9);
    }
}

// A steel shell strip of 1 x 0.2 m (10 x 2 rectangles) clamped along x = 0; cut, its two
// halves of 5 x 2 rectangles are joined along x = 0.5 by bonded node and edge contacts.
ModelFile ClampedStrip(bool cut)
{
    ModelBuilder b;
    int32_t first = 0;
    if (cut) {
        AddPlateMesh(b, 5, 2, {0.0, 0.0, 0.0}, 0.5, 0.2);
        first = b.nodeCount();
        AddPlateMesh(b, 5, 2, {0.5, 0.0, 0.0}, 0.5, 0.2);
    } else {
        AddPlateMesh(b, 10, 2, {0.0, 0.0, 0.0}, 1.0, 0.2);
    }
    ModelFile m = b.build();
    m.addNodeGroup(1, m.nodesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.loads = {FixedConstraint(1, 1, 0x3f)};
    if (cut)
        BondCoincidentInterface(m, first, 0.0);
    return m;
}

// The shell-only path: the joined strip bends and twists as the one-piece strip (its first
// mode near 8.4 Hz).
TEST(BondedShellStripModes, AreTheOnePieceStrips)
{
    const std::vector<std::string> options = {"/f:4", "/epsfreq:1e-8"};
    const MarrunModes one = RunModes(ClampedStrip(false), options);
    const MarrunModes joined = RunModes(ClampedStrip(true), options);
    ASSERT_EQ(one.child.status, 0) << one.child.output;
    ExpectJoinedThroughC(joined);
    EXPECT_NEAR(one.frequencies.at(0), 8.4, 0.1);
    ASSERT_EQ(one.frequencies.size(), joined.frequencies.size());
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(joined.frequencies[i] / one.frequencies[i], 1.0, 1e-5) << i << "\n" << joined.child.output;
}

// A model of solids and shells: the skin's shell-covered edges come before the cut in the
// numbering, so the refined level's edge modes and the model's dof nodes differ there; C
// follows the level, and the joined cantilever has the one-piece one's modes.
TEST(BondedMixedModes, AreTheOnePieceModels)
{
    const std::vector<std::string> options = {"/f:4", "/epsfreq:1e-7"};
    const MarrunModes one = RunModes(SkinnedCantilever(false), options);
    const MarrunModes joined = RunModes(SkinnedCantilever(true), options);
    ASSERT_EQ(one.child.status, 0) << one.child.output;
    EXPECT_NE(one.child.output.find("model_type = MT_MIXED"), std::string::npos) << one.child.output;
    ExpectJoinedThroughC(joined);
    // The skin stiffens the beam.
    EXPECT_GT(one.file.frequencies.at(0), 85.0);
    ExpectSameFrequencies(one, joined, 4, 1e-5);
}

class SkinnedAtTheCutModes : public ::testing::TestWithParam<std::tuple<bool, CutJoint>> {};

// Skins on both sides of one half reach the cut, whose solid edges and corners under them carry
// 6 unknowns and the edges their quadratic modes: joined again by node and edge contacts or a
// bonded pair, the skinned cantilever has the one-piece one's modes, whichever half is skinned.
TEST_P(SkinnedAtTheCutModes, AreTheOnePieceModels)
{
    const auto [upper_skin, joint] = GetParam();
    const std::vector<std::string> options = {"/f:4", "/epsfreq:1e-7"};
    const MarrunModes one = RunModes(SkinnedToTheCut(upper_skin, CutJoint::NONE), options);
    const MarrunModes joined = RunModes(SkinnedToTheCut(upper_skin, joint), options);
    ASSERT_EQ(one.child.status, 0) << one.child.output;
    ExpectJoinedThroughC(joined);
    ExpectSameFrequencies(one, joined, 4, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Joints, SkinnedAtTheCutModes,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(CutJoint::CONTACTS, CutJoint::PAIR)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, CutJoint>>& i) {
                             return std::string(std::get<0>(i.param) ? "UpperSkin" : "LowerSkin") +
                                    (std::get<1>(i.param) == CutJoint::PAIR ? "Pair" : "Contacts");
                         });

class SkinnedPairModes : public ::testing::TestWithParam<std::array<bool, 2>> {};

// Halves of 2 x 2 and 3 x 3 cells with thin skins reaching the cut, joined by a bonded pair
// (the skinned corners of the cut are solid nodes with 6 unknowns; the finer half is the
// slaves' side whatever node comes first): every numbering gives one set of frequencies, about
// as far from the one-piece skinned beam's as the bare pair's are from the bare beam's.
TEST_P(SkinnedPairModes, AreTheOnePieceModels)
{
    const std::array<bool, 2> skin = GetParam();
    const std::vector<std::string> options = {"/f:4", "/epsfreq:1e-7"};
    const MarrunModes bare = RunModes(SkinnedHalvesWithPair({2, 0}, {false, false}, 0), options);
    const MarrunModes bare_pair = RunModes(SkinnedHalvesWithPair({2, 3}, {false, false}, 0), options);
    const MarrunModes one = RunModes(SkinnedHalvesWithPair({2, 0}, skin, 0), options);
    ASSERT_EQ(one.child.status, 0) << one.child.output;
    ExpectJoinedThroughC(bare_pair);
    ASSERT_GE(bare.file.frequencies.size(), 4u);
    double bare_error = 0.0;
    for (size_t i = 0; i < 4; ++i)
        bare_error = std::fmax(bare_error, std::fabs(bare_pair.file.frequencies.at(i) / bare.file.frequencies[i] - 1.0));
    const MarrunModes first = RunModes(SkinnedHalvesWithPair({2, 3}, skin, 0), options);
    const MarrunModes other = RunModes(SkinnedHalvesWithPair({2, 3}, skin, 4), options);
    ExpectJoinedThroughC(first);
    ExpectJoinedThroughC(other);
    // The skins' share of the interpolated cut adds a little to the bare pair's error (2% of
    // it on the target half); the coarse half as the slaves' side was 2.6 times as far.
    ExpectSameFrequencies(one, first, 4, 1.5 * bare_error);
    // Each mode converges to 1e-7 of its frequency.
    ExpectSameFrequencies(first, other, 4, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Skins, SkinnedPairModes,
                         ::testing::Values(std::array<bool, 2>{true, true}, std::array<bool, 2>{true, false}),
                         [](const ::testing::TestParamInfo<std::array<bool, 2>>& i) {
                             return std::string(i.param[1] ? "BothHalves" : "TargetHalf");
                         });

// A stubby steel block 0.2 x 0.1 x 0.1 of 2 x 3 x 3 boxes clamped at x = 0, the half beyond
// x = 0.1 of the given density: cut there into two parts with nodes of their own joined by
// bonded node and edge contacts, or whole (the same elements, the cut's nodes shared).
ModelFile StubbyBlock(bool cut, double outer_density)
{
    ModelBuilder parts;
    AddBoxMesh(parts, 1, 3, 3, {0.0, 0.0, 0.0}, {0.1, 0.1, 0.1});
    const int32_t first = parts.nodeCount();
    const int32_t inner = static_cast<int32_t>(parts.tets().size());
    AddBoxMesh(parts, 1, 3, 3, {0.1, 0.0, 0.0}, {0.1, 0.1, 0.1});
    ModelBuilder whole;
    std::map<std::tuple<double, double, double>, int32_t> at;
    std::vector<int32_t> node(static_cast<size_t>(parts.nodeCount()));
    for (int32_t i = 0; i < parts.nodeCount(); ++i) {
        const Vec3d& p = parts.node(i);
        const auto key = std::make_tuple(p.x, p.y, p.z);
        const auto found = at.find(key);
        node[i] = found != at.end() ? found->second : (at[key] = whole.addNode(p));
    }
    for (const auto& t : parts.tets())
        whole.addTet(node[t[0]], node[t[1]], node[t[2]], node[t[3]]);
    ModelFile m = (cut ? parts : whole).build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7)};
    m.materials.push_back(IsotropicMaterial(2, STEEL_YOUNG, STEEL_POISSON, outer_density, 2.5e8));
    m.material_ranges = {{1, 1, inner}, {2, inner + 1, static_cast<int32_t>(m.solids.size())}};
    if (cut)
        BondCoincidentNodes(m, first, [](const Vec3d& p) { return p.x == 0.1; });
    return m;
}

// Tied at the cut, the block has the uncut block's frequencies to the solver's accuracy, with
// steel beyond the cut and with a part there of density 1 (which raises them threefold).
TEST(TiedStubbyBlockModes, AreTheUncutBlocks)
{
    for (const double density : {STEEL_DENSITY, 1.0}) {
        const std::vector<std::string> tight = {"/f:6", "/epsfreq:1e-8"};
        const MarrunModes one = RunModes(StubbyBlock(false, density), tight);
        const MarrunModes joined = RunModes(StubbyBlock(true, density), tight);
        ASSERT_EQ(one.child.status, 0) << one.child.output;
        ExpectJoinedThroughC(joined);
        ExpectSameFrequencies(one, joined, 6, 1e-6);
        EXPECT_NEAR(one.file.frequencies.at(0), density == 1.0 ? 5431.1 : 1821.4, 0.5);
    }
}

// Its contacts replaced by stiff springs, the block is at most as stiff as the uncut one (the
// springs' space holds the uncut one's, with the same stiffness and mass), and only a little
// softer: converged tightly its frequencies lie below the uncut block's by some 1e-5, with steel
// or a part of density 1 beyond the cut. (In cycles of 20 steps throughout the residual of the
// sixth mode stalled at 1.03e-3 against its bound of 1e-3: fatal 16. With the rounding of
// AVX-512 kernels in the coarse solves it stalled at 1.42e-3 in cycles of 2,560 steps, its
// value settled to 4e-12 a step: fatal 16 again, until a long cycle that lowers neither ended
// the mode.)
TEST(TiedStubbyBlockModes, OnStiffSpringsAreJustBelowTheUncutBlock)
{
    for (const double density : {STEEL_DENSITY, 1.0}) {
        const std::vector<std::string> tight = {"/f:6", "/epsfreq:1e-8"};
        const MarrunModes one = RunModes(StubbyBlock(false, density), tight);
        std::vector<std::string> replaced = tight;
        replaced.insert(replaced.end(), {"/replAll", "/replSpring:1000"});
        const MarrunModes springs = RunModes(StubbyBlock(true, density), replaced);
        ASSERT_EQ(one.child.status, 0) << one.child.output;
        ASSERT_EQ(springs.child.status, 0) << springs.child.output;
        ASSERT_EQ(one.file.frequencies.size(), 6u);
        ASSERT_EQ(springs.file.frequencies.size(), 6u);
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_LE(springs.file.frequencies[i], one.file.frequencies[i] * (1.0 + 1e-6)) << density << " " << i;
            EXPECT_GT(springs.file.frequencies[i], one.file.frequencies[i] * (1.0 - 1e-4)) << density << " " << i;
        }
    }
}

// The same at the default tolerance (1e-3 on lambda) for the steel block: never above the
// uncut one by more than that.
TEST(TiedStubbyBlockModes, OnStiffSpringsAreNotAboveTheUncutBlock)
{
    const MarrunModes one = RunModes(StubbyBlock(false, STEEL_DENSITY), {"/f:6", "/epsfreq:1e-8"});
    const MarrunModes springs = RunModes(StubbyBlock(true, STEEL_DENSITY), {"/f:6", "/replAll", "/replSpring:1000"});
    ASSERT_EQ(one.child.status, 0) << one.child.output;
    ASSERT_EQ(springs.child.status, 0) << springs.child.output;
    EXPECT_NE(springs.child.output.find(" contacts were replaced by springs"), std::string::npos) << springs.child.output;
    ASSERT_EQ(one.file.frequencies.size(), 6u);
    ASSERT_EQ(springs.file.frequencies.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_LE(springs.file.frequencies[i], one.file.frequencies[i] * (1.0 + 5e-4)) << i;
        EXPECT_GT(springs.file.frequencies[i], one.file.frequencies[i] * (1.0 - 1e-3)) << i;
    }
}

// A pin on the side x = 0 of the tip, at the middle node of its edge there: closed, it holds
// that node across the side as a fix along x does, and the bending mode along x rises from
// 83.5 Hz to about 350 Hz; the same pin 1 mm off the side is open and stays open, and
// nothing changes. The bending along y is left alone by both.
TEST(PinnedCantileverModes, RiseAsWithTheTipHeld)
{
    const std::vector<std::string> options = {"/f:3", "/epsfreq:1e-7"};
    ModelFile held = OnePieceCantilever();
    held.addNodeGroup(2, held.nodesWhere([](const Vec3d& p) {
        return p.x == 0.0 && p.y == CANTILEVER_SIDE / 2 && p.z == CANTILEVER_LENGTH;
    }));
    held.loads.push_back(FixedConstraint(2, 2, 0x1));
    const MarrunModes fixed = RunModes(held, options);
    ASSERT_EQ(fixed.child.status, 0) << fixed.child.output;
    auto pinned = [&](float x) {
        ModelFile m = OnePieceCantilever();
        m.tagged.push_back(PinContactsRecord(
            {ModelPin{{x, static_cast<float>(CANTILEVER_SIDE / 2), static_cast<float>(CANTILEVER_LENGTH)}, 0}}));
        return RunModes(m, options);
    };
    const MarrunModes closed = pinned(0.0f);
    ExpectJoinedThroughC(closed);
    ExpectSameFrequencies(fixed, closed, 3, 1e-5);
    ASSERT_GE(fixed.file.frequencies.size(), 3u);
    EXPECT_NEAR(fixed.file.frequencies[0], 83.5, 0.5);
    EXPECT_GT(fixed.file.frequencies[1], 300.0);

    const MarrunModes open = pinned(-0.001f);
    ASSERT_EQ(open.child.status, 0) << open.child.output;
    const MarrunModes free = RunModes(OnePieceCantilever(), options);
    ExpectSameFrequencies(free, open, 3, 1e-5);
}

// The cantilever's clamp moved along x: the frequency response's projections of the base
// excitation on the modes are the one-piece beam's. Within each bending pair of the square
// section the two modes may split the pair's share differently, so each pair's share is
// compared.
TEST(BondedCantileverResponse, ProjectsAsTheOnePieceBeam)
{
    auto shaken = [](ModelFile m) {
        m.loads = {FixedConstraint(1, 1, 0x7, {1.0, 0.0, 0.0})};
        return RunModes(m, {"/f:4", "/FR", "/epsfreq:1e-7"});
    };
    const MarrunModes one = shaken(OnePieceCantilever());
    const MarrunModes joined = shaken(CutAndBonded());
    ASSERT_EQ(one.child.status, 0) << one.child.output;
    ExpectJoinedThroughC(joined);
    EXPECT_NE(joined.child.output.find("One base excitation condition\n"), std::string::npos) << joined.child.output;
    ExpectSameFrequencies(one, joined, 4, 1e-5);
    ASSERT_EQ(one.file.projections.size(), 1u);
    ASSERT_EQ(joined.file.projections.size(), 1u);
    const std::vector<double>& a = one.file.projections[0];
    const std::vector<double>& b = joined.file.projections[0];
    ASSERT_EQ(a.size(), 4u);
    ASSERT_EQ(b.size(), 4u);
    for (size_t first : {0u, 2u}) {
        const double pa = std::hypot(a[first], a[first + 1]), pb = std::hypot(b[first], b[first + 1]);
        EXPECT_GT(pa, 1.0) << first;
        EXPECT_NEAR(pb / pa, 1.0, 1e-4) << first;
    }
}

// Korvath's stresses of the cantilever pressed by 100 kN on its top: the bonded halves
// buckle at the one-piece column's load factor (Euler's pi^2 EI / (4 L^2 P) is 43.2), and
// prestressed they vibrate at its lowered frequencies. The stresses come back as nodal
// values, which each half averages over its own elements at the cut: the factors differ by
// some 1e-5.
TEST(BondedColumnPrestress, BucklesAndVibratesAsTheOnePieceColumn)
{
    auto pressed = [](ModelFile m, const std::string& option) {
        m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.z == CANTILEVER_LENGTH; }));
        m.loads.push_back(ForceLoad(2, 2, {0.0, 0.0, -1.0e5}, true));
        ScratchDir dir;
        m.write(dir.file("m.msh"));
        MarrunModes r;
        // The stress states of both models are solved tightly enough to be the same state.
        const ChildResult k = RunKorvath({"/in:m.msh", "/out:static.out", "/epsCG:1e-10", "/epsX:1e-10"}, dir.path());
        if (k.status != 0) {
            r.child = k;
            return r;
        }
        r.child = RunMarrun({"/in:m.msh", "/out:r.out", "/f:2", "/epsfreq:1e-7", option + ":static.out"}, dir.path());
        r.frequencies = PrintedValues(r.child.output, "corrected lambda = ");
        r.file = ReadResponseResults(dir.file("r.out"));
        return r;
    };
    for (const std::string option : {"/buckling", "/prestress"}) {
        const MarrunModes one = pressed(OnePieceCantilever(), option);
        const MarrunModes joined = pressed(CutAndBonded(), option);
        ASSERT_EQ(one.child.status, 0) << one.child.output;
        ExpectJoinedThroughC(joined);
        ASSERT_GE(one.frequencies.size(), 2u) << one.child.output;
        ASSERT_EQ(joined.frequencies.size(), one.frequencies.size()) << joined.child.output;
        for (size_t i = 0; i < 2; ++i)
            EXPECT_NEAR(joined.frequencies[i] / one.frequencies[i], 1.0, 1e-4) << option << " " << i;
        EXPECT_NEAR(one.frequencies[0], option == "/buckling" ? 43.2 : 2.69e5, option == "/buckling" ? 0.5 : 0.01e5);
    }
}

// Unsupported, the bonded halves are one body: its six rigid motions, taken analytically
// through C, come first at exactly 0 Hz, and the free-free bending pair near 512 Hz is the
// one-piece bar's.
TEST(BondedFreeBarModes, AreTheOnePieceBars)
{
    const std::vector<std::string> options = {"/f:8", "/epsfreq:1e-7"};
    auto unsupported = [](ModelFile m) {
        m.loads.clear();
        m.face_groups.clear();
        return m;
    };
    const MarrunModes one = RunModes(unsupported(OnePieceCantilever()), options);
    const MarrunModes joined = RunModes(unsupported(CutAndBonded()), options);
    ASSERT_EQ(one.child.status, 0) << one.child.output;
    ExpectJoinedThroughC(joined);
    EXPECT_NE(joined.child.output.find("nRigidTotal = 6\n"), std::string::npos) << joined.child.output;
    ASSERT_EQ(joined.file.frequencies.size(), 8u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(joined.file.frequencies[i], 0.0f) << i;
    ASSERT_EQ(one.file.frequencies.size(), 8u);
    for (size_t i = 6; i < 8; ++i) {
        EXPECT_NEAR(one.file.frequencies[i], 512.0, 2.0) << i;
        EXPECT_NEAR(joined.file.frequencies[i] / one.file.frequencies[i], 1.0, 1e-5) << i;
    }
}

} // namespace
