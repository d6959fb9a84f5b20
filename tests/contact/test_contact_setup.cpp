#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "contact/contact_dofs.h"
#include "contact/contact_library.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "elements/element_records.h"
#include "sparse/globals.h"
#include "sparse/supercomponents.h"
#include "tests/contact/set_up_model.h"
#include "tests/support/byte_streams.h"
#include "tests/support/model_loader.h"
#include "tests/support/model_writer.h"

namespace {

// The two boxes joined by one pair of the type.
ModelFile TwoBoxes(int32_t lower, int32_t upper, uint8_t type, int32_t* lowerNodes = nullptr)
{
    ModelContactPair pair;
    pair.label = 7;
    pair.type = type;
    pair.normals = {Vec3d{0, 0, 1}, Vec3d{0, 0, -1}};
    pair.stiffness = {1e6, 1e5};
    pair.distance = 0.1;
    return TwoBoxesWithPair(lower, upper, pair, lowerNodes);
}

class ContactSetUpTest : public ::testing::Test {
protected:
    void TearDown() override { ReleaseSetUpModel(); }
    // Loads the model and runs the connectivity step with the set-up, its console kept.
    lib3::ContactManager& setUp(const ModelFile& m)
    {
        printed_ = LoadAndSetUpContacts(m, 1);
        return *lib3::contactManager;
    }
    static std::vector<contact_dof_t> StoredContactDofs()
    {
        contactDofs.restore();
        std::vector<contact_dof_t> dofs = contactDofs.items;
        std::vector<contact_dof_t>().swap(contactDofs.items);
        return dofs;
    }
    std::string printed_;
};

// Every slave of the finer side (or of the upper box when both match) lies on the plane,
// the node slaves come first, and each edge slave points at the contacts of its end nodes.
void ExpectBondedPlane(const lib3::ContactManager& m)
{
    ASSERT_FALSE(m.contacts.empty());
    EXPECT_TRUE(m.springContacts.empty());
    EXPECT_TRUE(m.allBonded);
    EXPECT_FALSE(m.anySwitchable);
    for (size_t i = 0; i < m.contacts.size(); ++i) {
        const lib3::TContact& c = m.contacts[i];
        SCOPED_TRACE(c.sDof());
        EXPECT_EQ(c.isEdge(), static_cast<int32_t>(i) >= m.nProcessed);
        EXPECT_EQ(node_xyz[c.sDof()].z, 1.0f);
        EXPECT_EQ(c.type(), 0);
        EXPECT_TRUE(c.isOn());
        EXPECT_EQ(c.flags & 7, 7);
        if (!c.isEdge())
            continue;
        EXPECT_EQ(c.slaveKind, 1);
        const int32_t edge = c.sDof() - n_vertex_nodes;
        for (int k = 0; k < 2; ++k) {
            const lib3::TContact* end = c.endContacts[k];
            ASSERT_NE(end, nullptr);
            EXPECT_GE(end, m.contacts.data());
            EXPECT_LT(end, m.contacts.data() + m.nProcessed);
            EXPECT_EQ(end->sDof(), edge_nodes[edge][k]);
        }
    }
}

TEST_F(ContactSetUpTest, ConformingBondedBoxesFormOneSupercomponent)
{
    const lib3::ContactManager& m = setUp(TwoBoxes(2, 2, 0));
    EXPECT_EQ(node_components.n, 2);
    EXPECT_EQ(node_components.componentCount(), 1);
    EXPECT_NE(printed_.find("Finished shooting\n"), std::string::npos);
    EXPECT_NE(printed_.find("All contacts are bonded\n"), std::string::npos);
    EXPECT_NE(printed_.find("Number of supercomponents: 1\n"), std::string::npos);
    EXPECT_EQ(printed_.find("CONTACT_MESH_TOO_COARSE"), std::string::npos);
    ExpectBondedPlane(m);
    // 9 nodes and 16 edges on each side of the plane; one side's dofs are the slaves.
    EXPECT_EQ(m.nProcessed, 9);
    EXPECT_EQ(m.contacts.size(), 25u);
    EXPECT_EQ(contact_elems_bytes, 0);
    EXPECT_EQ(m.srIndex.size(), static_cast<size_t>(n_entities));

    // Stress recovery blends both sides half and half: equal element sizes.
    const std::vector<contact_dof_t> dofs = StoredContactDofs();
    ASSERT_EQ(dofs.size(), 50u);
    for (size_t i = 0; i < dofs.size(); ++i) {
        if (i > 0) {
            EXPECT_LE(dofs[i - 1].sDof, dofs[i].sDof);
        }
        EXPECT_NEAR(dofs[i].weight, 0.5, 1e-12);
        EXPECT_EQ(dofs[i].label, 0);
    }
}

TEST_F(ContactSetUpTest, NonMatchingBondedBoxesWeighTowardsTheCoarserSide)
{
    int32_t lower_nodes = 0;
    const lib3::ContactManager& m = setUp(TwoBoxes(2, 3, 0, &lower_nodes));
    EXPECT_EQ(node_components.componentCount(), 1);
    ExpectBondedPlane(m);
    // The finer upper box gives the slaves: 16 nodes, 33 edges.
    EXPECT_EQ(m.nProcessed, 16);
    EXPECT_EQ(m.contacts.size(), 49u);
    for (const lib3::TContact& c : m.contacts) {
        const int32_t first = c.isEdge() ? edge_nodes[c.sDof() - n_vertex_nodes][0] : c.sDof();
        EXPECT_GE(first, lower_nodes);
    }
    // The slaves of the finer side follow the coarser side more than half.
    const std::vector<contact_dof_t> dofs = StoredContactDofs();
    ASSERT_FALSE(dofs.empty());
    for (const contact_dof_t& r : dofs) {
        const int32_t first = r.sDof < n_vertex_nodes ? r.sDof : edge_nodes[r.sDof - n_vertex_nodes][0];
        SCOPED_TRACE(r.sDof);
        if (first >= lower_nodes)
            EXPECT_GT(r.weight, 0.5);
        else
            EXPECT_LT(r.weight, 0.5);
    }
}

// The corners of a face from its edge run.
std::vector<Vec3d> CornersOfFace(const ModelFile& m, int32_t f)
{
    std::vector<Vec3d> corners;
    for (int32_t r : m.faces[f].edges) {
        const ModelEdge& e = m.edges[std::abs(r) - 1];
        corners.push_back(m.nodes[(r > 0 ? e.first : e.second) - 1].xyz);
    }
    return corners;
}

// A bonded face pair whose sides meet only along the diagonal y = x of the plane: the one
// lower face below the diagonal against the upper faces above it. Every slave point lies on
// that line, which leaves the turn about it free; the pair is reported by its file label
// plus one (as the log record of the host counts it), and the run goes on with its contacts.
TEST_F(ContactSetUpTest, BondedFacePairOnOneLineIsTooCoarse)
{
    ModelBuilder b;
    AddBoxMesh(b, 1, 1, 1, {0, 0, 0}, {1, 1, 1});
    const int32_t n_lower = b.nodeCount();
    AddBoxMesh(b, 2, 2, 1, {0, 0, 1}, {1, 1, 1});
    ModelFile model = b.build();
    ModelContactPair pair;
    pair.label = 7;
    for (int32_t f : model.facesWhere([](const Vec3d& x) { return x.z == 1.0; })) {
        const std::vector<Vec3d> c = CornersOfFace(model, f);
        const bool lower = model.edges[std::abs(model.faces[f].edges[0]) - 1].first - 1 < n_lower;
        const bool below = c[0].y <= c[0].x && c[1].y <= c[1].x && c[2].y <= c[2].x;
        const bool above = c[0].y >= c[0].x && c[1].y >= c[1].x && c[2].y >= c[2].x;
        if (lower && below)
            pair.faces[0].push_back(f);
        else if (!lower && above)
            pair.faces[1].push_back(f);
    }
    ASSERT_EQ(pair.faces[0].size(), 1u);
    AddContactPair(model, pair);
    const lib3::ContactManager& m = setUp(model);
    EXPECT_NE(printed_.find("AddLogRecord: CONTACT_MESH_TOO_COARSE 8\n"), std::string::npos) << printed_;
    EXPECT_NE(printed_.find("Finished checking if contacts got missed because of the coarse mesh"), std::string::npos);
    ASSERT_FALSE(m.contacts.empty());
    for (const lib3::TContact& c : m.contacts)
        EXPECT_NEAR(node_xyz[c.sDof()].x, node_xyz[c.sDof()].y, 1e-6) << c.sDof();
}

TEST_F(ContactSetUpTest, EverySetUpAppendsItsContactDofsAndListsThem)
{
    info = 1;
    lib3::ContactManager& m = setUp(TwoBoxes(1, 1, 0));
    EXPECT_NE(printed_.find("Contact dofs:\n"), std::string::npos);
    EXPECT_NE(printed_.find("Contacts:\n"), std::string::npos);
    const int64_t first = contactDofs.stored_pos;
    const int32_t count = contactDofs.stored_count;
    ASSERT_GE(first, 0);
    testing::internal::CaptureStdout();
    m.setUp(node_components);
    testing::internal::GetCapturedStdout();
    EXPECT_GT(contactDofs.stored_pos, first);
    EXPECT_EQ(contactDofs.stored_count, count);
}

TEST_F(ContactSetUpTest, RepeatedSetUpOfBondedContactsInANonlinearRunDoesNothing)
{
    solve_mode = 2;
    lib3::ContactManager& m = setUp(TwoBoxes(1, 1, 0));
    EXPECT_FALSE(lib3::initialShooting);
    const int64_t pos = contactDofs.stored_pos;
    const size_t n = m.contacts.size();
    testing::internal::CaptureStdout();
    m.setUp(node_components);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(contactDofs.stored_pos, pos);
    EXPECT_EQ(m.contacts.size(), n);
}

// Two unit boxes of one hexahedron each, one on the other with nodes of their own, tied
// by individual separating contacts along z at the four node pairs of their common plane.
ModelFile BoxesOnSeparatingNodeContacts()
{
    int32_t lower = 0;
    ModelFile m = TwoBoxes(1, 1, 1, &lower);
    m.contacts = ModelContacts{};
    FieldBytes r;
    int32_t count = 0;
    for (int32_t s = lower; s < static_cast<int32_t>(m.nodes.size()); ++s)
        for (int32_t t = 0; t < lower; ++t) {
            const Vec3d &a = m.nodes[s].xyz, &b = m.nodes[t].xyz;
            if (a.z != 1.0 || a.x != b.x || a.y != b.y || a.z != b.z)
                continue;
            r.i32(s + 1).i32(t + 1).u8(1).i32(1).vec3d(0.0, 0.0, -1.0);
            ++count;
        }
    m.contacts.counts = {count, 0, 0};
    m.contacts.records = r.str();
    return m;
}

// In a nonlinear run the set-up on the moved mesh keeps each separating contact's state:
// an open one keeps the gap its slave opened since the first set-up, a closed one stays
// closed whatever its offset, and an open one whose slave went into its target or back onto
// it stays open with that gap (the switching test of the next solve closes it).
TEST_F(ContactSetUpTest, SeparatingNodeContactsKeepTheirStateOnTheMovedMesh)
{
    solve_mode = 2;
    lib3::ContactManager& m = setUp(BoxesOnSeparatingNodeContacts());
    ASSERT_EQ(m.contacts.size(), 4u);
    for (const lib3::TContact& c : m.contacts) {
        EXPECT_TRUE(c.isOn());
        EXPECT_EQ(c.distance, 0.0);
    }
    struct Move {
        bool on;      // the state the switching left
        double along; // the slave's move along its direction
        bool on_after;
        double distance_after;
    };
    const Move moves[4] = {{false, 0.01, false, -0.01}, {true, 0.01, true, 0.0}, {false, -0.005, false, 0.005},
                           {false, 0.0, false, 0.0}};
    for (size_t i = 0; i < 4; ++i) {
        lib3::TContact& c = m.contacts[i];
        c.setOn(moves[i].on);
        Vec3f& x = node_xyz[c.sDof()];
        x = Vec3f{x.x + static_cast<float>(moves[i].along * c.direction.x),
                  x.y + static_cast<float>(moves[i].along * c.direction.y),
                  x.z + static_cast<float>(moves[i].along * c.direction.z)};
    }
    testing::internal::CaptureStdout();
    m.setUp(node_components);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(m.contacts.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m.contacts[i].isOn(), moves[i].on_after);
        EXPECT_NEAR(m.contacts[i].distance, moves[i].distance_after, 1e-6);
    }
}

