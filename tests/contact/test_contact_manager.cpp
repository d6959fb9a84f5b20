/*
 * Checks the contact manager's queries, its two sort orders, its printed listings and its marks
 * for the nodes, edges and faces in contact. ManagerTest works without a model: it sets the few
 * globals it needs and fills the manager's lists by hand. EntityMarkTest loads a small model built
 * by TwoParts and releases it after each case. The contact records have to be in the model file
 * before LoadModel, because the marks do not follow later changes to the contact list.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "contact/contact_library.h"
#include "control/globals.h"
#include "control/model/model.h"
#include "tests/contact/printed_text.h"
#include "tests/support/byte_streams.h"
#include "tests/support/model_loader.h"
#include "tests/support/model_writer.h"

namespace {

// Builds a contact with default components. The slave kind depends on n_vertex_nodes at the time
// of the call, so this has to run after the fixture has set it: with 10 vertex nodes, dof 12 is an
// edge slave.
lib3::TContact Contact3(int32_t sdof, int32_t tentity, int8_t type = 0, int8_t tdim = TARGET_NODE)
{
    lib3::TContact c;
    c._sDof = sdof;
    c.tEntity = tentity;
    c._type = type;
    c.tDim = tdim;
    c.targetNodes[0] = tentity;
    c.slaveKind = sdof >= n_vertex_nodes ? 1 : 0;
    return c;
}

// A manager of its own, published as the namespace's manager while it lives.
class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_nv_ = n_vertex_nodes;
        // Dofs 0 to 9 are now nodes and those from 10 on are edges, so dof 11 is listed as iedge
        // 1.
        n_vertex_nodes = 10;
        model_type = MT_3D;
        lib3::contactManager = &manager_;
    }
    void TearDown() override
    {
        // manager_ is about to be destroyed, so the published pointer must not outlive it.
        lib3::contactManager = nullptr;
        n_vertex_nodes = saved_nv_;
    }

    // The lines of a listing.
    static std::vector<std::string> Lines(const std::string& text)
    {
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < text.size()) {
            const size_t end = text.find('\n', start);
            // The newline is cut off. A final newline adds no empty line, so the number of lines
            // equals the number of newlines.
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

    lib3::ContactManager manager_;
    int32_t saved_nv_ = 0;
};

TEST_F(ManagerTest, FreshManagerHasNoContacts)
{
    lib6::ContactManager six;
    for (const bool springs : {true, false}) {
        EXPECT_FALSE(manager_.hasContacts(springs));
        EXPECT_FALSE(six.hasContacts(springs));
    }
    EXPECT_TRUE(manager_.allBonded);
    // -1 stands for not looked up yet; the first call of hasSwitchableSprings replaces it with 0
    // or 1.
    EXPECT_EQ(manager_.springsSwitchable, -1);
    EXPECT_FALSE(manager_.newFormContacts);
    EXPECT_FALSE(manager_.nonconforming);
    EXPECT_TRUE(manager_.C.isEmpty());
    EXPECT_EQ(manager_.boundaryTriangles.stored_pos, -1);
    EXPECT_EQ(manager_.nProcessed, 0);
    EXPECT_EQ(manager_.switchFraction, 0.0);
}

TEST_F(ManagerTest, WhatCountsAsContacts)
{
    manager_.pairs.resize(2);
    manager_.pairs[0].type = 6;
    manager_.pairs[1].type = 6;
    // The count is kept in step with the pair types by hand. With both pairs of type 6 nothing is
    // left for hasContacts(false); once one becomes type 1, a regular pair exists.
    manager_.nSpringPairs = 2;
    EXPECT_TRUE(manager_.hasContacts(true));
    EXPECT_FALSE(manager_.hasContacts(false));
    manager_.pairs[1].type = 1;
    manager_.nSpringPairs = 1;
    EXPECT_TRUE(manager_.hasContacts(false));

    lib3::ContactManager springs;
    springs.springContacts.push_back(Contact3(0, 1, 6));
    EXPECT_TRUE(springs.hasContacts(true));
    EXPECT_FALSE(springs.hasContacts(false));

    lib3::ContactManager pins;
    pins.pinContacts.resize(1);
    // Pins count as contacts other than springs, even with no pair and no regular contact.
    EXPECT_TRUE(pins.hasContacts(false));
}

TEST_F(ManagerTest, SwitchableSpringsAreFoundOnceAndKept)
{
    lib3::TContact spring = Contact3(0, 1, 7);
    spring.baseType = 2;
    manager_.springContacts.push_back(spring);
    EXPECT_FALSE(manager_.hasSwitchableSprings());
    EXPECT_EQ(manager_.springsSwitchable, 0);
    manager_.springContacts[0].baseType = 5;
    EXPECT_FALSE(manager_.hasSwitchableSprings());

    // A new manager is needed because manager_ has already stored its answer. One spring of base
    // type 3 is enough, even behind one of base type 2.
    lib3::ContactManager other;
    other.springContacts.push_back(spring);
    other.springContacts.push_back(Contact3(1, 2, 7));
    other.springContacts.back().baseType = 3;
    EXPECT_TRUE(other.hasSwitchableSprings());
    EXPECT_EQ(other.springsSwitchable, 1);
}

TEST_F(ManagerTest, SetUpOrderPutsNodeSlavesFirst)
{
    lib3::TContact edge = Contact3(12, 0);
    lib3::TContact node_late = Contact3(5, 1);
    node_late.components[0] = 1;
    lib3::TContact node_early = Contact3(7, 9);
    node_early.components[0] = 0;
    edge.components[0] = 0;
    // The edge has the lower component 0, yet the node slave comes first: the slave kind ranks
    // above the component.
    EXPECT_EQ(CompareContacts(node_late, edge), -1);
    // Here component 0 beats component 1 although slave 7 is higher than slave 5.
    EXPECT_EQ(CompareContacts(node_early, node_late), -1);
    EXPECT_EQ(CompareContacts(node_late, node_early), 1);
    EXPECT_EQ(CompareContacts(node_early, node_early), 0);
    // The listing order ignores the components.
    EXPECT_EQ(CompareContacts(node_late, node_early, true), -1);
}

TEST_F(ManagerTest, ConformingListingSortsACopyBySlaveThenTarget)
{
    manager_.contacts = {Contact3(4, 2), Contact3(3, 8), Contact3(11, 1), Contact3(3, 6), Contact3(0, 9)};
    manager_.contacts[0].components[0] = 0; // set-up order differs from the listing order
    const std::string text = PrintedText([&](FILE* out) { manager_.listContacts(out, 1); });
    const std::vector<std::string> lines = Lines(text);
    // Three headings and five contacts.
    ASSERT_EQ(lines.size(), 8u) << text;
    EXPECT_EQ(lines[0], "Contacts:");
    const char* expected[5] = {"   0:  node     0:", "   1:  node     3:", "   2:  node     3:",
                               "   3:  node     4:", "   4:  iedge    1:"};
    // The first 18 characters hold the position, the slave kind and its number. Edge dof 11 comes
    // last and is printed without the offset of 10.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(lines[1 + i].substr(0, 18), expected[i]) << text;
    // Both contacts of slave 3 tie on the slave, so target 6 is listed before target 8.
    EXPECT_NE(lines[2].find("tDof =    6"), std::string::npos);
    EXPECT_NE(lines[3].find("tDof =    8"), std::string::npos);
    EXPECT_EQ(lines[6], "Spring contacts:");
    EXPECT_EQ(lines[7], "Pin contacts:");
    // The stored order stays as it was.
    EXPECT_EQ(manager_.contacts[0].sDof(), 4);
    EXPECT_EQ(manager_.contacts[4].sDof(), 0);
}

TEST_F(ManagerTest, LevelZeroLeavesEdgeSlavesOutAndKeepsThePositions)
{
    manager_.contacts = {Contact3(12, 0), Contact3(2, 1), Contact3(11, 3), Contact3(5, 4)};
    manager_.springContacts = {Contact3(10, 1, 6), Contact3(1, 2, 6)};
    manager_.pinContacts.resize(2);
    manager_.pinContacts[0].distance = 1.0;
    manager_.pinContacts[1].distance = 2.0;
    const std::string text = PrintedText([&](FILE* out) { manager_.listContacts(out, 0); });
    const std::vector<std::string> lines = Lines(text);
    // Three headings, two node contacts, one spring and two pins; the edge slaves 12, 11 and 10
    // are gone.
    ASSERT_EQ(lines.size(), 8u) << text;
    EXPECT_EQ(lines[1].substr(0, 18), "   0:  node     2:");
    EXPECT_EQ(lines[2].substr(0, 18), "   1:  node     5:");
    EXPECT_EQ(lines[3], "Spring contacts:");
    EXPECT_EQ(lines[4].substr(0, 18), "   0:  node     1:");
    EXPECT_EQ(lines[5], "Pin contacts:");
    // A pin without a slave has dof -1 and is printed as a node, so level 0 does not leave it out.
    EXPECT_NE(lines[6].find("   0:  node    -1:"), std::string::npos);
    // The distance of a pin is printed as rhs.
    EXPECT_NE(lines[6].find("rhs =          1"), std::string::npos);
    EXPECT_NE(lines[7].find("rhs =          2"), std::string::npos);

    const std::string all = PrintedText([&](FILE* out) { manager_.listContacts(out, 1); });
    // At level 1 the edges follow the nodes at positions 2 and 3, which is why leaving them out
    // does not renumber the nodes.
    EXPECT_NE(all.find("   2:  iedge    1:"), std::string::npos) << all;
    EXPECT_NE(all.find("   3:  iedge    2:"), std::string::npos) << all;
}

TEST_F(ManagerTest, NonconformingListingSortsByTypeAndTarget)
{
    manager_.nonconforming = true;
    lib3::TContact a = Contact3(3, 7, 4);
    lib3::TContact b = Contact3(3, 2, 1, TARGET_EDGE);
    lib3::TContact c = Contact3(3, 5, 1);
    lib3::TContact d = Contact3(1, 9, 4);
    // The listing should read d, c, b, a: slave 1 first, then type 1 before type 4. Between c and
    // b the target dimension decides, so node 5 precedes edge 2.
    manager_.contacts = {a, b, c, d};
    const std::vector<std::string> lines =
        Lines(PrintedText([&](FILE* out) { manager_.listContacts(out, 1); }));
    ASSERT_GE(lines.size(), 5u);
    EXPECT_NE(lines[1].find("sDof =    1"), std::string::npos);
    EXPECT_NE(lines[2].find("tDim = 0  tEntity =    5"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("tDim = 1  tEntity =    2"), std::string::npos) << lines[3];
    EXPECT_NE(lines[4].find("type = 4"), std::string::npos) << lines[4];
    EXPECT_EQ(CompareContacts(c, b, true), -1);
    // Type ranks above the target dimension in the set-up order too: b goes first although it has
    // an edge target and a has a node target.
    EXPECT_EQ(CompareContacts(b, a, false), -1);
}

// Two tetrahedra whose faces (1, 2, 3) and (5, 6, 7) lie on each other, tied by three
// node contacts and the contacts of the three edges of the faces.
struct TwoParts {
    ModelFile file;
    // Node numbers are 0-based; setContacts adds 1 when it writes them.
    std::vector<std::pair<int32_t, int32_t>> node_pairs = {{1, 5}, {2, 6}, {3, 7}};
    std::vector<std::pair<int32_t, int32_t>> edge_pairs; // 0-based edges, slave then target

    TwoParts()
    {
        ModelBuilder b;
        b.addNode({0.0, 0.0, -1.0});
        b.addNode({0.0, 0.0, 0.0});
        b.addNode({1.0, 0.0, 0.0});
        b.addNode({0.0, 1.0, 0.0});
        b.addNode({0.0, 0.0, 1.0});
        b.addNode({0.0, 0.0, 0.0});
        b.addNode({1.0, 0.0, 0.0});
        b.addNode({0.0, 1.0, 0.0});
        b.addTet(0, 1, 2, 3);
        b.addTet(4, 5, 6, 7);
        // The edge list has to exist before Edge can search it below.
        file = b.build();
        for (auto [s1, s2, t1, t2] : {std::array<int32_t, 4>{1, 2, 5, 6}, {1, 3, 5, 7}, {2, 3, 6, 7}})
            edge_pairs.emplace_back(Edge(s1, s2), Edge(t1, t2));
    }

    // Finds the 0-based edge between two 0-based nodes, in either direction, or -1 if there is
    // none. The file stores 1-based nodes, hence the added ones.
    int32_t Edge(int32_t a, int32_t b) const
    {
        for (size_t e = 0; e < file.edges.size(); ++e) {
            const ModelEdge& m = file.edges[e];
            if ((m.first == a + 1 && m.second == b + 1) || (m.first == b + 1 && m.second == a + 1))
                return static_cast<int32_t>(e);
        }
        return -1;
    }

    // The conforming records; without_edge leaves one edge contact out.
    void setContacts(int without_edge = -1)
    {
        // Node records come first and edge records after them, matching the order of counts. Both
        // numbers are 1-based, so the node pair (1, 5) is written as 2 and 6.
        FieldBytes r;
        for (auto [s, t] : node_pairs)
            r.i32(s + 1).i32(t + 1).u8(0).i32(0);
        int32_t n_edge = 0;
        for (int i = 0; i < 3; ++i) {
            if (i == without_edge)
                continue;
            r.i32(edge_pairs[i].first + 1).i32(edge_pairs[i].second + 1).u8(0).i32(0);
            ++n_edge;
        }
        file.contacts.nonconforming = false;
        // The counts must agree with the records written: leaving one edge out gives {3, 2, 0}.
        file.contacts.counts = {3, n_edge, 0};
        file.contacts.records = r.str();
    }
};

// Finds a face by its three nodes in whatever order they are stored, or returns -1. It reads the
// global face table, so a model must be loaded.
int32_t FaceOf(std::set<int32_t> nodes)
{
    for (int32_t f = 0; f < n_faces; ++f)
        if (std::set<int32_t>{face_nodes[f][0], face_nodes[f][1], face_nodes[f][2]} == nodes)
            return f;
    return -1;
}

class EntityMarkTest : public ::testing::Test {
protected:
    void TearDown() override { ReleaseModel(); }
};

TEST_F(EntityMarkTest, TheTouchingFacesAndTheirEntitiesAreMarked)
{
    TwoParts parts;
    parts.setContacts();
    LoadModel(parts.file);
    lib3::ContactManager& m = *lib3::contactManager;
    ASSERT_EQ(m.contacts.size(), 6u);

    // Slaves and targets are both marked; the tips 0 and 4 of the tetrahedra touch nothing.
    const std::set<int32_t> contact_nodes = {1, 2, 3, 5, 6, 7};
    for (int32_t n = 0; n < n_vertex_nodes; ++n)
        EXPECT_EQ(m.isContactEntity(n), contact_nodes.count(n) == 1) << "node " << n;
    std::set<int32_t> contact_edges;
    for (auto [s, t] : parts.edge_pairs) {
        contact_edges.insert(s);
        contact_edges.insert(t);
    }
    for (int32_t e = 0; e < n_edges; ++e)
        EXPECT_EQ(m.isContactEntity(n_vertex_nodes + e), contact_edges.count(e) == 1) << "edge " << e;
    const int32_t slave_face = FaceOf({1, 2, 3});
    const int32_t target_face = FaceOf({5, 6, 7});
    ASSERT_GE(slave_face, 0);
    ASSERT_GE(target_face, 0);
    // Faces are numbered after all nodes and edges, from n_entities on. No record names a face:
    // these two are marked because their nodes and edges all are.
    for (int32_t f = 0; f < n_faces; ++f)
        EXPECT_EQ(m.isContactEntity(n_entities + f), f == slave_face || f == target_face) << "face " << f;

    // The marks stay as built.
    m.contacts.clear();
    // The new contact 0-4 leaves the marks alone: node 1 keeps its mark and node 0 gets none.
    m.contacts.push_back(Contact3(0, 4));
    EXPECT_TRUE(m.isContactEntity(1));
    EXPECT_FALSE(m.isContactEntity(0));
    EXPECT_TRUE(m.isContactEntity(n_entities + slave_face));
    // Numbers outside the entities are no contact entities.
    EXPECT_FALSE(m.isContactEntity(-1));
    // This is the first number past the last face.
    EXPECT_FALSE(m.isContactEntity(n_entities + n_faces));
}

TEST_F(EntityMarkTest, AFaceWithAnUnmarkedEdgeIsNoContactEntity)
{
    TwoParts parts;
    // Leaves out the contact between edges 2-3 and 6-7. Their end nodes stay marked through the
    // node contacts, but one unmarked edge is enough to unmark each face.
    parts.setContacts(2);
    LoadModel(parts.file);
    lib3::ContactManager& m = *lib3::contactManager;
    EXPECT_TRUE(m.isContactEntity(2));
    EXPECT_TRUE(m.isContactEntity(3));
    EXPECT_FALSE(m.isContactEntity(n_vertex_nodes + parts.edge_pairs[2].first));
    EXPECT_FALSE(m.isContactEntity(n_entities + FaceOf({1, 2, 3})));
    EXPECT_FALSE(m.isContactEntity(n_entities + FaceOf({5, 6, 7})));
}

TEST_F(EntityMarkTest, VersionOneListsMarkExactlyTheirEntities)
{
    TwoParts parts;
    parts.file.version = 1;
    parts.file.contacts.counts = {1, 1, 1};
    // One node, one edge and one face, all 1-based: 3 becomes node 2, 2 becomes edge 1 and 4
    // becomes face 3, the last two shifted by n_vertex_nodes and n_entities.
    parts.file.contacts.records = FieldBytes().i32(3).i32(2).i32(4).str();
    LoadModel(parts.file);
    lib3::ContactManager& m = *lib3::contactManager;
    EXPECT_FALSE(m.hasContacts(true));
    EXPECT_EQ(m.contactEntities, (std::vector<int32_t>{2, n_vertex_nodes + 1, n_entities + 3}));
    int32_t marked = 0;
    for (int32_t e = 0; e < n_entities + n_faces; ++e)
        marked += m.isContactEntity(e) ? 1 : 0;
    // The listed face does not mark its own nodes and edges, so the total stays at three.
    EXPECT_EQ(marked, 3);
    EXPECT_TRUE(m.isContactEntity(n_entities + 3));
    EXPECT_TRUE(m.isContactEntity(n_vertex_nodes + 1));
}

TEST_F(EntityMarkTest, WithoutContactsNothingIsMarked)
{
    TwoParts parts;
    LoadModel(parts.file);
    EXPECT_FALSE(lib3::contactManager->isContactEntity(1));
    // With no contacts the mark array is not even allocated, so the query above has to cope with
    // an empty one.
    EXPECT_TRUE(lib3::contactManager->entityMarks.empty());
}

} // namespace
