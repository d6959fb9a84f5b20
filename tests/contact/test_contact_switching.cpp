#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "contact/contact_library.h"
#include "control/globals.h"
#include "control/model/model.h"
#include "tests/contact/library_kinds.h"
#include "tests/support/fatal_exit.h"

namespace {

// Values exact in binary, so that the strict comparisons meet their boundary exactly: the
// gap tolerance is epsClose times the larger displacement, 2^-10 * 2^-6 = 2^-16.
constexpr double SWITCH_TEST_EPS_CLOSE = 1.0 / 1024.0;
constexpr double SWITCH_TEST_TARGET = 1.0 / 64.0;
constexpr double SWITCH_TEST_TOL = 1.0 / 65536.0;

// Six vertex nodes and three edges (0-1, 1-2, 3-4); the switching options at known values.
template <class Kind>
class ContactSwitchingTest : public ::testing::Test {
protected:
    using TContact = typename Kind::TContact;
    using Value = std::conditional_t<Kind::NDOF == 3, Vec3d, Vec6d>;

    void SetUp() override
    {
        saved_ = {n_vertex_nodes, n_edges, n_faces, n_entities, edge_nodes, epsClose, epsOpen, epsNLOpen, info};
        n_vertex_nodes = 6;
        n_edges = 3;
        n_faces = 0;
        n_entities = 9;
        edge_nodes = edges_;
        epsClose = SWITCH_TEST_EPS_CLOSE;
        epsOpen = 0.1;
        epsNLOpen = 0.05;
        info = 0;
        u_.assign(9, Value{});
        r_.assign(9, Value{});
    }
    void TearDown() override
    {
        n_vertex_nodes = saved_.nv;
        n_edges = saved_.ne;
        n_faces = saved_.nf;
        n_entities = saved_.n;
        edge_nodes = saved_.edges;
        epsClose = saved_.close;
        epsOpen = saved_.open;
        epsNLOpen = saved_.nlOpen;
        info = saved_.info;
    }

    // A separating contact of node 0 onto node 1 along z.
    TContact Separating(bool on)
    {
        TContact c = MakeNodeContact<TContact>(0, 1, 1);
        c.direction = {0.0, 0.0, 1.0};
        c.distance = 0.0;
        c.initFlags();
        c.setOn(on);
        return c;
    }
    static double& Z(Value& v) { return reinterpret_cast<double*>(&v)[2]; }

    // checkSwitch with what it printed.
    int32_t Check(TContact& c, double x, bool all, std::string* out = nullptr)
    {
        ::testing::internal::CaptureStdout();
        const int32_t result = c.checkSwitch(u_.data(), r_.data(), x, all);
        const std::string text = ::testing::internal::GetCapturedStdout();
        if (out)
            *out = text;
        return result;
    }