// The contacts of a separating pair are shot again on the moved mesh, each keeps its state
// and the pair its slaves: a closed one closes what the last correction had to close of its
// gap and the step (half of it) did not move, whatever its slave's offset; an open one keeps
// the gap it has, also one below the gap that counts as touching (1e-4 of the pair's
// distance), and one whose slave went into its target (the switching test closes it). The
// slaves moved are the four inside the target face, which the motion cannot make miss it.
TEST_F(ContactSetUpTest, SeparatingPairContactsKeepTheirStateOnTheMovedMesh)
{
    solve_mode = 2;
    lib3::ContactManager& m = setUp(TwoBoxes(1, 3, 4));
    std::vector<int32_t> slaves, inside;
    for (size_t i = 0; i < m.contacts.size(); ++i) {
        const lib3::TContact& c = m.contacts[i];
        EXPECT_TRUE(c.isOn());
        slaves.push_back(c.sDof());
        const Vec3f& x = node_xyz[c.sDof()];
        if (!c.isEdge() && x.x > 0.0f && x.x < 1.0f && x.y > 0.0f && x.y < 1.0f)
            inside.push_back(static_cast<int32_t>(i));
    }
    ASSERT_EQ(inside.size(), 4u);
    struct Move {
        bool on;         // the state the switching left
        double distance; // the closure the last correction imposed
        double along;    // the slave's move along its direction since
        bool on_after;
        double distance_after;
    };
    const Move moves[4] = {{true, 2e-3, 0.0, true, 1e-3},
                           {true, 0.0, 0.01, true, 0.0},
                           {false, 0.0, 2e-6, false, 0.0},
                           {false, 0.0, -0.005, false, 0.005}};
    for (size_t i = 0; i < 4; ++i) {
        lib3::TContact& c = m.contacts[inside[i]];
        c.setOn(moves[i].on);
        c.distance = moves[i].distance;
        Vec3f& x = node_xyz[c.sDof()];
        x = Vec3f{x.x + static_cast<float>(moves[i].along * c.direction.x),
                  x.y + static_cast<float>(moves[i].along * c.direction.y),
                  x.z + static_cast<float>(moves[i].along * c.direction.z)};
    }
    m.movedShare = 0.5;
    testing::internal::CaptureStdout();
    m.setUp(node_components);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(m.contacts.size(), slaves.size());
    for (size_t i = 0; i < slaves.size(); ++i)
        EXPECT_EQ(m.contacts[i].sDof(), slaves[i]);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const lib3::TContact& c = m.contacts[inside[i]];
        EXPECT_EQ(c.isOn(), moves[i].on_after);
        EXPECT_NEAR(c.distance, moves[i].distance_after, 1e-6);
    }
}

