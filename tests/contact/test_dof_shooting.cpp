/*
 * Checks how ContactPair::shootDof ties one slave dof to the target side of its pair, first for
 * face targets, then for edge targets, with both library kinds. Each test builds a small mesh by
 * hand, publishes it, fills the pair's arrays for side 0 (slave) and side 1 (target), then shoots
 * and reads target entity, direction and distance from the contact. A refused shot returns false
 * with tEntity at -1, but an edge pair of type 1 without a usable direction ends the process.
 * initialShooting() and shell_thickness outlive a scene, so tests that change them set them before
 * the shot and they are put back afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "contact/contact_library.h"
#include "control/model/model.h"
#include "control/model/shell_thickness.h"
#include "tests/contact/hand_mesh.h"
#include "tests/contact/library_kinds.h"
#include "tests/contact/target_point_check.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/test_math.h"

namespace {

// The slave side 0 lies over the target side 1: the unit square at z = 0 cut into two
// faces along its diagonal, outward normal +z. The slave face (one face, outward normal
// -z unless tilted) has its corners at height h.
struct Scene {
    HandMesh mesh;
    ContactPair pair;
    std::vector<int32_t> targetFaces, slaveNodes;

    Scene(double h, int8_t type, double distance, double tilt_degrees = 0.0)
    {
        const int32_t t0 = mesh.node({0, 0, 0}), t1 = mesh.node({1, 0, 0});
        const int32_t t2 = mesh.node({1, 1, 0}), t3 = mesh.node({0, 1, 0});
        // The shared diagonal runs from t0 to t2, so the first face covers x >= y and the second x
        // <= y. The tests pick the expected face by that rule.
        targetFaces = {mesh.face(t0, t1, t2), mesh.face(t0, t2, t3)};
        slaveNodes = {mesh.node({0.6, 0.2, h}), mesh.node({0.2, 0.1, h}), mesh.node({0.3, 0.7, h})};
        const int32_t slave = mesh.face(slaveNodes[0], slaveNodes[1], slaveNodes[2]);
        mesh.publish();
        pair.type = type;
        pair.distance = distance;
        // The two labels differ (7 and 3), so a swap of externalLabel and label() would show in
        // TableOfCases.
        pair.extLabel = 7;
        pair.index = 3;
        const double a = tilt_degrees * PI / 180.0;
        // Only the stored normals tilt; the slave corners all stay at height h. A tilt of 0 gives
        // (0, 0, -1), exactly opposite to the target normal.
        setSide(0, {slave}, {std::sin(a), 0.0, -std::cos(a)});
        setSide(1, targetFaces, {0, 0, 1});
    }
    // Fills one side from its faces and may be called again, as the test of equal gaps does to
    // reorder the targets. dofs, normals and gaps run in parallel: entry j of each belongs to the
    // same dof.
    void setSide(int side, const std::vector<int32_t>& faces, Vec3d normal)
    {
        pair.dim[side] = 2;
        pair.nFaces[side] = static_cast<int32_t>(faces.size());
        pair.faces[side] = faces;
        // Without this, a second call would append to the dofs of the first and the entries would
        // no longer match the new faces.
        pair.dofs[side].clear();
        // Entities shared by two faces are entered once per face, so the target side has 12
        // entries for its two faces of 6 entities.
        for (int32_t f : faces)
            for (int32_t e : mesh.faceEntities(f))
                pair.dofs[side].push_back(e);
        pair.normals[side].assign(pair.dofs[side].size(), normal);
        pair.gaps[side].assign(pair.dofs[side].size(), 0.0);
    }
};

struct FaceShotCase {
    const char* name;
    double h;              // height of the slave face over the target
    int8_t type;
    double pairDistance;
    double tilt;           // of the slave normals, degrees
    bool initial;          // initialShooting
    double fileGap;        // the given gaps of the slave side
    // When false, the distance below is not read; the test then checks only that tEntity is -1.
    bool tied;
    double distance;       // stored: the negated gap
};

template <class K>
class FaceShotTest : public ::testing::Test {
protected:
    // The flag outlives the test, and the edge tests below do not set it: without this they would
    // run with the false a face test left behind. It also runs after a failed ASSERT.
    void TearDown() override { K::initialShooting() = true; }
};

using Kinds = ::testing::Types<Lib3Kind, Lib6Kind>;
TYPED_TEST_SUITE(FaceShotTest, Kinds);

// A pair distance of 0 sets no upper limit on the gap, while 0.1 refuses a gap of 0.2 and accepts
// 0.05. For type 4 the accepted penetration is ten times the distance: with 0.005 that is 0.05, so
// 0.01 is tied and 0.06 refused. On the first shooting the file's gap replaces the measured one:
// 0.02 is stored as -0.02 although the face lies at 0.01.
const FaceShotCase FACE_SHOTS[] = {
    {"GapAbove", 0.01, 1, 0.0, 0, false, 0, true, -0.01},
    {"FirstShootingTakesTheFileGap", 0.01, 1, 0.0, 0, true, 0.02, true, -0.02},
    {"OnTheFace", 0.0, 2, 0.0, 0, false, 0, true, 0.0},
    {"PenetrationWithoutALimitIsRefused", -0.01, 1, 0.0, 0, false, 0, false, 0},
    {"PenetrationWithinTenTimesTheDistance", -0.01, 4, 0.005, 0, false, 0, true, 0.01},
    {"PenetrationBeyondTenTimesTheDistance", -0.06, 4, 0.005, 0, false, 0, false, 0},
    {"FirstShootingClearsPenetrationOfType1", -0.01, 1, 0.005, 0, true, -0.01, true, 0.0},
    {"FirstShootingKeepsPenetrationOfType4", -0.01, 4, 0.005, 0, true, -0.01, true, 0.01},
    {"BeyondThePositiveSearchLimit", 0.2, 2, 0.1, 0, false, 0, false, 0},
    {"WithinThePositiveSearchLimit", 0.05, 2, 0.1, 0, false, 0, true, -0.05},
    {"GapBelowTheToleranceIsZero", 5e-6, 2, 0.1, 0, false, 0, true, 0.0},
    // Between 10 and 30 degrees the nearest point decides: from above it is tied ...
    {"Tilted20DegreesAbove", 0.01, 2, 0.0, 20, false, 0, true, -0.01},
    // ... but a point on the face has no direction to it.
    {"Tilted20DegreesOnTheFace", 0.0, 2, 0.0, 20, false, 0, false, 0},
    // Within 10 degrees the ray along the mean normal ties it.
    {"Tilted5DegreesOnTheFace", 0.0, 2, 0.0, 5, false, 0, true, 0.0},
    {"Tilted40DegreesIsNeverUsed", 0.01, 2, 0.0, 40, false, 0, false, 0},
};

TYPED_TEST(FaceShotTest, TableOfCases)
{
    for (const FaceShotCase& c : FACE_SHOTS) {
        SCOPED_TRACE(c.name);
        TypeParam::initialShooting() = c.initial;
        Scene scene(c.h, c.type, c.pairDistance, c.tilt);
        // The constructor left zero gaps; all six slave dofs get the file's gap, which matters
        // only in the cases with initial set.
        scene.pair.gaps[0].assign(scene.pair.gaps[0].size(), c.fileGap);
        for (int32_t j = 0; j < 6; ++j) {
            typename TypeParam::TContact contact;
            const bool tied = scene.pair.shootDof(contact, 0, j);
            // A failed ASSERT leaves the whole test, so the remaining cases of the table are not
            // run; the trace names the case that stopped it.
            ASSERT_EQ(tied, c.tied) << "dof " << j;
            if (!tied) {
                EXPECT_EQ(contact.tEntity, -1);
                continue;
            }
            const int32_t s = scene.pair.dofs[0][j];
            EXPECT_EQ(contact.sDof(), s);
            // Entries 0 to 2 are the corners of the slave face, entries 3 to 5 its edges.
            EXPECT_EQ(contact.slaveKind, j < 3 ? 0 : 1);
            EXPECT_EQ(contact.tDim, TARGET_FACE);
            EXPECT_EQ(contact.type(), c.type);
            EXPECT_EQ(contact.label(), 3);
            EXPECT_EQ(contact.externalLabel, 7);
            EXPECT_NEAR(contact.distance, c.distance, 1e-7);
            // The slave point lies straight over its target point (along the normals
            // within 10 degrees, to the nearest point otherwise: both vertical here).
            const Vec3d p = PointOf(s);
            const Vec3d x = InterpolatedTarget(contact);
            EXPECT_NEAR(x.x, p.x, 1e-12);
            EXPECT_NEAR(x.y, p.y, 1e-12);
            EXPECT_NEAR(x.z, 0.0, 1e-12);
            // The target face is the half of the square that holds the point.
            EXPECT_EQ(contact.tEntity, p.x >= p.y ? scene.targetFaces[0] : scene.targetFaces[1]);
            const auto entities = scene.mesh.faceEntities(contact.tEntity);
            for (int k = 0; k < 6; ++k)
                EXPECT_EQ(contact.targetNode(k), entities[k]);
            // At h = 0 the slave point and its target coincide, so no direction is expected of the
            // shot here. fabs accepts either sign of the vertical.
            if (c.h != 0.0) {
                EXPECT_NEAR(std::fabs(contact.direction.z), 1.0, 1e-12);
            }
        }
    }
}

// Both target faces are at the same gap of 0.01 from the slave node, so only their order in the
// side can decide. Reversing the order must reverse the result.
TYPED_TEST(FaceShotTest, EqualGapsKeepTheFirstFaceOfTheSide)
{
    TypeParam::initialShooting() = false;
    for (bool reversed : {false, true}) {
        Scene scene(0.01, 2, 0.0);
        // A slave node over the diagonal the two target faces share.
        const int32_t s = scene.mesh.node({0.4, 0.4, 0.01});
        // The node was added after the constructor had published the mesh, so the mesh is
        // published again before the shot.
        scene.mesh.publish();
        std::vector<int32_t> order = scene.targetFaces;
        if (reversed)
            std::swap(order[0], order[1]);
        scene.setSide(1, order, {0, 0, 1});
        // Only the dof of entry 0 is replaced; it keeps the normal and the zero gap that setSide
        // stored there.
        scene.pair.dofs[0][0] = s;
        typename TypeParam::TContact contact;
        ASSERT_TRUE(scene.pair.shootDof(contact, 0, 0));
        EXPECT_EQ(contact.tEntity, order[0]);
    }
}

TYPED_TEST(FaceShotTest, ShellSidesMeasureFromTheirMidSurfaces)
{
    TypeParam::initialShooting() = false;
    Scene scene(0.01, 2, 0.1);
    // Slave nodes on a shell of thickness 0.004, target on one of 0.002.
    shell_thickness.entity_groups.items.assign(static_cast<size_t>(n_entities), 1);
    // Every entity starts in group 1 (thickness 0.004); those of the target faces move to group 0
    // (0.002), which leaves the slave nodes in group 1.
    for (int32_t f : scene.targetFaces)
        for (int32_t e : scene.mesh.faceEntities(f))
            shell_thickness.entity_groups.items[e] = 0;
    shell_thickness.thicknesses = {0.002, 0.004};
    typename TypeParam::TContact contact;
    const bool tied = scene.pair.shootDof(contact, 0, 0);
    // Cleared before the ASSERT, because a failure there returns at once and would leave the
    // thicknesses set for later tests.
    shell_thickness.clear();
    ASSERT_TRUE(tied);
    // Half of each thickness comes off the gap: 0.01 - 0.002 - 0.001 = 0.007, stored as -0.007.
    EXPECT_NEAR(contact.distance, -(0.01 - 0.002 - 0.001), 1e-7);
}

// Turns the slave side of the face scene into a single edge without normals or gaps, so the
// direction can come only from the target, here +z. Entry 2 is the edge's own dof, after its two
// end nodes.
TYPED_TEST(FaceShotTest, EdgeSlaveShootsAlongTheTargetNormal)
{
    TypeParam::initialShooting() = false;
    Scene scene(0.03, 1, 0.0);
    const int32_t a = scene.mesh.node({0.2, 0.1, 0.03}), b = scene.mesh.node({0.8, 0.3, 0.03});
    const int32_t e = scene.mesh.edge(a, b);
    scene.mesh.publish();
    scene.pair.dim[0] = 1;
    scene.pair.nFaces[0] = 1;
    scene.pair.faces[0] = {e};
    scene.pair.dofs[0] = {a, b, scene.mesh.edgeEntity(e)};
    scene.pair.normals[0].clear();
    scene.pair.gaps[0].clear();
    typename TypeParam::TContact contact;
    ASSERT_TRUE(scene.pair.shootDof(contact, 0, 2));
    EXPECT_EQ(contact.sDof(), scene.mesh.edgeEntity(e));
    EXPECT_EQ(contact.slaveKind, 1);
    EXPECT_NEAR(contact.distance, -0.03, 1e-7);
    EXPECT_NEAR(contact.direction.z, 1.0, 1e-12);
}

// ---- Edge targets: the target side is the edge (0,0,0)-(1,0,0).

struct EdgeScene {
    HandMesh mesh;
    ContactPair pair;
    int32_t slave = 0, target = 0;

    // The slave edge is the target edge shifted by slave_point, so both are parallel and of length
    // 1. The side's normals and gaps are not filled.
    EdgeScene(Vec3d slave_point, int8_t type, double distance)
    {
        const int32_t t0 = mesh.node({0, 0, 0}), t1 = mesh.node({1, 0, 0});
        const int32_t s0 = mesh.node(slave_point), s1 = mesh.node({slave_point.x + 1, slave_point.y, slave_point.z});
        target = mesh.edge(t0, t1);
        const int32_t se = mesh.edge(s0, s1);
        mesh.publish();
        slave = s0;
        pair.type = type;
        pair.distance = distance;
        pair.extLabel = 4;
        for (int side = 0; side < 2; ++side) {
            const int32_t edge = side == 0 ? se : target;
            pair.dim[side] = 1;
            pair.nFaces[side] = 1;
            pair.faces[side] = {edge};
            // The end nodes are read from edge_nodes instead of s0 and s1, so the dofs follow the
            // order in which the edge is stored.
            pair.dofs[side] = {edge_nodes[edge][0], edge_nodes[edge][1], mesh.edgeEntity(edge)};
        }
    }
};

template <class K>
class EdgeShotTest : public ::testing::Test {};
TYPED_TEST_SUITE(EdgeShotTest, Kinds);

TYPED_TEST(EdgeShotTest, NearestPointOfTheTargetEdge)
{
    EdgeScene scene({0.3, 0.5, 0.0}, 1, 0.0);
    typename TypeParam::TContact contact;
    ASSERT_TRUE(scene.pair.shootDof(contact, 0, 0));
    EXPECT_EQ(contact.tDim, TARGET_EDGE);
    EXPECT_EQ(contact.tEntity, scene.target);
    EXPECT_EQ(contact.local, 0);
    // The values fit weights on the half of the edge from x = 0 to its midpoint at 0.5: 0.4 * 0 +
    // 0.6 * 0.5 = 0.3, the x of the slave.
    EXPECT_NEAR(contact.ksi.x, 0.4, 1e-7);
    EXPECT_NEAR(contact.ksi.y, 0.6, 1e-7);
    EXPECT_NEAR(contact.direction.y, 1.0, 1e-12);
    EXPECT_NEAR(contact.distance, -0.5, 1e-7);
    const Vec3d x = InterpolatedTarget(contact);
    EXPECT_NEAR(x.x, PointOf(scene.slave).x, 1e-7);
    EXPECT_NEAR(x.y, 0.0, 1e-12);
}

TYPED_TEST(EdgeShotTest, SearchLimitRefusesAFarEdge)
{
    // The edge is 0.5 away, beyond the limit of 0.4. With type 0 this is an ordinary refusal; type
    // 1 makes it fatal, as the last test shows.
    EdgeScene scene({0.3, 0.5, 0.0}, 0, 0.4);
    typename TypeParam::TContact contact;
    EXPECT_FALSE(scene.pair.shootDof(contact, 0, 0));
    EXPECT_EQ(contact.tEntity, -1);
}

TYPED_TEST(EdgeShotTest, BondedSlaveOnTheTargetEdgeHasNoDirection)
{
    // Slave and target point coincide, so there is no vector to normalize. Type 0 still ties the
    // dof, with an exactly zero direction and distance.
    EdgeScene scene({0.3, 0.0, 0.0}, 0, 0.0);
    typename TypeParam::TContact contact;
    ASSERT_TRUE(scene.pair.shootDof(contact, 0, 0));
    EXPECT_EQ(contact.direction.x, 0.0);
    EXPECT_EQ(contact.direction.y, 0.0);
    EXPECT_EQ(contact.direction.z, 0.0);
    EXPECT_EQ(contact.distance, 0.0);
}

TYPED_TEST(EdgeShotTest, SeparatingShotWithoutADirectionIsFatal)
{
    // The slave on the target edge, and no edge within the search limit.
    const struct {
        Vec3d slave;
        double distance;
    } cases[] = {{{0.3, 0.0, 0.0}, 0.0}, {{0.3, 0.5, 0.0}, 0.1}};
    // The scene is built inside the EXPECT_EXIT statement, so mesh and exit stay in the child
    // process. EXPECT_EXIT matches its pattern against stderr only, hence the redirection of
    // stdout.
    for (const auto& c : cases)
        EXPECT_EXIT(
            {
                StdoutToStderr();
                EdgeScene scene(c.slave, 1, c.distance);
                typename TypeParam::TContact contact;
                scene.pair.shootDof(contact, 0, 0);
            },
            ::testing::ExitedWithCode(FatalStatus(45)), "EDGETOEDGE_CONTACT_BAD_DIRECTION 5");
}

} // namespace