    struct Saved {
        int32_t nv, ne, nf, n;
        int32_t (*edges)[2];
        double close, open, nlOpen;
        int32_t info;
    } saved_{};
    int32_t edges_[3][2] = {{0, 1}, {1, 2}, {3, 4}};
    std::vector<Value> u_, r_;
};

using BothLibraries = ::testing::Types<Lib3Kind, Lib6Kind>;
TYPED_TEST_SUITE(ContactSwitchingTest, BothLibraries);

// The penetration test is strict: a gap of exactly minus the tolerance keeps the contact off,
// twice that switches it on.
TYPED_TEST(ContactSwitchingTest, AnOffContactSwitchesOnOnlyBeyondItsTolerance)
{
    struct Case {
        double gap;
        int32_t expected;
    };
    for (const Case& k : {Case{-2.0 * SWITCH_TEST_TOL, 1}, Case{-SWITCH_TEST_TOL, 0}, Case{0.0, 0},
                          Case{SWITCH_TEST_TOL, 0}}) {
        auto c = this->Separating(false);
        ASSERT_FALSE(c.isOn());
        this->Z(this->u_[1]) = SWITCH_TEST_TARGET;
        this->Z(this->u_[0]) = SWITCH_TEST_TARGET + k.gap;
        EXPECT_EQ(this->Check(c, 1.0, false), k.expected) << k.gap;
        EXPECT_EQ(c.isOn(), k.expected == 1) << k.gap;
    }
}

// An on contact opens when the pull on its slave passes epsOpen times the force scale (or
// epsNLOpen times its carried force); an edge slave reads the residual the other way.
TYPED_TEST(ContactSwitchingTest, AnOnContactSwitchesOffOnlyWhenItPullsBeyondEps)
{
    struct Case {
        bool edge;
        double residual, force, x;
        int32_t expected;
    };
    for (const Case& k : {Case{false, 0.2, 0.0, 1.0, 2}, Case{false, 0.1, 0.0, 1.0, 0}, Case{false, -0.2, 0.0, 1.0, 0},
                          Case{true, -0.2, 0.0, 1.0, 2}, Case{true, 0.2, 0.0, 1.0, 0},
                          // eps = 0.05 |_force| = 0.5 > 0.1 x: _force + p = 10.4 passes it, 10.6 - 11 not
                          Case{false, 0.4, 10.0, 1.0, 2}, Case{false, -0.4, -10.0, 1.0, 0}}) {
        auto c = this->Separating(true);
        if (k.edge) {
            c._sDof = n_vertex_nodes + 2;
            c.slaveKind = 2;
        }
        c._force = k.force;
        ASSERT_TRUE(c.isOn());
        this->r_.assign(9, {});
        this->Z(this->r_[static_cast<size_t>(c.sDof())]) = k.residual;
        EXPECT_EQ(this->Check(c, k.x, true), k.expected) << k.edge << " " << k.residual;
        EXPECT_EQ(c.isOn(), k.expected == 0);
    }
}

TYPED_TEST(ContactSwitchingTest, PrintsEachDecisionWithItsSpacing)
{
    auto closing = this->Separating(false);
    this->Z(this->u_[0]) = -0.5;
    std::string out;
    ASSERT_EQ(this->Check(closing, 1.0, false, &out), 1);
    EXPECT_EQ(out, "Switch  on contact 0     cX = -0.5  eps = 0.000488  dist = 0\n");

    auto opening = this->Separating(true);
    opening._sDof = n_vertex_nodes + 1;
    opening.slaveKind = 2;
    this->Z(this->r_[7]) = -0.25;
    ASSERT_EQ(this->Check(opening, 1.0, true, &out), 2);
    EXPECT_EQ(out, "Switch off contact 7     (edge 1   ) force = 0.25  eps = 0.1  _force = 0\n");

    info = 2;
    auto kept = this->Separating(false);
    this->u_.assign(9, {});
    ASSERT_EQ(this->Check(kept, 1.0, false, &out), 0);
    EXPECT_EQ(out, "Keep off   contact 0     off cX = 0  eps = 0\n");
    auto held = this->Separating(true);
    this->r_.assign(9, {});
    ASSERT_EQ(this->Check(held, 1.0, false, &out), 0);
    EXPECT_EQ(out, "Keep  on   contact 0     force = 0  eps = 0.1  _force = 0\n");
}

// Bonded, sliding and plain springs never switch; an edge contact that follows its end
// nodes is left to them.
TYPED_TEST(ContactSwitchingTest, OnlySwitchableContactsOnTheirOwnAreTested)
{
    this->Z(this->u_[0]) = -1.0;
    for (int8_t type : {0, 2, 6}) {
        auto c = MakeNodeContact<typename TestFixture::TContact>(0, 1, type);
        c.direction = {0.0, 0.0, 1.0};
        c.initFlags();
        const bool before = c.isOn();
        EXPECT_EQ(this->Check(c, 1.0, false), 0) << int(type);
        EXPECT_EQ(c.isOn(), before);
    }
    auto end = this->Separating(false);
    auto edge = this->Separating(false);
    edge._sDof = n_vertex_nodes;
    edge.slaveKind = 1;
    edge.endContacts[0] = edge.endContacts[1] = &end;
    ASSERT_TRUE(edge.followsEndNodes());
    EXPECT_EQ(this->Check(edge, 1.0, true), 0);
    EXPECT_FALSE(edge.isOn());
}

// A run whose pairs fill the contact pressure (a nonconforming solid stress run), or a
// conforming one, for the spring tests; the globals come back afterwards.
template <class Manager>
class PressureRun {
public:
    PressureRun(Manager*& published, bool nonconforming)
        : published_(published), saved_(published), model_(model_type), solution_(solution_type)
    {
        published = &manager;
        model_type = MT_3D;
        solution_type = ST_STRESS;
        manager.nonconforming = nonconforming;
        manager.pairs.resize(1);
        manager.pairs[0].maxPressure = 2.0;
    }
    ~PressureRun()
    {
        published_ = saved_;
        model_type = model_;
        solution_type = solution_;
    }
    PressureRun(const PressureRun&) = delete;
    PressureRun& operator=(const PressureRun&) = delete;

