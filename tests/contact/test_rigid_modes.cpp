/*
 * Checks which rigid motions of each component remain once fixes, plane models and contacts are
 * taken into account, and how they become nodal vectors. A test calls init, adds constraints
 * directly or through the contact manager, and then counts or reads the modes. For the vectors,
 * storeVectors writes them to the work file, LoadRigidModeVectors reads them into an orthonormal
 * list, and the projection functions remove that part from a field. The fixture sets up the global
 * component graph, points and contact managers that these steps share, and clears them afterwards.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contact/contact_library.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "elements/nodal_arrays.h"
#include "elements/vector_ops.h"
#include "sparse/globals.h"
#include "sparse/iterations/soft_spring.h"
#include "tests/contact/constraint_support.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/test_math.h"

namespace {

// Treats translation and rotation entries alike, as one vector of six numbers; this is the product
// in which the modes are orthonormal.
double Dot6(const Vec6d& a, const Vec6d& b)
{
    return a.tx * b.tx + a.ty * b.ty + a.tz * b.tz + a.rx * b.rx + a.ry * b.ry + a.rz * b.rz;
}

double Dot3(const Vec3d& a, const Vec3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The displacement of the point under the rigid motion (t, w).
Vec3d Motion(const Vec6d& m, const Vec3d& x)
{
    // The linearised motion t + w x x, with the turn taken about the global origin. For t = (2,
    // -1, 0), w = (0, 0, 1) and the point (1, 2, 0) the turn gives (-2, 1, 0), so the point stays
    // at rest.
    const Vec3d r = Cross(Vec3d{m.rx, m.ry, m.rz}, x);
    return Vec3d{m.tx + r.x, m.ty + r.y, m.tz + r.z};
}

// The model state the rigid modes read, set for a test and cleared afterwards: the
// component graph with its supercomponent labels and the point coordinates.
class RigidModesTest : public ::testing::Test {
protected:
    // Begins with a 3D model of a single component. Both libraries get a manager because the mode
    // code looks at the contacts through these global pointers.
    void SetUp() override
    {
        model_type = MT_3D;
        lib3::contactManager = &manager3_;
        lib6::contactManager = &manager6_;
        setComponents({0});
    }
    void TearDown() override
    {
        constraint_support::ClearModel();
        // Pairs with the malloc in boxModel; for tests without an edge the pointer is null and
        // free does nothing.
        std::free(edge_nodes);
        edge_nodes = nullptr;
        k11.n = 0;
        // The loaded vectors are in global lists, which would otherwise reach the next test along
        // with useVectors.
        lib3::FreeRigidModeVectors();
        lib6::FreeRigidModeVectors();
        lib3::rigidModes.useVectors = lib6::rigidModes.useVectors = 0;
        // The managers are members of the fixture and die with it, so the globals must not go on
        // pointing to them.
        lib3::contactManager = nullptr;
        lib6::contactManager = nullptr;
    }

    // One label for each component. Components with equal labels form one supercomponent, that is,
    // they are connected in some way.
    void setComponents(const std::vector<int32_t>& labels) { constraint_support::SetComponents(labels); }
    void setPoints(const std::vector<Vec3d>& points) { constraint_support::SetPoints(points); }

    // Counting prints a line for each component; tests that do not check that text use this to
    // keep it out of the log.
    int32_t countQuietly(lib3::RigidModes& modes)
    {
        ::testing::internal::CaptureStdout();
        const int32_t count = modes.countModes();
        ::testing::internal::GetCapturedStdout();
        return count;
    }

    // Being the first member, it is built before SetUp changes any global and destroyed after
    // TearDown and after the managers.
    constraint_support::SavedRunState saved_;
    lib3::ContactManager manager3_;
    lib6::ContactManager manager6_;
};

// ---- counting from fixes

struct Fix {
    Vec3d point;
    // Bits 0 to 2 hold the translations along the three axes of the frame, bits 3 to 5 the
    // rotations about them: 7 is a fixed point, 56 holds all turns, 63 holds everything and 4 just
    // the third direction.
    uint32_t mask;
    bool rotatedFrame; // the frame turned 30 degrees about x
};

struct FixCase {
    const char* name;
    std::vector<Fix> fixes;
    // Modes expected to remain, out of the six of a free body.
    int32_t modes;
};

Mat3d TurnedFrame()
{
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    // The rows are the axes of the frame in global coordinates. The third one is (0, -0.5, 0.866),
    // so holding it ties the y and z motions together.
    return Mat3d{{1, 0, 0, 0, c, s, 0, -s, c}};
}

// The first four corners are the face z = 0, and corner i + 4 is straight above corner i. The case
// table relies on this order.
const Vec3d BOX[8] = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}, {0, 0, 3}, {2, 0, 3}, {2, 1, 3}, {0, 1, 3}};

class FixCount : public RigidModesTest, public ::testing::WithParamInterface<FixCase> {};

// Each case fixes points of a box (the corners of [0,2] x [0,1] x [0,3]); the remaining
// modes move no fixed point along a fixed direction and turn about no fixed axis.
TEST_P(FixCount, RemainingModesRespectEveryFix)
{
    const FixCase& c = GetParam();
    lib3::RigidModes& modes = lib3::rigidModes;
    // Sets up one record per component. It has to come before addConstraints, which stops the run
    // when a component has no record.
    modes.init(&node_components.n);
    const Mat3d turned = TurnedFrame();
    // A null frame stands for the global axes.
    for (const Fix& f : c.fixes)
        modes.addConstraints(0, f.mask, f.rotatedFrame ? &turned : nullptr, f.point);
    EXPECT_EQ(countQuietly(modes), c.modes);
    // The record counts independent directions and not the fixes given, so a repeated fix must not
    // raise it.
    EXPECT_EQ(modes.components[0].count, 6 - c.modes);

    const Vec6d* m = modes.modes(0);
    for (int32_t i = 0; i < c.modes; ++i) {
        // The remaining modes must be orthonormal; without this check, a set with one motion
        // listed twice would still satisfy each fix.
        EXPECT_NEAR(Dot6(m[i], m[i]), 1.0, 1e-12);
        for (int32_t j = 0; j < i; ++j)
            EXPECT_NEAR(Dot6(m[i], m[j]), 0.0, 1e-12);
        for (const Fix& f : c.fixes) {
            const Mat3d frame = f.rotatedFrame ? turned : Mat3d{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
            for (int axis = 0; axis < 3; ++axis) {
                const Vec3d d{frame.a[3 * axis], frame.a[3 * axis + 1], frame.a[3 * axis + 2]};
                // A held translation restricts the motion at the fixed point, so the turn
                // contributes to it.
                if (f.mask & (1u << axis)) {
                    EXPECT_NEAR(Dot3(d, Motion(m[i], f.point)), 0.0, 1e-12) << "mode " << i;
                }
                // A held rotation restricts the turn itself, wherever the point is.
                if (f.mask & (8u << axis)) {
                    EXPECT_NEAR(Dot3(d, Vec3d{m[i].rx, m[i].ry, m[i].rz}), 0.0, 1e-12) << "mode " << i;
                }
            }
        }
    }
}

std::vector<Fix> Face(uint32_t mask)
{
    // All four corners of z = 0. With mask 4 these are four conditions but only three independent
    // ones: the translation along z and the turns about x and y.
    return {{BOX[0], mask, false}, {BOX[1], mask, false}, {BOX[2], mask, false}, {BOX[3], mask, false}};
}

// The counts follow from rank, not from the number of held directions. TwoPoints gives six
// conditions, but the one along the line between the points appears twice, leaving the turn about
// that line. PointAndAxis holds x and y at a second point above the first, which leaves only the
// turn about z. SamePointTwice adds nothing the second time and stays at three.
INSTANTIATE_TEST_SUITE_P(
    Box, FixCount,
    ::testing::Values(FixCase{"Free", {}, 6}, FixCase{"FaceFixed", Face(7), 0},
                      FixCase{"OnePoint", {{BOX[6], 7, false}}, 3},
                      FixCase{"SamePointTwice", {{BOX[6], 7, false}, {BOX[6], 7, false}}, 3},
                      FixCase{"PointAndAxis", {{BOX[0], 7, false}, {BOX[4], 3, false}}, 1},
                      FixCase{"TwoPoints", {{BOX[1], 7, false}, {BOX[6], 7, false}}, 1},
                      FixCase{"ThreePoints", {{BOX[0], 7, false}, {BOX[1], 7, false}, {BOX[3], 7, false}}, 0},
                      FixCase{"FaceAlongItsNormal", Face(4), 3},
                      FixCase{"RotationsOnly", {{BOX[2], 56, false}}, 3},
                      FixCase{"Everything", {{BOX[5], 63, false}}, 0},
                      FixCase{"TurnedFrameLocalZ", {{BOX[6], 4, true}}, 5},
                      FixCase{"TurnedFrameFace", {{BOX[0], 7, true}, {BOX[1], 7, true}, {BOX[3], 7, true}}, 0}),
    [](const ::testing::TestParamInfo<FixCase>& info) { return std::string(info.param.name); });

TEST_F(RigidModesTest, FixedPointWithFixedAxisLeavesTheTurnAboutThatAxis)
{
    lib3::RigidModes& modes = lib3::rigidModes;
    modes.init(&node_components.n);
    // The second point is straight above the first and free along z, so the pair works as a hinge
    // about the vertical line through (1, 2).
    const Vec3d a{1, 2, 0}, b{1, 2, 5};
    modes.addConstraints(0, 7, nullptr, a);
    modes.addConstraints(0, 3, nullptr, b);
    ASSERT_EQ(countQuietly(modes), 1);
    const Vec6d m = modes.modes(0)[0];
    // w = (0, 0, 1), t = -w x a = (2, -1, 0), normalised; either sign.
    const double s = m.rz > 0 ? 1.0 : -1.0;
    // The squared length of (2, -1, 0, 0, 0, 1) is 4 + 1 + 1 = 6.
    const double k = 1.0 / std::sqrt(6.0);
    EXPECT_NEAR(s * m.tx, 2 * k, 1e-12);
    EXPECT_NEAR(s * m.ty, -k, 1e-12);
    EXPECT_NEAR(m.tz, 0.0, 1e-12);
    EXPECT_NEAR(m.rx, 0.0, 1e-12);
    EXPECT_NEAR(m.ry, 0.0, 1e-12);
    EXPECT_NEAR(s * m.rz, k, 1e-12);
}

TEST_F(RigidModesTest, UnfixedModesAreTranslationsThenRotations)
{
    lib3::RigidModes& modes = lib3::rigidModes;
    modes.init(&node_components.n);
    // With nothing held the modes must be exactly the six unit vectors, in the order tx, ty, tz,
    // rx, ry, rz. The values are compared without a tolerance, so no rounding from an
    // orthogonalisation may show.
    const Vec6d* m = modes.modes(0);
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(Components(&m[i])[k], i == k ? 1.0 : 0.0) << i << "," << k;

    // The origin held in all translations: the three turns about it remain.
    modes.addConstraints(0, 7, nullptr, Vec3d{0, 0, 0});
    // Asked for again after the new fix, which changes the set. As each mode has length one over
    // all six entries, a rotation part of length one leaves no room for a translation.
    m = modes.modes(0);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(m[i].rx * m[i].rx + m[i].ry * m[i].ry + m[i].rz * m[i].rz, 1.0, 1e-12);
}

struct PlaneCase {
    int32_t model;
    // Modes left by the model type alone, with no fix added.
    int32_t modes;
};

class PlaneModels : public RigidModesTest, public ::testing::WithParamInterface<PlaneCase> {};

TEST_P(PlaneModels, RestrictionsLeaveThePlaneMotions)
{
    // Set before init, replacing the 3D type from SetUp, so that the whole sequence sees the plane
    // model.
    model_type = GetParam().model;
    lib3::RigidModes& modes = lib3::rigidModes;
    modes.init(&node_components.n);
    EXPECT_EQ(countQuietly(modes), GetParam().modes);
    const Vec6d* m = modes.modes(0);
    if (GetParam().model == MT_AXISYM) {
        EXPECT_NEAR(std::fabs(m[0].ty), 1.0, 1e-12); // the translation along y
    } else {
        // Translations x and y, then the rotation about z.
        EXPECT_NEAR(std::fabs(m[0].tx) + std::fabs(m[1].ty), 2.0, 1e-12);
        EXPECT_NEAR(std::fabs(m[2].rz), 1.0, 1e-12);
    }
}

// Plane models keep two translations and the turn in the plane. In the axisymmetric one only the
// shift along the axis y moves the body without straining it.
INSTANTIATE_TEST_SUITE_P(Restrictions, PlaneModels,
                         ::testing::Values(PlaneCase{MT_PSTRESS, 3}, PlaneCase{MT_PSTRAIN, 3},
                                           PlaneCase{MT_AXISYM, 1}));

// ---- counting over components

TEST_F(RigidModesTest, OneSupercomponentCountsComponentZeroOnly)
{
    // Two components under one label: there are two records, but they move as one body, so the
    // second one's six modes must not be added.
    setComponents({0, 0});
    lib3::RigidModes& modes = lib3::rigidModes;
    modes.init(&node_components.n);
    ASSERT_EQ(modes.components.size(), 2u);
    modes.addConstraints(0, 7, nullptr, BOX[0]);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(modes.countModes(), 3);
    EXPECT_EQ(modes.countModes(), 3); // cached: printed once
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Component 0, found 3 rigid body modes\n");
    modes.addConstraints(0, 7, nullptr, BOX[6]);
    // Two fixed points leave the turn about the line between them.
    EXPECT_EQ(countQuietly(modes), 1); // a new fix drops the cache
    // With a single supercomponent the modes themselves are used, so the count is passed on and
    // the soft spring stays off.
    EXPECT_EQ(modes.activeCount(), 1);
    EXPECT_TRUE(spring.isOff());
}

TEST_F(RigidModesTest, SeveralSupercomponentsSwitchTheSoftSpringOn)
{
    setComponents({0, 1});
    lib3::RigidModes& modes = lib3::rigidModes;
    modes.init(&node_components.n);
    // Holds a point of component 1 only, so the total is 6 for the free component 0 plus 3.
    modes.addConstraints(1, 7, nullptr, BOX[0]);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(modes.countModes(), 9);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Component 0, found 6 rigid body modes\nComponent 1, found 3 rigid body modes\n");
    // Counting alone must not touch the spring; it is activeCount that switches it on and reports
    // no modes to project.
    ASSERT_TRUE(spring.isOff());
    EXPECT_EQ(modes.activeCount(), 0);
    EXPECT_FALSE(spring.isOff());
    // Remembered to show that asking again does not raise the spring a second time.
    const int32_t step = spring.step();
    EXPECT_EQ(modes.activeCount(), 0);
    EXPECT_EQ(spring.step(), step); // raised once
}

TEST_F(RigidModesTest, PinContactsAlsoCallForTheSoftSpring)
{
    // One pin contact with default values is enough, even though there is just a single component:
    // all six modes are still counted but none is active.
    manager3_.pinContacts.resize(1);
    lib3::RigidModes& modes = lib3::rigidModes;
    modes.init(&node_components.n);
    EXPECT_EQ(countQuietly(modes), 6);
    EXPECT_EQ(modes.activeCount(), 0);
    EXPECT_FALSE(spring.isOff());
}

TEST_F(RigidModesTest, BucklingNeverProjects)
{
    // Has to be set before activeCount. Unlike the cases with several supercomponents or pins, no
    // modes are active here and yet the spring stays off.
    solution_type = ST_BUCKLING;
    lib3::RigidModes& modes = lib3::rigidModes;
    modes.init(&node_components.n);
    EXPECT_EQ(countQuietly(modes), 6);
    EXPECT_EQ(modes.activeCount(), 0);
    EXPECT_TRUE(spring.isOff());
}

// The body of the death test, kept in a function because it runs in a child process. It sends
// stdout to stderr, the stream on which the message is matched.
void FixUnknownComponent()
{
    StdoutToStderr();
    // init takes the number of components by pointer; with one record, component 3 is out of
    // range.
    int32_t one = 1;
    lib3::rigidModes.init(&one);
    lib3::rigidModes.addConstraints(3, 7, nullptr, Vec3d{0, 0, 0});
}

TEST(RigidModesDeath, FixOfAComponentWithoutRecordIsFatal)
{
    // In this style the child starts the test program afresh instead of going on from a fork,
    // which matters when the parent may already have threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(FixUnknownComponent(), ::testing::ExitedWithCode(FatalStatus(1)),
                "Rigid modes of component 3 are not set up");
}

// ---- contacts

struct ContactCase {
    const char* name;
    // Contact type as stored in the contact; the table below gives the directions that each type
    // holds.
    int8_t type;
    // State of the contact. For some types it decides whether the normal direction counts.
    bool on;
    int32_t held; // directions added to each side
};

class ContactDirections : public RigidModesTest, public ::testing::WithParamInterface<ContactCase> {};

// Makes a node-to-node contact with the target in component 0 and the slave in component 1. The
// direction is a unit vector, 0.36 + 0.64 = 1, that is not along an axis, so a mix-up of
// components shows.
lib3::TContact NodeContact(int8_t type, bool on, int32_t slave, int32_t target)
{
    lib3::TContact c;
    c._type = type;
    c._sDof = slave;
    c.tDim = TARGET_NODE;
    c.tEntity = target;
    c.targetNodes[0] = target;
    c.components[0] = 0;
    c.components[1] = 1;
    c.direction = Vec3d{0.6, 0.0, 0.8};
    c.setOn(on);
    return c;
}

TEST_P(ContactDirections, ProcessedContactsHoldTheirDirectionsOnBothSides)
{
    const ContactCase& c = GetParam();
    // Different labels are needed here, since contacts within one supercomponent add no
    // constraints.
    setComponents({0, 1});
    setPoints({{0, 0, 0}, {1, 0, 0}, {0, 2, 1}, {1, 1, 1}});
    lib3::RigidModes& modes = lib3::rigidModes;
    modes.init(&node_components.n);
    manager3_.contacts.push_back(NodeContact(c.type, c.on, 2, 0));
    manager3_.contacts.push_back(NodeContact(0, true, 3, 1)); // not processed
    // Limits the work to the first contact. The second is bonded and on, so it would add
    // directions at other points if it were read.
    manager3_.nProcessed = 1;
    manager3_.addRigidModeConstraints(node_xyz);
    EXPECT_EQ(modes.components[0].count, c.held);
    EXPECT_EQ(modes.components[1].count, c.held);
    if (c.held == 1) {
        // The direction n held at the target point (the origin) and at the slave (0, 2, 1).
        const Vec3d n{0.6, 0.0, 0.8};
        // The target is at the origin, where a turn moves nothing, so the held direction is n with
        // no rotation part.
        const Vec6d& t = modes.components[0].vectors[0];
        const Vec6d& s = modes.components[1].vectors[0];
        // Holding n at a point x means n . t + (x x n) . w = 0, so the six-vector is (n, x x n)
        // scaled to length one. Here x x n = (1.6, 0.6, -1.2), with squared length 4.36, and the
        // divisor is the root of 5.36.
        const Vec3d xs = Cross(Vec3d{0, 2, 1}, n);
        const double ns = std::sqrt(1.0 + Dot3(xs, xs));
        EXPECT_NEAR(std::fabs(t.tx * n.x + t.tz * n.z), 1.0, 1e-12);
        EXPECT_NEAR(std::fabs(Dot6(s, Vec6d{n.x / ns, n.y / ns, n.z / ns, xs.x / ns, xs.y / ns, xs.z / ns})), 1.0,
                    1e-6);
    }
}

// Type 0 holds all three directions, and type 2 its normal even when off. Types 1 and 4 hold the
// normal only while on. Types 3 and 5 keep the two tangential directions when off, and type 3 adds
// the normal when on. Type 6 in this list holds nothing; springs are judged by their stiffness in
// springContacts.
INSTANTIATE_TEST_SUITE_P(
    Types, ContactDirections,
    ::testing::Values(ContactCase{"Bonded", 0, true, 3}, ContactCase{"SeparatingOn", 1, true, 1},
                      ContactCase{"SeparatingOff", 1, false, 0}, ContactCase{"Sliding", 2, false, 1},
                      ContactCase{"TiedOn", 3, true, 3}, ContactCase{"TiedOff", 3, false, 2},
                      ContactCase{"GapOn", 4, true, 1}, ContactCase{"GapOff", 4, false, 0},
                      ContactCase{"OffsetOff", 5, false, 2}, ContactCase{"OtherType", 6, true, 0}),
    [](const ::testing::TestParamInfo<ContactCase>& info) { return std::string(info.param.name); });

TEST_F(RigidModesTest, SpringsHoldTheDirectionsOfTheirStiffness)
{
    setComponents({0, 1});
    setPoints({{0, 0, 0}, {1, 0, 0}, {0, 2, 1}, {1, 1, 1}});
    lib3::RigidModes& modes = lib3::rigidModes;
    struct Case {
        double normal, tangential;
        int32_t held;
    };
    // The normal stiffness holds one direction and the tangential one the two across it. Only
    // whether a value is zero matters, not its size.
    for (const Case& c : {Case{5, 0, 1}, Case{0, 5, 2}, Case{5, 5, 3}, Case{0, 0, 0}}) {
        // Run again for each case, because the records would otherwise keep the directions held by
        // the case before.
        modes.init(&node_components.n);
        manager3_.springContacts.assign(1, NodeContact(6, true, 2, 0));
        manager3_.springContacts[0].stiffness[0] = c.normal;
        manager3_.springContacts[0].stiffness[1] = c.tangential;
        manager3_.addRigidModeConstraints(node_xyz);
        EXPECT_EQ(modes.components[0].count, c.held) << c.normal << " " << c.tangential;
        EXPECT_EQ(modes.components[1].count, c.held) << c.normal << " " << c.tangential;
    }
}

TEST_F(RigidModesTest, PinContactsThatAreOnHoldTheirDirection)
{
    setComponents({0, 1});
    setPoints({{0, 0, 0}, {1, 0, 0}});
    lib3::RigidModes& modes = lib3::rigidModes;
    modes.init(&node_components.n);
    manager3_.pinContacts.resize(2);
    for (int i = 0; i < 2; ++i) {
        lib3::PinContact& pin = manager3_.pinContacts[i];
        pin.tDim = TARGET_NODE;
        // The pins are at different points, so a second one along z would also hold a turn and
        // bring the count to two. A count of one shows that the pin that is off is skipped.
        pin.targetNodes[0] = i;
        pin.component = 1;
        pin.direction = Vec3d{0, 0, 1};
        pin.setOn(i == 0);
    }
    manager3_.addRigidModeConstraints(node_xyz);
    // A pin acts only on the component it names; nothing is held on any other.
    EXPECT_EQ(modes.components[0].count, 0);
    EXPECT_EQ(modes.components[1].count, 1);
    EXPECT_NEAR(std::fabs(modes.components[1].vectors[0].tz), 1.0, 1e-12);
}

TEST_F(RigidModesTest, OneSupercomponentTakesNothingFromContacts)
{
    // The contact is bonded, on and processed, so nothing but the shared label keeps it from
    // adding constraints.
    setComponents({0, 0});
    setPoints({{0, 0, 0}, {1, 0, 0}, {0, 2, 1}});
    lib3::RigidModes& modes = lib3::rigidModes;
    modes.init(&node_components.n);
    manager3_.contacts.push_back(NodeContact(0, true, 2, 0));
    manager3_.nProcessed = 1;
    manager3_.addRigidModeConstraints(node_xyz);
    EXPECT_EQ(modes.components[0].count, 0);
    EXPECT_EQ(modes.components[1].count, 0);
}

// ---- stored vectors

class RigidModeVectors : public RigidModesTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first and is taken down last, so the work file exists only while
        // the model globals are set up.
        RigidModesTest::SetUp();
        work_ = std::make_unique<constraint_support::RunWorkFile>();
    }
    void TearDown() override
    {
        work_.reset();
        RigidModesTest::TearDown();
    }

    // The vertices of the box, and optionally one edge (0-1) with its mid point.
    void boxModel(bool withEdge)
    {
        std::vector<Vec3d> points(BOX, BOX + 8);
        // The globals are set by hand, and must agree with the points: eight vertices, plus one
        // entity for the edge when asked for.
        n_vertex_nodes = 8;
        n_edges = withEdge ? 1 : 0;
        if (withEdge) {
            // The mid point of the edge from (0,0,0) to (2,0,0), stored as entity 8 right after
            // the vertices.
            points.push_back(Vec3d{1, 0, 0});
            // Allocated with malloc because the base TearDown releases it with free.
            edge_nodes = static_cast<int32_t(*)[2]>(std::malloc(sizeof(int32_t[2])));
            edge_nodes[0][0] = 0;
            edge_nodes[0][1] = 1;
        }
        n_entities = n_vertex_nodes + n_edges;
        k11.n = n_vertex_nodes;
        setPoints(points);
    }

    // Reads the vectors back from where storeVectors put them: count modes one after another, each
    // with length entries, so entry j of mode k is at k * length + j.
    std::vector<Vec3d> readStored(int32_t count, int32_t length)
    {
        std::vector<Vec3d> v(static_cast<size_t>(count) * length);
        work_file.seekStored(rigidModesPos);
        work_file.read(v.data(), sizeof(Vec3d), v.size());
        return v;
    }

    std::unique_ptr<constraint_support::RunWorkFile> work_;
};

TEST_F(RigidModeVectors, StoredVectorsAreTheNodalRigidMotions)
{
    boxModel(true);
    lib3::RigidModes& modes = lib3::rigidModes;
    modes.init(&node_components.n);
    modes.addConstraints(0, 7, nullptr, BOX[6]);
    ASSERT_EQ(countQuietly(modes), 3);
    modes.storeVectors();
    // Three modes of nine entries, the eight vertices followed by the edge.
    const std::vector<Vec3d> stored = readStored(3, 9);
    const Vec6d* m = modes.modes(0);
    for (int32_t k = 0; k < 3; ++k) {
        for (int32_t j = 0; j < 8; ++j) {
            // The stored values are the plain motions of the modes at the nodes; they are not yet
            // orthonormal over the mesh.
            const Vec3d u = Motion(m[k], BOX[j]);
            EXPECT_NEAR(stored[9 * k + j].x, u.x, 1e-6);
            EXPECT_NEAR(stored[9 * k + j].y, u.y, 1e-6);
            EXPECT_NEAR(stored[9 * k + j].z, u.z, 1e-6);
        }
        // A rigid motion is linear along the edge: no edge-mode amplitude.
        EXPECT_NEAR(stored[9 * k + 8].x, 0.0, 1e-6);
        EXPECT_NEAR(stored[9 * k + 8].y, 0.0, 1e-6);
        EXPECT_NEAR(stored[9 * k + 8].z, 0.0, 1e-6);
    }
}

// The vectors are filled entry by entry on every thread: the same values for any count.
TEST_F(RigidModeVectors, StoredVectorsDoNotDependOnTheThreadCount)
{
    boxModel(true);
    lib3::RigidModes& modes = lib3::rigidModes;
    modes.init(&node_components.n);
    // The thread count is a global; it is put back before the checks, because a failed ASSERT
    // leaves the test at once.
    const int32_t threads = omp;
    std::vector<std::vector<Vec3d>> stored;
    for (int32_t t : {1, 4}) {
        omp = t;
        // The same modes object is stored twice, so only the thread count differs between the
        // runs. With no fixes there are six modes.
        modes.storeVectors();
        stored.push_back(readStored(6, 9));
    }
    omp = threads;
    ASSERT_EQ(stored[0].size(), stored[1].size());
    for (size_t i = 0; i < stored[0].size(); ++i) {
        EXPECT_EQ(stored[0][i].x, stored[1][i].x) << i;
        EXPECT_EQ(stored[0][i].y, stored[1][i].y) << i;
        EXPECT_EQ(stored[0][i].z, stored[1][i].z) << i;
    }
}

TEST_F(RigidModeVectors, LoadedVectorsAreOrthonormalAndProjectOut)
{
    boxModel(false);
    lib3::RigidModes& modes = lib3::rigidModes;
    modes.init(&node_components.n);
    ASSERT_EQ(countQuietly(modes), 6);
    modes.storeVectors();
    // Reads what storeVectors wrote, so the order of these two calls matters.
    lib3::LoadRigidModeVectors();
    std::vector<const Vec3d*> loaded;
    // Keeps pointers into the loaded list; they must not be used after FreeRigidModeVectors below.
    for (lib3::RigidModeVector* s = lib3::rigidModeVectors.head; s; s = s->next)
        loaded.push_back(s->data);
    ASSERT_EQ(loaded.size(), 6u);
    // The stored motions do not have this property. The shift along x and the turn about y, which
    // moves a point by (z, 0, -x), have the product 4 * 3 = 12 over the box, so loading has to
    // orthonormalise them.
    for (size_t i = 0; i < 6; ++i)
        for (size_t j = 0; j <= i; ++j)
            EXPECT_NEAR(DotArrayVec3d(loaded[i], loaded[j], 8), i == j ? 1.0 : 0.0, 1e-12);

    // A rigid motion plus a deformation keeps only the deformation's part outside the modes.
    std::vector<Vec3d> v(8), deformation(8);
    const Vec6d motion{0.3, -1.0, 2.0, 0.5, 0.1, -0.7};
    for (int32_t j = 0; j < 8; ++j) {
        // Not free of rigid motion itself: x squared has a mean of 2 over the box. That is why it
        // is projected as well before the two fields are compared.
        deformation[j] = Vec3d{BOX[j].x * BOX[j].x, 0.0, BOX[j].y * BOX[j].z};
        const Vec3d u = Motion(motion, BOX[j]);
        v[j] = Vec3d{u.x + deformation[j].x, u.y + deformation[j].y, u.z + deformation[j].z};
    }
    lib3::ProjectOutRigidModes(v.data(), 8);
    lib3::ProjectOutRigidModes(deformation.data(), 8);
    for (int32_t j = 0; j < 8; ++j) {
        EXPECT_NEAR(v[j].x, deformation[j].x, 1e-12);
        EXPECT_NEAR(v[j].y, deformation[j].y, 1e-12);
        EXPECT_NEAR(v[j].z, deformation[j].z, 1e-12);
    }
    for (const Vec3d* s : loaded)
        EXPECT_NEAR(DotArrayVec3d(v.data(), s, 8), 0.0, 1e-12);

    std::vector<Vec3f> f(8);
    for (int32_t j = 0; j < 8; ++j) {
        const Vec3d u = Motion(motion, BOX[j]);
        f[j] = Vec3f{static_cast<float>(u.x), static_cast<float>(u.y), static_cast<float>(u.z)};
    }
    // The single-precision variant gets a pure rigid motion, so nothing but rounding may remain;
    // hence the wider tolerance.
    lib3::ProjectOutRigidModesFloat(f.data(), 8);
    EXPECT_LT(NormArrayVec3f(f.data(), 8), 1e-5);

    lib3::FreeRigidModeVectors();
    // Both ends of the list must be reset, or a later load could append to an entry that is gone.
    EXPECT_EQ(lib3::rigidModeVectors.head, nullptr);
    EXPECT_EQ(lib3::rigidModeVectors.tail, nullptr);
}

TEST_F(RigidModeVectors, ModesThatMoveNoNodeOfTheirOwnAreDropped)
{
    // One node at the origin: its three turns move nothing, and the normalisation must not
    // divide by their zero length.
    n_vertex_nodes = n_entities = 1;
    k11.n = 1;
    setPoints({{0, 0, 0}});
    lib3::RigidModes& modes = lib3::rigidModes;
    modes.init(&node_components.n);
    // The count comes from the constraints alone and knows nothing of the nodes, so it is still
    // six; the reduction to three happens with the vectors.
    ASSERT_EQ(countQuietly(modes), 6);
    modes.storeVectors();
    lib3::LoadRigidModeVectors();
    int32_t count = 0;
    for (lib3::RigidModeVector* s = lib3::rigidModeVectors.head; s; s = s->next) {
        ++count;
        // A division by zero would show up here as a value that is not finite.
        EXPECT_TRUE(std::isfinite(s->data[0].x) && std::isfinite(s->data[0].y) && std::isfinite(s->data[0].z));
        EXPECT_NEAR(SquaredNormVec3d(&s->data[0]), 1.0, 1e-12);
    }
    EXPECT_EQ(count, 3);
    Vec3d v{1, 2, 3};
    // The three translations span every motion of a single node, so the projection leaves nothing.
    lib3::ProjectOutRigidModes(&v, 1);
    EXPECT_NEAR(NormVec3d(&v), 0.0, 1e-12);
}

TEST_F(RigidModeVectors, ShellVectorsCarryTheTurnAsRotation)
{
    n_vertex_nodes = n_entities = 2;
    setPoints({{1, 0, 0}, {0, 2, 0}});
    // Uses the lib6 modes, whose nodal entries have six numbers; the quiet counter takes lib3
    // modes, so the output is captured by hand.
    lib6::RigidModes& modes = lib6::rigidModes;
    modes.init(&node_components.n);
    modes.addConstraints(0, 7, nullptr, Vec3d{0, 0, 0});
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(modes.countModes(), 3);
    ::testing::internal::GetCapturedStdout();
    modes.storeVectors();
    // Three modes for two nodes, six entries in all.
    std::vector<Vec6d> stored(6);
    work_file.seekStored(rigidModesPos);
    work_file.read(stored.data(), sizeof(Vec6d), stored.size());
    const Vec6d* m = modes.modes(0);
    const Vec3d points[2] = {{1, 0, 0}, {0, 2, 0}};
    for (int32_t k = 0; k < 3; ++k)
        for (int32_t j = 0; j < 2; ++j) {
            const Vec6d& s = stored[2 * k + j];
            const Vec3d u = Motion(m[k], points[j]);
            EXPECT_NEAR(s.tx, u.x, 1e-6);
            EXPECT_NEAR(s.ty, u.y, 1e-6);
            EXPECT_NEAR(s.tz, u.z, 1e-6);
            // A turn is the same at each node, so the rotation entries are expected as exact
            // copies of the mode, while the translations depend on the point and get a tolerance.
            EXPECT_EQ(s.rx, m[k].rx);
            EXPECT_EQ(s.ry, m[k].ry);
            EXPECT_EQ(s.rz, m[k].rz);
        }
    lib6::LoadRigidModeVectors();
    int32_t count = 0;
    for (lib6::RigidModeVector* s = lib6::rigidModeVectors.head; s; s = s->next)
        ++count;
    // None is dropped: the rotation entries alone keep each of these turns from having zero
    // length.
    EXPECT_EQ(count, 3);
}

} // namespace
