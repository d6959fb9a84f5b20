/*
 * Checks how a contact pair turns its two sides into single slave-to-target contacts, on two box
 * meshes meeting at z = 1 and on a hand-built triangle. The box fixture loads a model, collects
 * the faces on the plane, builds a pair from them and runs shoot, which picks the slave side and
 * fills the contacts and the stress recovery dofs. The triangle fixture mostly drives shootSide
 * and distributeSpringStiffness directly. Mesh data lives in globals, so a mesh must be loaded or
 * published before a pair is built on it. The typed tests run for both lib3 and lib6.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "contact/contact_dofs.h"
#include "contact/contact_library.h"
#include "control/globals.h"
#include "control/model/model.h"
#include "control/model/node_fixes.h"
#include "tests/contact/hand_mesh.h"
#include "tests/contact/library_kinds.h"
#include "tests/contact/target_point_check.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/model_loader.h"
#include "tests/support/model_writer.h"

namespace {

// Whether (x, y) lies in the plane triangle of the face's corners.
bool InFace(int32_t f, double x, double y)
{
    // Only x and y enter the test, which is enough because the faces passed in lie in a plane of
    // constant z.
    const Vec3d a = PointOf(face_nodes[f][0]), b = PointOf(face_nodes[f][1]), c = PointOf(face_nodes[f][2]);
    // Twice the signed area of (p, q, point): positive to the left of p-q, zero on the line. For p
    // = (0,0), q = (2,0) and the point (1,1) it is 2 * 1 - 0 * 1 = 2.
    auto side = [](const Vec3d& p, const Vec3d& q, double x, double y) {
        return (q.x - p.x) * (y - p.y) - (q.y - p.y) * (x - p.x);
    };
    const double d0 = side(a, b, x, y), d1 = side(b, c, x, y), d2 = side(c, a, x, y);
    // The tolerance counts points on an edge or a corner as inside, where rounding can leave a
    // tiny value of either sign.
    const double tol = 1e-9;
    // All three signs have to agree, but either sign will do, because the corners of a face may
    // run clockwise or counter-clockwise when seen along z.
    return (d0 >= -tol && d1 >= -tol && d2 >= -tol) || (d0 <= tol && d1 <= tol && d2 <= tol);
}

// Two parts meeting on the plane z = 1 with non-matching meshes: the lower box [0,1]^2 x
// [0,1] of lower x lower x 1 hexahedra and the upper box [0,1]^2 x [1,1.5] of upper x upper
// x 1, each hexahedron six tetrahedra. Component 0 is the lower box, 1 the upper.
template <class K>
class TwoBoxesTest : public ::testing::Test {
protected:
    using TContact = typename K::TContact;

    // Builds and loads both boxes, then derives the component of each node and the faces on the
    // plane from the loaded globals. Has to run before Pair, which reads planeFaces_.
    void load(int32_t lower, int32_t upper)
    {
        ModelBuilder b;
        AddBoxMesh(b, lower, lower, 1, {0, 0, 0}, {1, 1, 1});
        // Taken between the two boxes, so it is the number of the first upper node: ids below it
        // belong to the lower box, the others to the upper one. Swapping the AddBoxMesh calls
        // would swap the components.
        lowerNodes_ = b.nodeCount();
        AddBoxMesh(b, upper, upper, 1, {0, 0, 1}, {1, 1, 0.5});
        ::testing::internal::CaptureStdout();
        LoadModel(b.build());
        ::testing::internal::GetCapturedStdout();
        nodeComponent_.assign(static_cast<size_t>(n_vertex_nodes), 0);
        for (int32_t i = lowerNodes_; i < n_vertex_nodes; ++i)
            nodeComponent_[i] = 1;
        // Cleared first, so that a second load in one test does not keep faces of the old mesh.
        for (int part = 0; part < 2; ++part)
            planeFaces_[part].clear();
        for (int32_t f = 0; f < n_faces; ++f) {
            bool on_plane = true;
            // The exact comparison works because 1 has an exact floating-point value. All three
            // corners must be on the plane; a side face that only touches it with an edge is left
            // out.
            for (int k = 0; k < 3; ++k)
                on_plane = on_plane && node_xyz[face_nodes[f][k]].z == 1.0f;
            // One corner is enough to tell the part, since the boxes share no nodes even where
            // their points coincide.
            if (on_plane)
                planeFaces_[face_nodes[f][0] < lowerNodes_ ? 0 : 1].push_back(f);
        }
    }
    void TearDown() override
    {
        // The flag is global to the library, so it is put back for the next test, which expects to
        // begin with a first shooting.
        K::initialShooting() = true;
        ReleaseModel();
    }

    // The six dofs of every face of a part on the plane.
    static std::vector<int32_t> FaceDofs(const std::vector<int32_t>& faces)
    {
        // Each face gives its three corner nodes and then its three edge dofs, numbered from
        // n_vertex_nodes on. Dofs shared by neighbouring faces appear repeatedly; callers that
        // need them once put them in a set.
        std::vector<int32_t> dofs;
        for (int32_t f : faces) {
            for (int k = 0; k < 3; ++k)
                dofs.push_back(face_nodes[f][k]);
            for (int k = 0; k < 3; ++k)
                dofs.push_back(n_vertex_nodes + face_edges[f][k]);
        }
        return dofs;
    }
    // The given points of a bonded side: every dof of the part on the plane at its own
    // point, on the face of the other part that holds it.
    std::vector<ContactPoint> GivenPoints(int part) const
    {
        // The set drops the repeats from FaceDofs, so each dof gets exactly one given point.
        std::set<int32_t> entities;
        for (int32_t e : FaceDofs(planeFaces_[part]))
            entities.insert(e);
        std::vector<ContactPoint> points;
        for (int32_t e : entities) {
            ContactPoint p;
            p.sEntity = e;
            p.tDim = 2;
            p.point = PointOf(e);
            for (int32_t f : planeFaces_[1 - part])
                if (InFace(f, p.point.x, p.point.y)) {
                    // A point on a shared edge or corner lies in several faces; the first one
                    // found is taken.
                    p.tEntity = f;
                    break;
                }
            points.push_back(p);
        }
        return points;
    }
    // A pair between the parts; sides[i] is the part on side i.
    ContactPair Pair(int8_t type, const int sides[2]) const
    {
        // Type 0 describes its sides by given points, the other types by dofs with a normal and a
        // gap each. Type, index and stiffness are common to both forms.
        ContactPair pair;
        pair.type = type;
        // The index and the external label differ on purpose of the checks: contacts and dof
        // records are expected to report 2, not 12.
        pair.index = 2;
        pair.extLabel = 12;
        pair.stiffness[0] = 300.0;
        pair.stiffness[1] = 30.0;
        for (int side = 0; side < 2; ++side) {
            const int part = sides[side];
            pair.dim[side] = 2;
            pair.faces[side] = planeFaces_[part];
            pair.nFaces[side] = static_cast<int32_t>(planeFaces_[part].size());
            if (type == 0) {
                pair.points[side] = GivenPoints(part);
                continue;
            }
            pair.dofs[side] = FaceDofs(planeFaces_[part]);
            // Normals and gaps run parallel to dofs, one entry for each. The normals point out of
            // their own part: +z from the lower box, -z from the upper one.
            pair.normals[side].assign(pair.dofs[side].size(), Vec3d{0, 0, part == 0 ? 1.0 : -1.0});
            pair.gaps[side].assign(pair.dofs[side].size(), 0.0);
        }
        return pair;
    }
    // Runs the full shooting with the printed output swallowed. The pair is passed by reference
    // because shoot writes results into it, such as component and the located points; dofs may be
    // left out when a test does not look at them.
    std::vector<TContact> Shoot(ContactPair& pair, std::vector<contact_dof_t>* dofs = nullptr)
    {
        std::vector<TContact> out;
        std::vector<contact_dof_t> local_dofs;
        ::testing::internal::CaptureStdout();
        pair.shoot(out, dofs ? *dofs : local_dofs, nodeComponent_, material_);
        ::testing::internal::GetCapturedStdout();
        return out;
    }
    // The retained contacts are those of the upper part, every one tied to its own point
    // with no gap, and every dof of the part on the plane is a slave once (edge dofs only
    // with 3 dofs per node).
    void ExpectUpperSlavesTiedInPlace(const std::vector<TContact>& out) const
    {
        std::set<int32_t> expected;
        for (int32_t e : FaceDofs(planeFaces_[1]))
            if (K::NDOF == 3 || e < n_vertex_nodes)
                expected.insert(e);
        // Collects the slaves seen so far; insert reports false for a repeat, so a dof tied twice
        // fails here, while the comparison at the end catches missing and surplus dofs.
        std::set<int32_t> slaves;
        for (const TContact& c : out) {
            SCOPED_TRACE(c.sDof());
            EXPECT_TRUE(slaves.insert(c.sDof()).second);
            // Index 0 of components is the target side and index 1 the slave side, whatever the
            // order of the sides in the pair.
            EXPECT_EQ(c.components[0], 0);
            EXPECT_EQ(c.components[1], 1);
            EXPECT_EQ(c.tDim, TARGET_FACE);
            EXPECT_NE(std::find(planeFaces_[0].begin(), planeFaces_[0].end(), c.tEntity), planeFaces_[0].end());
            EXPECT_EQ(c.distance, 0.0);
            EXPECT_EQ(c.label(), 2);
            const Vec3d s = PointOf(c.sDof());
            // Rebuilding the target point from the contact's weights checks the face and the local
            // coordinates together: a wrong choice of either would move it off the slave's own
            // place.
            const Vec3d x = InterpolatedTarget(c);
            EXPECT_NEAR(x.x, s.x, 1e-6);
            EXPECT_NEAR(x.y, s.y, 1e-6);
            EXPECT_NEAR(x.z, s.z, 1e-6);
        }
        EXPECT_EQ(slaves, expected);
    }

    // Number of vertex nodes of the lower box, and so the first node id of the upper one.
    int32_t lowerNodes_ = 0;
    // Component of each vertex node, 0 for the lower box and 1 for the upper; it has no entries
    // for edge dofs.
    std::vector<int32_t> nodeComponent_;
    // Faces on z = 1, indexed by part and not by side of a pair.
    std::vector<int32_t> planeFaces_[2];
    // Material label of each component; -1 stands for none and makes shoot stop.
    std::vector<int32_t> material_{0, 0};
};

using Kinds = ::testing::Types<Lib3Kind, Lib6Kind>;
// Instantiates each test of the fixture for both libraries, so the bodies must hold for either
// number of dofs per node.
TYPED_TEST_SUITE(TwoBoxesTest, Kinds);

// Entry i is the part put on side i. Running both orders shows whether a result depends on the
// mesh or just on how the pair was written down.
const int LOWER_FIRST[2] = {0, 1};
const int UPPER_FIRST[2] = {1, 0};

TYPED_TEST(TwoBoxesTest, SlidingPairTiesTheFinerSideInPlace)
{
    // On the plane the lower box has 3 x 3 = 9 nodes and the upper 4 x 4 = 16, so the upper one is
    // the finer side.
    this->load(2, 3);
    for (const int* sides : {LOWER_FIRST, UPPER_FIRST}) {
        ContactPair pair = this->Pair(2, sides);
        const auto out = this->Shoot(pair);
        this->ExpectUpperSlavesTiedInPlace(out);
        // The component of each side follows the order given in the pair, although the slave side
        // is the same in both orders.
        EXPECT_EQ(pair.component[0], sides[0]);
        EXPECT_EQ(pair.component[1], sides[1]);
    }
}

TYPED_TEST(TwoBoxesTest, BondedGivenPointsTieInPlaceAndRecordBothSides)
{
    // Both sides carry given points, yet only the contacts of the upper part are kept in out; the
    // lower side shows up in the dof records alone.
    this->load(2, 3);
    ContactPair pair = this->Pair(0, LOWER_FIRST);
    std::vector<contact_dof_t> dofs;
    const auto out = this->Shoot(pair, &dofs);
    this->ExpectUpperSlavesTiedInPlace(out);
    // The first shooting located every given point of a slave dof.
    for (int side = 0; side < 2; ++side)
        for (const ContactPoint& p : pair.points[side])
            if (TypeParam::NDOF == 3 || p.sEntity < n_vertex_nodes) {
                // shoot writes the location it found back into the pair's own points, which is
                // where later shootings take it from.
                EXPECT_GE(p.local, 0);
            }
    // Stress recovery gets the slave dofs of both sides, over the vertex dofs of the targets.
    size_t slaves = 0;
    // Counts a point of either side when the library has a slave for it: each one with 3 dofs per
    // node, just the vertex nodes with 6.
    for (int side = 0; side < 2; ++side)
        for (const ContactPoint& p : pair.points[side])
            slaves += TypeParam::NDOF == 3 || p.sEntity < n_vertex_nodes;
    ASSERT_EQ(dofs.size(), slaves);
    for (const contact_dof_t& r : dofs) {
        // Three target dofs are in use even where the slave is an edge dof, so the remaining three
        // slots have to read -1 and the three weights sum to one.
        EXPECT_EQ(r.nT, 3);
        EXPECT_EQ(r.label, 2);
        EXPECT_EQ(r.weight, 0.5);
        EXPECT_NEAR(r.k[0] + r.k[1] + r.k[2], 1.0, 1e-12);
        for (int i = 0; i < 3; ++i)
            EXPECT_LT(r.tDofs[i], n_vertex_nodes);
        for (int i = 3; i < 6; ++i)
            EXPECT_EQ(r.tDofs[i], -1);
    }
}

TYPED_TEST(TwoBoxesTest, NoContactDofsAcrossMaterialsOrWithSplitStress)
{
    this->load(1, 2);
    ContactPair pair = this->Pair(0, LOWER_FIRST);
    std::vector<contact_dof_t> dofs;
    // A global switch, set just for this call and reset before the checks so that it does not
    // carry over into other tests.
    splitstress = true;
    this->Shoot(pair, &dofs);
    splitstress = false;
    EXPECT_TRUE(dofs.empty());
    // The second case has the switch off again but uses a sliding pair; such a pair adds no dof
    // records even within an ordinary run.
    ContactPair sliding = this->Pair(2, LOWER_FIRST);
    this->Shoot(sliding, &dofs);
    EXPECT_TRUE(dofs.empty());
}

TYPED_TEST(TwoBoxesTest, SameResultsForBothDofCounts)
{
    this->load(2, 3);
    ContactPair pair = this->Pair(2, LOWER_FIRST);
    const auto out = this->Shoot(pair);
    // A second pair is built because shoot changes the one it gets; both runs then begin from the
    // same input.
    ContactPair pair3 = this->Pair(2, LOWER_FIRST);
    std::vector<lib3::TContact> out3;
    std::vector<contact_dof_t> dofs;
    ::testing::internal::CaptureStdout();
    pair3.shoot(out3, dofs, this->nodeComponent_, this->material_);
    ::testing::internal::GetCapturedStdout();
    // The node slaves agree in order and in every figure; lib6 has no others.
    std::vector<const typename TestFixture::TContact*> nodes;
    for (const auto& c : out)
        if (!c.isEdge())
            nodes.push_back(&c);
    // With 6 dofs per node there are no edge slaves, so filtering them out must not remove
    // anything.
    if (TypeParam::NDOF == 6) {
        EXPECT_EQ(nodes.size(), out.size());
    }
    size_t k = 0;
    for (const lib3::TContact& c : out3) {
        if (c.isEdge())
            continue;
        // Stops before the access below can run past the end if lib3 has more node slaves than the
        // typed library.
        ASSERT_LT(k, nodes.size());
        const auto& n = *nodes[k++];
        // The figures are compared for exact equality, without a tolerance: both libraries have to
        // do the same arithmetic in the same order.
        EXPECT_EQ(n.sDof(), c.sDof());
        EXPECT_EQ(n.tEntity, c.tEntity);
        EXPECT_EQ(n.local, c.local);
        EXPECT_EQ(n.ksi.x, c.ksi.x);
        EXPECT_EQ(n.ksi.y, c.ksi.y);
        EXPECT_EQ(n.ksi.z, c.ksi.z);
        EXPECT_EQ(n.distance, c.distance);
    }
    // The loop alone would not notice node slaves left over at the end of the typed library's
    // list.
    EXPECT_EQ(k, nodes.size());
}

TYPED_TEST(TwoBoxesTest, FixedSlavesCountAgainstTheirSide)
{
    this->load(2, 3);
    // Half of the upper part's slave nodes fixed: the lower part now has more free ones.
    int32_t fixed = 0;
    // Begins at the first upper node, so lower nodes on the same plane are not touched. Of the 16
    // upper nodes 8 stay free, against 9 on the lower side.
    for (int32_t n = this->lowerNodes_; n < n_vertex_nodes && fixed < 8; ++n)
        if (node_xyz[n].z == 1.0f) {
            node_fixes[n].flags = NodeFixFlags(0, 4);
            ++fixed;
        }
    ContactPair pair = this->Pair(2, LOWER_FIRST);
    const auto out = this->Shoot(pair);
    ASSERT_FALSE(out.empty());
    for (const auto& c : out) {
        EXPECT_EQ(c.components[1], 0);
        // An edge dof has no entry among the nodes, so its first end node is looked up to tell
        // which box it is in.
        EXPECT_LT(c.sDof() < n_vertex_nodes ? c.sDof() : edge_nodes[c.sDof() - n_vertex_nodes][0], this->lowerNodes_);
    }
    int32_t counts[2];
    // Shoots the upper side alone, as side 0 of the reversed pair, to see the counts behind the
    // choice: 16 nodes, of which 8 are fixed and 8 free.
    ContactPair other = this->Pair(2, UPPER_FIRST);
    std::vector<typename TypeParam::TContact> upper;
    int32_t nodes = 0;
    ::testing::internal::CaptureStdout();
    other.shootSide(upper, &nodes, 0, nullptr);
    ::testing::internal::GetCapturedStdout();
    TypeParam::CountFixedSlaves(upper, counts);
    EXPECT_EQ(counts[0], 8);
    EXPECT_EQ(counts[1], 8);
    EXPECT_EQ(nodes, 16);
}

TYPED_TEST(TwoBoxesTest, EqualSidesLeaveTheSlavesInTheHigherComponent)
{
    // Both sides have 9 nodes on the plane, so the count cannot decide. The higher component
    // number does, and not the position in the pair.
    this->load(2, 2);
    for (const int* sides : {LOWER_FIRST, UPPER_FIRST}) {
        ContactPair pair = this->Pair(2, sides);
        const auto out = this->Shoot(pair);
        ASSERT_FALSE(out.empty());
        for (const auto& c : out)
            EXPECT_EQ(c.components[1], 1);
    }
}

TYPED_TEST(TwoBoxesTest, SpringPairStiffnessAddsUpToThePairs)
{
    this->load(2, 3);
    ContactPair pair = this->Pair(6, LOWER_FIRST);
    const auto out = this->Shoot(pair);
    ASSERT_FALSE(out.empty());
    double sum[2] = {0, 0};
    for (const auto& c : out) {
        // Zero is allowed: when edge slaves are present, they can carry the whole share and leave
        // the corners with none.
        EXPECT_GE(c.stiffness[0], 0.0);
        sum[0] += c.stiffness[0];
        // The pair has 300 normal and 30 tangential, so each contact must keep the ratio of ten to
        // one.
        sum[1] += c.stiffness[1];
        // Normal and tangential stiffness are spread alike.
        EXPECT_NEAR(c.stiffness[1] * 10.0, c.stiffness[0], 1e-9);
    }
    EXPECT_NEAR(sum[0], 300.0, 1e-9);
    EXPECT_NEAR(sum[1], 30.0, 1e-9);
}

TYPED_TEST(TwoBoxesTest, SideAcrossTwoComponentsIsFatal)
{
    this->load(1, 1);
    ContactPair pair = this->Pair(2, LOWER_FIRST);
    // Adds the six dofs of one upper face to the lower side, which then covers components 0 and 1.
    pair.dofs[0].insert(pair.dofs[0].end(), pair.dofs[1].begin(), pair.dofs[1].begin() + 6);
    EXPECT_EXIT(
        {
            StdoutToStderr();
            std::vector<typename TestFixture::TContact> out;
            std::vector<contact_dof_t> dofs;
            pair.shoot(out, dofs, this->nodeComponent_, this->material_);
        },
        ::testing::ExitedWithCode(FatalStatus(35)), "belong to different graph components");
}

TYPED_TEST(TwoBoxesTest, ComponentWithoutAMaterialIsFatal)
{
    this->load(1, 1);
    // Component 1 has no material, which must end the run rather than give contacts with an
    // undefined label. The block runs in a child process, and its output is sent to stderr because
    // that is the stream the expected text is matched against.
    this->material_ = {0, -1};
    ContactPair pair = this->Pair(2, LOWER_FIRST);
    EXPECT_EXIT(
        {
            StdoutToStderr();
            std::vector<typename TestFixture::TContact> out;
            std::vector<contact_dof_t> dofs;
            pair.shoot(out, dofs, this->nodeComponent_, this->material_);
        },
        ::testing::ExitedWithCode(FatalStatus(6)), "Some component does not have a material label");
}

// ---- Given points and spring shares on a hand-built face: corners (0,0,0), (2,0,0), (0,2,0).

template <class K>
class GivenPointTest : public ::testing::Test {
protected:
    using TContact = typename K::TContact;
    void SetUp() override
    {
        // The nodes are numbered in the order they are added. Some tests use the literal node 1
        // for the corner (2,0,0), so this order must stay.
        const int32_t c0 = mesh_.node({0, 0, 0}), c1 = mesh_.node({2, 0, 0}), c2 = mesh_.node({0, 2, 0});
        face_ = mesh_.face(c0, c1, c2);
        slave_ = mesh_.node({0.5, 0.5, 0.1});
        mesh_.publish();
        pair_.type = 0;
        pair_.dim[0] = pair_.dim[1] = 2;
        // Only side 1 has a face; side 0 gets its points from ShootSide.
        pair_.nFaces[1] = 1;
        pair_.faces[1] = {face_};
    }
    void TearDown() override { K::initialShooting() = true; }
    // Shoots side 0 with the given points and returns its contacts. The located points stay in
    // pair_.points[0] until the next call replaces them, and the captured text is handed out if
    // the caller asks for it.
    std::vector<TContact> ShootSide(std::vector<ContactPoint> points, std::string* printed = nullptr)
    {
        pair_.points[0] = points;
        std::vector<TContact> list;
        int32_t nodes = 0;
        ::testing::internal::CaptureStdout();
        pair_.shootSide(list, &nodes, 0, nullptr);
        const std::string text = ::testing::internal::GetCapturedStdout();
        if (printed)
            *printed = text;
        return list;
    }
    static ContactPoint Point(int32_t s, int32_t t, Vec3d p)
    {
        ContactPoint cp;
        cp.sEntity = s;
        cp.tEntity = t;
        cp.tDim = 2;
        cp.point = p;
        return cp;
    }

    HandMesh mesh_;
    ContactPair pair_;
    int32_t face_ = 0, slave_ = 0;
};

TYPED_TEST_SUITE(GivenPointTest, Kinds);

TYPED_TEST(GivenPointTest, PointOnTheFaceGivesItsGapAndWeights)
{
    const auto list = this->ShootSide({this->Point(this->slave_, this->face_, {0.5, 0.5, 0})});
    ASSERT_EQ(list.size(), 1u);
    const auto& c = list[0];
    // The slave is 0.1 above the face on its outward side, and that counts as a negative distance.
    EXPECT_NEAR(c.distance, -0.1, 1e-7);
    EXPECT_EQ(c.direction.x, 0.0);
    EXPECT_EQ(c.direction.z, 0.0);
    // With legs of length 2 the point has weights 0.5, 0.25 and 0.25, which give back 0.25 * 2 =
    // 0.5 in x and in y.
    const Vec3d x = InterpolatedTarget(c);
    EXPECT_NEAR(x.x, 0.5, 1e-12);
    EXPECT_NEAR(x.y, 0.5, 1e-12);
}

TYPED_TEST(GivenPointTest, LaterShootingsKeepTheFirstLocation)
{
    this->ShootSide({this->Point(this->slave_, this->face_, {0.5, 0.5, 0})});
    // Copied before the next ShootSide replaces the points; it holds the face and the local
    // coordinates found by the first shooting.
    const ContactPoint first = this->pair_.points[0][0];
    TypeParam::initialShooting() = false;
    ContactPoint moved = first;
    // The new point is inside the face as well, with weights 0.75 and 0.1 for the second and third
    // corner, so a fresh search would succeed and show up as different coordinates.
    moved.point = {1.5, 0.2, 0};
    const auto list = this->ShootSide({moved});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].local, first.local);
    EXPECT_EQ(list[0].ksi.x, first.ksi.x);
    EXPECT_EQ(list[0].ksi.y, first.ksi.y);
}

TYPED_TEST(GivenPointTest, PointThatMissesTheMeshIsExcludedWithWarning7)
{
    std::string printed;
    // The point is in the plane of the face but far outside the triangle, so it is the local
    // coordinates that rule it out and not the height.
    const auto list = this->ShootSide({this->Point(this->slave_, this->face_, {5, 5, 0})}, &printed);
    EXPECT_TRUE(list.empty());
    EXPECT_NE(printed.find("----- Warning #7: 'Contact misses the mesh, exclude the contact: sEntity = " +
                           std::to_string(this->slave_) + "   tEntity = 0   tDim = 2   ksi = ("),
              std::string::npos)
        << printed;
}

TYPED_TEST(GivenPointTest, SlaveOnItsOwnTargetNodeIsDroppedSilently)
{
    std::string printed;
    // Node 1 is the corner at (2,0,0) itself. Its weight there is 1, so the contact would tie the
    // node to itself and carries no information.
    const auto list = this->ShootSide({this->Point(1, this->face_, {2, 0, 0})}, &printed);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(printed.find("Warning"), std::string::npos);
}

TYPED_TEST(GivenPointTest, SlaveMergedAwayFromItsTargetNodeIsFatal)
{
    EXPECT_EXIT(
        {
            StdoutToStderr();
            this->pair_.points[0] = {this->Point(1, this->face_, {1.0, 0.5, 0})};
            std::vector<typename TestFixture::TContact> list;
            int32_t nodes;
            this->pair_.shootSide(list, &nodes, 0, nullptr);
        },
        ::testing::ExitedWithCode(FatalStatus(35)), "Merged contact dof 1: contact weight is .*must be closer to 1");
}

TYPED_TEST(GivenPointTest, FaceAgainstAnEdgeSideShootsFromTheEdges)
{
    // The face side 1 (outward +z) against an edge above it.
    const int32_t a = this->mesh_.node({0.2, 0.2, 0.05}), b = this->mesh_.node({1.0, 0.4, 0.05});
    const int32_t e = this->mesh_.edge(a, b);
    // Published again because two nodes and an edge were added. Edge dofs are numbered after the
    // vertex nodes, so the entities of the face are fetched only after this.
    this->mesh_.publish();
    ContactPair& pair = this->pair_;
    pair.type = 2;
    // The edge side has two nodes and the face side three, yet the slaves are expected on the edge
    // side: the node counts do not decide here.
    pair.dim[0] = 1;
    pair.nFaces[0] = 1;
    pair.faces[0] = {e};
    pair.dofs[0] = {a, b, this->mesh_.edgeEntity(e)};
    const auto face = this->mesh_.faceEntities(this->face_);
    pair.dofs[1].assign(face.begin(), face.end());
    pair.normals[1].assign(6, Vec3d{0, 0, 1});
    pair.gaps[1].assign(6, 0.0);
    std::vector<typename TypeParam::TContact> out;
    std::vector<contact_dof_t> dofs;
    const std::vector<int32_t> components(static_cast<size_t>(n_vertex_nodes), 0);
    std::vector<int32_t> nodeComponent = components;
    // Only the two ends of the edge are in component 1; the triangle stays in component 0.
    nodeComponent[a] = nodeComponent[b] = 1;
    ::testing::internal::CaptureStdout();
    pair.shoot(out, dofs, nodeComponent, {0, 0});
    ::testing::internal::GetCapturedStdout();
    // The two ends, plus the edge dof where the library has 3 dofs per node.
    const size_t expected = TypeParam::NDOF == 3 ? 3 : 2;
    ASSERT_EQ(out.size(), expected);
    for (const auto& c : out) {
        EXPECT_EQ(c.components[1], 1);
        EXPECT_NEAR(c.distance, -0.05, 1e-7);
    }
}

TYPED_TEST(GivenPointTest, SpringSharesOfOneFaceAndOneEdge)
{
    // A face side: with edge slaves the edges carry it all, without them the corners.
    const auto face = this->mesh_.faceEntities(this->face_);
    ContactPair& pair = this->pair_;
    pair.type = 6;
    pair.stiffness[0] = 90.0;
    pair.stiffness[1] = 9.0;
    pair.nFaces[0] = 1;
    pair.faces[0] = {this->face_};
    std::vector<typename TypeParam::TContact> list(6);
    for (int i = 0; i < 6; ++i)
        list[i]._sDof = face[i];
    pair.distributeSpringStiffness(list, 0);
    // The 90 is split over the three edge dofs as 30 each, and the corners get exactly nothing.
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(list[i].stiffness[0], i < 3 ? 0.0 : 30.0, 1e-12) << i;
    // Keeps just the corner slaves, so the same total now has to go to them: 90 / 3 = 30 and 9 / 3
    // = 3.
    list.resize(3);
    pair.distributeSpringStiffness(list, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(list[i].stiffness[0], 30.0, 1e-12);
        EXPECT_NEAR(list[i].stiffness[1], 3.0, 1e-12);
    }
    // An edge side: the edge dof two thirds, each end one sixth.
    pair.dim[0] = 1;
    pair.faces[0] = {0};
    // The entries still hold 30 from the call before. The values expected below, 15 + 15 + 60 =
    // 90, hold only if the stiffness is set anew and not added up.
    list.resize(3);
    list[0]._sDof = edge_nodes[0][0];
    list[1]._sDof = edge_nodes[0][1];
    list[2]._sDof = this->mesh_.edgeEntity(0);
    pair.distributeSpringStiffness(list, 0);
    EXPECT_NEAR(list[0].stiffness[0], 15.0, 1e-12);
    EXPECT_NEAR(list[1].stiffness[0], 15.0, 1e-12);
    EXPECT_NEAR(list[2].stiffness[0], 60.0, 1e-12);
}

TYPED_TEST(GivenPointTest, DegenerateSpringEntriesShareAlike)
{
    HandMesh flat;
    // The corners are on one line, so the face has no area to weight by; the shares must still be
    // finite and add up to the total, 6 / 3 = 2 each.
    const int32_t c0 = flat.node({0, 0, 0}), c1 = flat.node({1, 0, 0}), c2 = flat.node({2, 0, 0});
    const int32_t f = flat.face(c0, c1, c2);
    flat.publish();
    ContactPair pair;
    pair.type = 6;
    pair.dim[0] = 2;
    pair.faces[0] = {f};
    pair.stiffness[0] = 6.0;
    std::vector<typename TypeParam::TContact> list(3);
    for (int i = 0; i < 3; ++i)
        list[i]._sDof = i;
    // The slave dofs 0, 1 and 2 are the corners, because a new mesh numbers its nodes from zero.
    pair.distributeSpringStiffness(list, 0);
    for (const auto& c : list)
        EXPECT_NEAR(c.stiffness[0], 2.0, 1e-12);
}

} // namespace