TEST_F(ContactSetUpTest, SpringPairBecomesContactPairElements)
{
    const lib3::ContactManager& m = setUp(TwoBoxes(1, 2, 6));
    EXPECT_TRUE(m.contacts.empty());
    ASSERT_FALSE(m.springContacts.empty());
    EXPECT_FALSE(m.allBonded);
    // Springs of normal and tangential stiffness carry load: one supercomponent.
    EXPECT_EQ(node_components.componentCount(), 1);
    // One record per spring, tied to it through material_set, by slave and target kind.
    ASSERT_GT(contact_elems_bytes, 0);
    const char* at = reinterpret_cast<const char*>(contact_elems);
    int64_t bytes = 0;
    for (size_t i = 0; i < m.springContacts.size(); ++i) {
        const lib3::TContact& c = m.springContacts[i];
        const elem_t* e = reinterpret_cast<const elem_t*>(at + bytes);
        SCOPED_TRACE(i);
        EXPECT_EQ(e->material_set, i);
        EXPECT_EQ(e->type, c.isEdge() ? ET_EDGE_TRIANGLE : ET_NODE_TRIANGLE);
        EXPECT_EQ(e->n_slots, c.isEdge() ? 9u : 7u);
        if (c.isEdge()) {
            EXPECT_EQ(e->slots[5], c.sDof());
            EXPECT_EQ(e->slots[0], edge_nodes[c.sDof() - n_vertex_nodes][0]);
        } else {
            EXPECT_EQ(e->slots[0], c.sDof());
        }
        bytes += e->byteSize();
    }
    EXPECT_EQ(bytes, contact_elems_bytes);
    // Every dof of the finer side's plane carries a spring: 9 nodes and 16 edges.
    EXPECT_EQ(m.springContacts.size(), 9u + 16u);
}