    Manager manager;

private:
    Manager*& published_;
    Manager* saved_;
    int32_t model_, solution_;
};

// A spring that replaced a contact of a pair opens on the pressure at its slave, beyond a
// twentieth of the pair's largest pressure.
TYPED_TEST(ContactSwitchingTest, AReplacementSpringOfAPairOpensOnThePressureAtItsSlave)
{
    PressureRun<typename TypeParam::ContactManager> run(TypeParam::manager(), true);
    std::vector<Vec3d>& pressure = TypeParam::NDOF == 3 ? lib3::switchingPressure3 : lib6::switchingPressure3;
    for (const auto& [p, expected] : {std::tuple{0.1, 0}, std::tuple{0.11, 2}}) {
        auto spring = this->Separating(true);
        spring._type = 7;
        spring.baseType = 1;
        spring._label = 0;
        this->Z(spring.force) = -5.0;
        run.manager.springContacts = {spring};
        pressure.assign(9, Vec3d{0.0, 0.0, 0.0});
        pressure[0].z = p;
        EXPECT_EQ(this->Check(spring, 1.0, false), expected) << p;
    }
    pressure.clear();
}

// Where no pressure is filled (a spring without a pair, or a conforming model) a replacement
// spring opens on its own tension, its force along the normal, beyond the pass's force scale
// times epsOpen, as the contacts open on their forces; the pressure array is not read.
TYPED_TEST(ContactSwitchingTest, WithoutAPressureAReplacementSpringOpensOnItsTension)
{
    std::vector<Vec3d>& pressure = TypeParam::NDOF == 3 ? lib3::switchingPressure3 : lib6::switchingPressure3;
    struct Case {
        bool nonconforming;
        int32_t label;
        double tension;
        int32_t expected;
    };
    for (const Case& k : {Case{true, -1, 0.11, 2}, Case{true, -1, 0.1, 0}, Case{false, 0, 0.11, 2},
                          Case{false, 0, 0.1, 0}, Case{false, -1, -3.0, 0}, Case{true, -1, -3.0, 0}}) {
        PressureRun<typename TypeParam::ContactManager> run(TypeParam::manager(), k.nonconforming);
        auto spring = this->Separating(true);
        spring._type = 7;
        spring.baseType = 1;
        spring._label = k.label;
        this->Z(spring.force) = k.tension;
        run.manager.springContacts = {spring};
        pressure.assign(9, Vec3d{0.0, 0.0, 5.0});
        EXPECT_EQ(this->Check(spring, 1.0, false), k.expected)
            << k.nonconforming << " " << k.label << " " << k.tension;
        EXPECT_EQ(spring.isOn(), k.expected == 0);
    }
    pressure.clear();
}

// The normal force of every on contact is its slave's force along the direction (the other
// way at an edge slave); off contacts carry none; springs keep what they had.
TYPED_TEST(ContactSwitchingTest, NormalForcesAreTheSlavesForceAlongTheDirection)
{
    using Manager = typename TypeParam::ContactManager;
    using ValueF = std::conditional_t<TypeParam::NDOF == 3, Vec3f, Vec6f>;
    Manager manager;
    manager.contacts = {this->Separating(true), this->Separating(false), this->Separating(true)};
    manager.contacts[1]._sDof = 2;
    manager.contacts[1]._force = 7.0;
    manager.contacts[2]._sDof = n_vertex_nodes + 1;
    manager.contacts[2].slaveKind = 2;
    manager.springContacts = {this->Separating(true)};
    manager.springContacts[0]._force = 3.0;
    manager.nProcessed = 2;
    std::vector<ValueF> v(9, ValueF{});
    reinterpret_cast<float*>(&v[0])[2] = 1.5f;
    reinterpret_cast<float*>(&v[0])[0] = 9.0f;
    reinterpret_cast<float*>(&v[7])[2] = 2.5f;

    manager.setNormalForces(v.data(), false);
    EXPECT_EQ(manager.contacts[0]._force, 1.5);
    EXPECT_EQ(manager.contacts[1]._force, 0.0);
    EXPECT_EQ(manager.contacts[2]._force, 0.0); // beyond nProcessed: untouched
    manager.setNormalForces(v.data(), true);
    EXPECT_EQ(manager.contacts[2]._force, -2.5);
    EXPECT_EQ(manager.springContacts[0]._force, 3.0);
}

contact_states_t PackedStates(std::vector<uint8_t> bytes)
{
    contact_states_t s;
    s.n = static_cast<int32_t>(bytes.size());
    s.bits = std::move(bytes);
    return s;
}

// Contacts, then pins, then springs, eight to a byte; the bits past the count stay 0.
TYPED_TEST(ContactSwitchingTest, StatesArePackedEightToAByte)
{
    using Manager = typename TypeParam::ContactManager;
    struct Case {
        size_t contacts, pins, springs;
        std::vector<uint8_t> bytes;
    };
    for (const Case& k : {Case{8, 0, 0, {0xFF}}, Case{9, 0, 0, {0xFF, 0x01}}, Case{5, 2, 2, {0xFF, 0x01}}}) {
        Manager manager;
        manager.contacts.assign(k.contacts, this->Separating(true));
        manager.pinContacts.resize(k.pins);
        for (auto& pin : manager.pinContacts)
            pin.setOn(true);
        manager.springContacts.assign(k.springs, this->Separating(true));
        ContactStatesHistory history(4);
        ASSERT_TRUE(history.add(PackedStates(k.bytes)));
        EXPECT_FALSE(manager.pushStates(history)) << k.contacts;
        EXPECT_EQ(history.size(), 1);
    }
    Manager manager;
    manager.contacts.assign(9, this->Separating(true));
    manager.contacts[8].setOn(false);
    manager.contacts[3].setOn(false);
    ContactStatesHistory history(4);
    ASSERT_TRUE(history.add(PackedStates({0xF7, 0x00})));
    EXPECT_FALSE(manager.pushStates(history));
    manager.contacts[3].setOn(true);
    EXPECT_TRUE(manager.pushStates(history));
    EXPECT_FALSE(manager.pushStates(history));
}

TEST(ContactStatesHistory, KeepsTheLastFourAndRefusesAStateItHolds)
{
    ContactStatesHistory history(4);
    for (uint8_t s : {0xA, 0xB, 0xC, 0xD})
        ASSERT_TRUE(history.add(PackedStates({s})));
    EXPECT_FALSE(history.add(PackedStates({0xB})));
    EXPECT_TRUE(history.add(PackedStates({0xE}))); // drops A
    EXPECT_EQ(history.size(), 4);
    EXPECT_TRUE(history.add(PackedStates({0xA}))); // drops B
    EXPECT_FALSE(history.add(PackedStates({0xC})));
    EXPECT_TRUE(history.add(PackedStates({0xB})));
    EXPECT_TRUE(PackedStates({}).equals(PackedStates({})));
}

void CompareStatesOfDifferentSizes()
{
    StdoutToStderr();
    PackedStates({1}).equals(PackedStates({1, 0}));
}

TEST(ContactStatesHistory, StatesOfDifferentSizesAreAnInternalFault)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CompareStatesOfDifferentSizes(), ::testing::ExitedWithCode(FatalStatus(35)),
                "Different sizes of contacts states arrays");
}

} // namespace