// A steel box [0,2] x [0,1] x [0,1] of 2 x 1 x 1 hexahedra with one pin.
ModelFile PinnedBox(Vec3d point, uint8_t flag = 0)
{
    ModelFile m = BoxMesh(2, 1, 1, {2, 1, 1}).build();
    m.tagged.push_back(PinContactsRecord(
        {ModelPin{{static_cast<float>(point.x), static_cast<float>(point.y), static_cast<float>(point.z)}, flag}}));
    return m;
}

bool OnTheBoundary(const Vec3f& x)
{
    return x.x == 0.0f || x.x == 2.0f || x.y == 0.0f || x.y == 1.0f || x.z == 0.0f || x.z == 1.0f;
}

// The pin's slave is the corner of largest linear weight; its target point is the nearest
// point of the face.
void ExpectPinOnFace(const lib3::PinContact& pin, Vec3d nearest)
{
    ASSERT_GE(pin.tEntity, 0);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(pin.targetNodes[k], face_nodes[pin.tEntity][k]);
    double w[6];
    pin.targetWeights(w, false);
    ASSERT_GE(pin.slaveIndex, 0);
    ASSERT_LT(pin.slaveIndex, 3);
    for (int k = 0; k < 3; ++k)
        EXPECT_GE(w[pin.slaveIndex], w[k]);
    EXPECT_EQ(pin.sDof(), face_nodes[pin.tEntity][pin.slaveIndex]);
    Vec3d x;
    pin.targetPoint(&x, node_xyz);
    EXPECT_NEAR(x.x, nearest.x, 1e-6);
    EXPECT_NEAR(x.y, nearest.y, 1e-6);
    EXPECT_NEAR(x.z, nearest.z, 1e-6);
}

TEST_F(ContactSetUpTest, PinOnTheFaceHasNoGapAndIsOn)
{
    const lib3::ContactManager& m = setUp(PinnedBox({0.0, 0.3, 0.4}));
    EXPECT_NE(printed_.find("Shooting pin contacts\n"), std::string::npos);
    EXPECT_FALSE(m.allBonded);
    ASSERT_EQ(m.pinContacts.size(), 1u);
    const lib3::PinContact& pin = m.pinContacts[0];
    ExpectPinOnFace(pin, {0.0, 0.3, 0.4});
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(node_xyz[pin.targetNodes[k]].x, 0.0f);
    EXPECT_EQ(pin.distance, 0.0);
    EXPECT_TRUE(pin.isOn());
    EXPECT_EQ(pin.flags & 7, 1);
    EXPECT_NEAR(std::fabs(pin.direction.x), 1.0, 1e-12);
    EXPECT_EQ(pin.component, 0);
}

TEST_F(ContactSetUpTest, PinOutsideKeepsItsGapAndOnceInsideTheBodyHasNone)
{
    lib3::ContactManager& m = setUp(PinnedBox({-0.1, 0.3, 0.4}));
    lib3::PinContact& pin = m.pinContacts[0];
    ExpectPinOnFace(pin, {0.0, 0.3, 0.4});
    // The stored gap is negated; a pin off its face starts off.
    EXPECT_NEAR(pin.distance, -0.1, 1e-6);
    EXPECT_NEAR(pin.direction.x, 1.0, 1e-12);
    EXPECT_FALSE(pin.isOn());
    ASSERT_GE(m.boundaryTriangles.stored_pos, 0);
    // 2 x 1 x 1 hexahedra: 20 boundary faces of four sub-triangles each.
    EXPECT_EQ(m.boundaryTriangles.stored_count, 80);
    EXPECT_TRUE(m.boundaryTriangles.items.empty());

    // A later set-up restores the boundary and keeps the side of the first geometry.
    const Vec3d first_direction = pin.direction;
    pin.point = Vec3d{0.05, 0.3, 0.4};
    testing::internal::CaptureStdout();
    m.shootPinContacts({});
    testing::internal::GetCapturedStdout();
    ExpectPinOnFace(pin, {0.0, 0.3, 0.4});
    EXPECT_EQ(pin.distance, 0.0);
    EXPECT_EQ(pin.direction.x, first_direction.x);
    EXPECT_TRUE(pin.isOn());
    EXPECT_EQ(m.boundaryTriangles.stored_count, 80);
}

TEST_F(ContactSetUpTest, InteriorFacesAreNeverPinTargets)
{
    // The plane x = 1 between the two hexahedra holds only interior faces.
    const lib3::ContactManager& m = setUp(PinnedBox({1.0, 0.45, 0.5}));
    const lib3::PinContact& pin = m.pinContacts[0];
    ASSERT_GE(pin.tEntity, 0);
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(OnTheBoundary(node_xyz[face_nodes[pin.tEntity][k]])) << k;
    EXPECT_NEAR(pin.distance, -0.45, 1e-6);
}

} // namespace
