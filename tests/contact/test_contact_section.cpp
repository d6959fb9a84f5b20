/*
 * Builds small meshes with hand-written contact data, has them loaded, and checks what ends up in
 * the contact managers, what is printed, and how bad data ends a run. A Box supplies the mesh and
 * the FieldBytes helpers supply records, mostly with the 1-based numbers of the file, while the
 * expectations use the 0-based entities kept in memory. Tests on good data load in this process,
 * and the fixture releases the global model afterwards. Fatal cases run in a child process,
 * because a fatal error ends the process that meets it. There the exit status and the output are
 * compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "contact/contact_library.h"
#include "control/globals.h"
#include "control/model/model.h"
#include "tests/contact/printed_text.h"
#include "tests/support/byte_streams.h"
#include "tests/support/child_process.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/model_loader.h"
#include "tests/support/model_writer.h"

namespace {

// The unit box of six tetrahedra, with the sizes of its tables.
struct Box {
    // Must stay the first member: the three sizes below are initialised from it in declaration
    // order.
    ModelFile file = BoxMesh(1, 1, 1, {1.0, 1.0, 1.0}).build();
    int32_t nv = static_cast<int32_t>(file.nodes.size());
    int32_t ne = static_cast<int32_t>(file.edges.size());
    int32_t nf = static_cast<int32_t>(file.faces.size());

    // counts holds the number of node, edge and face records, in that order, and records must
    // follow the same order. The same bytes under {0, 1, 0} therefore name edges instead of nodes.
    void conforming(std::array<int32_t, 3> counts, const FieldBytes& records)
    {
        file.version = 2;
        file.contacts.nonconforming = false;
        file.contacts.counts = counts;
        file.contacts.records = records.str();
    }
    // n_pairs is written as given and is not compared with records, so a caller has to keep the
    // two in step.
    void nonconforming(int32_t n_pairs, const FieldBytes& records)
    {
        file.version = 2;
        file.contacts.nonconforming = true;
        file.contacts.n_pairs = n_pairs;
        file.contacts.records = records.str();
    }
};

// The corner nodes and edges of a face, 0-based, as the mesh stores them.
struct FaceEntities {
    std::array<int32_t, 3> nodes;
    std::array<int32_t, 3> edges;
};

// Loads the model, copies the face tables out of the globals and releases it again. The copy has
// to come before ReleaseModel, and a model the caller has loaded does not survive this call, so it
// belongs before the load under test.
std::vector<FaceEntities> MeshFaces(const ModelFile& file)
{
    LoadModel(file);
    std::vector<FaceEntities> faces(static_cast<size_t>(n_faces));
    for (int32_t f = 0; f < n_faces; ++f)
        for (int k = 0; k < 3; ++k) {
            faces[f].nodes[k] = face_nodes[f][k];
            faces[f].edges[k] = face_edges[f][k];
        }
    ReleaseModel();
    return faces;
}

// One face entry of a detailed pair side: the face, then per position of `order` the
// entity of canonical position k (1-based in the file) with normal 3 (k-th test
// direction) and gap 0.1 (k + 1).
const Vec3d TEST_NORMALS[6] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}};

// order gives the sequence in which the six canonical positions are written, so a permuted order
// shows whether the reader sorts them back. With {2, 0, 1, 4, 5, 3} the first entry is corner 2
// with normal (0, 0, 3) and gap 0.3.
void FaceEntry(FieldBytes& r, int32_t face, const FaceEntities& fe, std::array<int, 6> order)
{
    r.i32(face + 1);
    for (int k : order) {
        // Positions 0 to 2 are corners and 3 to 5 are edges, so k = 4 writes edges[1] + 1. The
        // edge is numbered among edges here; the offset by the node count appears only in what is
        // stored.
        r.i32(k < 3 ? fe.nodes[k] + 1 : fe.edges[k - 3] + 1);
        const Vec3d& n = TEST_NORMALS[k];
        // The factor 3 keeps the normals from having unit length, so the comparison with unit
        // vectors in ExpectArranged fails if they are not normalised.
        r.vec3f(static_cast<float>(3 * n.x), static_cast<float>(3 * n.y), static_cast<float>(3 * n.z));
        r.f32(0.1f * static_cast<float>(k + 1));
    }
}

// kind 0 makes s a node and kind 1 an edge; tdim tells what t counts, with 2 for a face. Both
// indices are 1-based. The first vector is filled with 9.0 so that a reader taking it for the
// point would miss the expected p.
FieldBytes PointRecord(uint8_t kind, uint8_t tdim, int32_t s, int32_t t, Vec3d p)
{
    FieldBytes r;
    r.u8(kind).u8(tdim).i32(s).i32(t).vec3d(9.0, 9.0, 9.0).vec3d(p.x, p.y, p.z);
    return r;
}

class ContactSectionTest : public ::testing::Test {
protected:
    // The model and info are globals, so they would carry over into the next test. This also runs
    // when an ASSERT has left the test body early.
    void TearDown() override
    {
        info = 0;
        ReleaseModel();
    }
    // Leaves the model loaded for the test to inspect and returns what was printed during the
    // load.
    std::string Load(const ModelFile& file)
    {
        ::testing::internal::CaptureStdout();
        LoadModel(file);
        return ::testing::internal::GetCapturedStdout();
    }
    // Read on its own over the loaded mesh, the section is consumed to its last byte.
    static void ExpectSectionConsumedExactly(const ModelFile& file)
    {
        FieldBytes section;
        const ModelContacts& c = file.contacts;
        // The byte that tells conforming from nonconforming data exists from version 2 on; a
        // version 1 section starts directly with its three counts.
        if (file.version >= 2)
            section.u8(c.nonconforming ? 1 : 0);
        if (file.version < 2 || !c.nonconforming)
            section.i32(c.counts[0]).i32(c.counts[1]).i32(c.counts[2]);
        else
            section.i32(c.n_pairs);
        std::string bytes = section.str() + c.records;
        ByteStream in(bytes);
        // A separate manager takes this second reading, so the one filled by Load keeps its
        // contents for the checks that follow.
        lib3::ContactManager alone;
        ::testing::internal::CaptureStdout();
        alone.readContacts(in.get());
        ::testing::internal::GetCapturedStdout();
        // A record read too short or too long would shift whatever follows the section in a model
        // file, even when the stored contacts look right.
        EXPECT_EQ(in.position(), static_cast<long>(bytes.size()));
    }
};

TEST_F(ContactSectionTest, VersionOneListsAreStoredAsEntities)
{
    Box box;
    box.file.version = 1;
    box.file.contacts.counts = {2, 1, 1};
    // Two nodes, one edge and one face as bare 1-based numbers, without type, label or direction.
    box.file.contacts.records = FieldBytes().i32(5).i32(6).i32(3).i32(4).str();
    Load(box.file);
    const lib3::ContactManager& m = *lib3::contactManager;
    // Nodes, edges and faces share one numbering: nodes first, edges from nv, faces from nv + ne.
    // Edge 3 thus becomes nv + 2 and face 4 becomes nv + ne + 3.
    EXPECT_EQ(m.contactEntities, (std::vector<int32_t>{4, 5, box.nv + 2, box.nv + box.ne + 3}));
    EXPECT_FALSE(m.newFormContacts);
    EXPECT_FALSE(m.nonconforming);
    EXPECT_TRUE(m.contacts.empty());
    ExpectSectionConsumedExactly(box.file);
}

TEST_F(ContactSectionTest, ConformingRecordsOfEveryKind)
{
    Box box;
    FieldBytes r;
    r.i32(1).i32(2).u8(0).i32(5);                                                   // bonded: no direction
    r.i32(3).i32(4).u8(1).i32(6).vec3d(0.0, 0.0, 2.0);                              // separating
    r.i32(5).i32(6).u8(6).i32(7).vec3d(3.0, 0.0, 4.0).f64(1e3).f64(20.0);           // spring
    r.i32(1).i32(2).u8(4).i32(8).vec3d(1.0, 0.0, 0.0);                              // edge 0 on edge 1
    r.i32(1).i32(1).u8(1).i32(9).vec3d(0.0, 1.0, 0.0);                              // face record, dropped
    // Three node records, one edge record and one face record. The face record must still be read
    // in full, though only four contacts are kept.
    box.conforming({3, 1, 1}, r);
    Load(box.file);
    const lib3::ContactManager& m = *lib3::contactManager;
    ASSERT_EQ(m.contacts.size(), 4u);
    EXPECT_TRUE(m.newFormContacts);
    EXPECT_FALSE(m.nonconforming);
    ExpectSectionConsumedExactly(box.file);

    const lib3::TContact& bonded = m.contacts[0];
    // Slave and target are 1 and 2 in the file and 0 and 1 here.
    EXPECT_EQ(bonded.sDof(), 0);
    EXPECT_EQ(bonded.tEntity, 1);
    EXPECT_EQ(bonded.tDim, TARGET_NODE);
    EXPECT_EQ(bonded.targetNodes[0], 1);
    EXPECT_EQ(bonded.type(), 0);
    EXPECT_EQ(bonded.externalLabel, 5);
    // A bonded record carries no direction, so the zero vector must remain and must not be
    // normalised.
    EXPECT_EQ(bonded.direction.x, 0.0);
    EXPECT_EQ(bonded.direction.z, 0.0);
    EXPECT_EQ(bonded.distance, 0.0);

    const lib3::TContact& separating = m.contacts[1];
    EXPECT_EQ(separating.direction.x, 0.0);
    EXPECT_EQ(separating.direction.y, 0.0);
    // The direction is scaled to unit length and reversed: (0, 0, 2) becomes (0, 0, -1).
    EXPECT_EQ(separating.direction.z, -1.0);
    EXPECT_EQ(separating.externalLabel, 6);

    const lib3::TContact& spring = m.contacts[2];
    EXPECT_EQ(spring.type(), 6);
    // The length of (3, 0, 4) is 5, so the reversed unit vector is (-0.6, 0, -0.8).
    EXPECT_DOUBLE_EQ(spring.direction.x, -0.6);
    EXPECT_DOUBLE_EQ(spring.direction.z, -0.8);
    EXPECT_EQ(spring.stiffness[0], 1e3);
    EXPECT_EQ(spring.stiffness[1], 20.0);

    const lib3::TContact& edge = m.contacts[3];
    // An edge slave is stored as nv plus its 0-based edge, so file edge 1 becomes nv + 0, printed
    // as 8 below.
    EXPECT_EQ(edge.sDof(), box.nv + 0);
    EXPECT_TRUE(edge.isEdge());
    EXPECT_EQ(edge.slaveKind, 1);
    EXPECT_EQ(edge.tDim, TARGET_EDGE);
    // tEntity stays the plain edge number, while targetNodes lists the two end nodes followed by
    // nv + edge, which is also the target dof.
    EXPECT_EQ(edge.tEntity, 1);
    EXPECT_EQ(edge.targetNodes[0], edge_nodes[1][0]);
    EXPECT_EQ(edge.targetNodes[1], edge_nodes[1][1]);
    EXPECT_EQ(edge.targetNodes[2], box.nv + 1);
    EXPECT_EQ(edge.tDof(), box.nv + 1);
    Vec3d point;
    // The target point of an edge is the position stored at nv + edge. The comparison is exact
    // because the coordinates are taken over, not computed anew.
    edge.targetPoint(&point, node_xyz);
    const Vec3f& mid = node_xyz[box.nv + 1];
    EXPECT_EQ(point.x, mid.x);
    EXPECT_EQ(point.y, mid.y);
    EXPECT_EQ(point.z, mid.z);
    double w[6];
    edge.targetWeights(w, true);
    // The full weight lies on the third target node, in agreement with the target point just
    // checked.
    EXPECT_EQ(w[2], 1.0);

    // The reversed zero components print as -0.
    EXPECT_EQ(PrintedText([&](FILE* out) { m.listContacts(out, 1); }),
              "Contacts:\n"
              "   0:  node     0:  type = 0  sDof =    0  off  tDof =    1"
              "  direction =          0          0          0  components = (-1, -1)\n"
              "   1:  node     2:  type = 1  sDof =    2  off  tDof =    3"
              "  direction =         -0         -0         -1  components = (-1, -1)\n"
              "   2:  node     4:  type = 6  sDof =    4  off  tDof =    5"
              "  direction =       -0.6         -0       -0.8  components = (-1, -1)  stiffness = 1e+03  20\n"
              "   3:  iedge    0:  type = 4  sDof =    8  off  tDof =    9"
              "  direction =         -1         -0         -0  components = (-1, -1)\n"
              "Spring contacts:\n"
              "Pin contacts:\n");
}

TEST_F(ContactSectionTest, ShellModelsReadIntoTheSixDofManager)
{
    ModelFile plate = PlateMesh(2, 1, 2.0, 1.0).build();
    plate.contacts.counts = {1, 0, 0};
    // Label 0 is accepted; labels are refused from -1 down. The direction (0, 0, 5) is again
    // reversed and normalised to (0, 0, -1).
    plate.contacts.records = FieldBytes().i32(1).i32(4).u8(2).i32(0).vec3d(0.0, 0.0, 5.0).str();
    Load(plate);
    ASSERT_TRUE(six_dof_model);
    ASSERT_EQ(lib6::contactManager->contacts.size(), 1u);
    // Only one of the two managers may receive the section: a shell model fills the six-dof one
    // and leaves the other as it was.
    EXPECT_EQ(lib6::contactManager->contacts[0].direction.z, -1.0);
    EXPECT_TRUE(lib3::contactManager->contacts.empty());
    EXPECT_FALSE(lib3::contactManager->newFormContacts);
}

// Pairs of every kind, one of them without faces on either side and one with a negative
// dimension: both are consumed and dropped, and the pairs after them move up.
class NonconformingTest : public ContactSectionTest {
protected:
    void SetUp() override
    {
        // The corners and edges of the faces must be known before the records are written, because
        // an entry that does not belong to its face ends the load with a fatal error.
        faces_ = MeshFaces(box_.file);
        // A pair starts with label and type, then dimension and face count of each side, then the
        // flip byte. The data of side 0 and side 1 follow, then the distance, and for type 6 two
        // stiffnesses. Pair 0 starts 10, 1, then 2 and 1 for each side, then flip 2.
        FieldBytes r;
        // Pair 0: separating face pair; side 0 lists corners and edges permuted, side 1
        // in mesh order with its normals flipped.
        r.i32(10).u8(1).u8(2).i32(1).u8(2).i32(1).u8(2);
        // Byte 1 on this side is read as preferNormal true, while byte 2 on the other side is read
        // as false.
        r.u8(1);
        FaceEntry(r, 0, faces_[0], {2, 0, 1, 4, 5, 3});
        r.u8(2);
        FaceEntry(r, 1, faces_[1], {0, 1, 2, 3, 4, 5});
        r.f64(0.5);
        // Pair 1: side 0 empty, side 1 three edges; type 4 keeps the distance's sign.
        r.i32(11).u8(4).u8(1).i32(0).u8(1).i32(3).u8(0);
        // An edge side lists bare edge numbers. Normals, gaps and the preferred-normal byte belong
        // to face sides of pairs that are not bonded.
        r.i32(1).i32(2).i32(3);
        r.f64(0.5);
        // Pair 2: no faces at all (its face side still has the preferred-normal byte).
        r.i32(12).u8(2).u8(1).i32(0).u8(2).i32(0).u8(0);
        r.u8(1);
        r.f64(0.25);
        // Pair 3: a negative dimension; its numbers are only consumed.
        r.i32(15).u8(1).u8(0xff).i32(0).u8(1).i32(2).u8(0);
        // Neither number names an edge of the box. They must cause no range error, because the
        // pair is dropped, yet skipping them would misplace the start of pair 4.
        r.i32(9999).i32(-4);
        r.f64(0.0);
        // Pair 4: bonded face pair: no preferred-normal byte, no dofs, two point lists.
        r.i32(13).u8(0).u8(2).i32(1).u8(2).i32(1).u8(0);
        r.i32(3).i32(4);
        // Each of the two point lists has its own count. The slaves come as node 5, edge 2, node
        // 5, so the reader has to sort, and the two equal ones show whether the sort is stable.
        r.i32(3);
        r.bytes(PointRecord(0, 2, 5, 2, {0.1, 0.2, 0.3}));
        r.bytes(PointRecord(1, 1, 2, 3, {0.4, 0.5, 0.6}));
        r.bytes(PointRecord(0, 2, 5, 4, {0.7, 0.8, 0.9}));
        r.i32(0);
        r.f64(1.25);
        // Pair 5: spring pair of two edges.
        r.i32(14).u8(6).u8(1).i32(1).u8(1).i32(1).u8(0);
        r.i32(5).i32(6);
        r.f64(0.0).f64(100.0).f64(5.0);
        // The count includes the two pairs that will be dropped, since it tells the reader how
        // many to consume.
        box_.nonconforming(6, r);
    }

    void ExpectArranged(const lib3::ContactManager& m) const;

    Box box_;
    std::vector<FaceEntities> faces_;
};

TEST_F(NonconformingTest, PairsAreReadAndTheBadOnesDropped)
{
    const std::string text = Load(box_.file);
    const lib3::ContactManager& m = *lib3::contactManager;
    EXPECT_TRUE(m.newFormContacts);
    EXPECT_TRUE(m.nonconforming);
    EXPECT_TRUE(m.hasContacts(false));
    ExpectSectionConsumedExactly(box_.file);
    // The printed number is the count in the file, 6, although four pairs remain.
    EXPECT_NE(text.find("Number of contacts = 6\n"), std::string::npos) << text;
    EXPECT_NE(text.find("----- Warning #1: 'Negative or zero number of faces in contact: external label = 12'.\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("external label = 15'."), std::string::npos) << text;

    ASSERT_EQ(m.pairs.size(), 4u);
    const int32_t labels[4] = {10, 11, 13, 14};
    // Labels stay with their pair while indices are renumbered without gaps: label 13 was fifth in
    // the file and now has index 2.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(m.pairs[i].extLabel, labels[i]);
        EXPECT_EQ(m.pairs[i].index, i);
    }
    EXPECT_EQ(m.nSpringPairs, 1);

    const ContactPair& p0 = m.pairs[0];
    EXPECT_EQ(p0.type, 1);
    // The distance of this separating pair is stored with its sign reversed, unlike that of the
    // type 4 and bonded pairs below.
    EXPECT_EQ(p0.distance, -0.5);
    EXPECT_EQ(p0.flipNormals, 2);
    EXPECT_TRUE(p0.preferNormal[0]);
    EXPECT_FALSE(p0.preferNormal[1]);
    EXPECT_EQ(p0.faces[0], std::vector<int32_t>{0});
    EXPECT_EQ(p0.faces[1], std::vector<int32_t>{1});
    // One detailed face gives six entries: three corners and three edges.
    EXPECT_EQ(p0.dofs[0].size(), 6u);
    EXPECT_EQ(p0.normals[1].size(), 6u);

    const ContactPair& p1 = m.pairs[1];
    EXPECT_EQ(p1.distance, 0.5);
    // A side may be empty as long as the other has faces. Only the pair with both sides empty
    // draws the warning above.
    EXPECT_EQ(p1.nFaces[0], 0);
    EXPECT_EQ(p1.faces[1], (std::vector<int32_t>{0, 1, 2}));

    const ContactPair& bonded = m.pairs[2];
    EXPECT_EQ(bonded.distance, 1.25);
    EXPECT_TRUE(bonded.dofs[0].empty());
    EXPECT_TRUE(bonded.normals[0].empty());
    EXPECT_FALSE(bonded.preferNormal[0]);
    EXPECT_EQ(bonded.faces[1], std::vector<int32_t>{3});
    ASSERT_EQ(bonded.points[0].size(), 3u);
    EXPECT_TRUE(bonded.points[1].empty());
    // Sorted by slave; the two records of node 4 keep their file order.
    EXPECT_EQ(bonded.points[0][0].sEntity, 4);
    EXPECT_EQ(bonded.points[0][0].tEntity, 1);
    EXPECT_EQ(bonded.points[0][1].sEntity, 4);
    EXPECT_EQ(bonded.points[0][1].tEntity, 3);
    EXPECT_EQ(bonded.points[0][1].point.x, 0.7);
    EXPECT_EQ(bonded.points[0][2].sEntity, box_.nv + 1);
    EXPECT_EQ(bonded.points[0][2].tDim, 1);
    EXPECT_EQ(bonded.points[0][2].point.z, 0.6);

    const ContactPair& spring = m.pairs[3];
    EXPECT_EQ(spring.type, 6);
    EXPECT_EQ(spring.stiffness[0], 100.0);
    EXPECT_EQ(spring.stiffness[1], 5.0);
}

// The reader arranges the pairs once the face tables exist; another arrangement changes
// nothing.
TEST_F(NonconformingTest, ArrangementPutsFaceEntriesIntoMeshOrder)
{
    Load(box_.file);
    lib3::ContactManager& m = *lib3::contactManager;
    // Pass 0 checks what Load has left and pass 1 arranges once more. A second flip of the normals
    // would show here, since side 1 is expected with the sign -1 both times.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1)
            m.arrangePairDofs(face_nodes, face_edges);
        ExpectArranged(m);
    }
}

// Compares by canonical position, so side 0 passes only if its permuted entries were moved, each
// with its own normal and gap. It expects the pairs of SetUp to be loaded and the two bad ones
// dropped.
void NonconformingTest::ExpectArranged(const lib3::ContactManager& m) const
{
    for (int side = 0; side < 2; ++side) {
        const ContactPair& p0 = m.pairs[0];
        const FaceEntities& fe = faces_[side];
        // Flip value 2 turns the normals of side 1 and leaves side 0 alone.
        const double sign = side == 1 ? -1.0 : 1.0;
        for (int k = 0; k < 6; ++k) {
            EXPECT_EQ(p0.dofs[side][k], k < 3 ? fe.nodes[k] : box_.nv + fe.edges[k - 3]) << side << k;
            const Vec3d n = TEST_NORMALS[k];
            const double l = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
            // For k = 3 the file holds (3, 3, 0), and the expected components are 0.7071, 0.7071
            // and 0 times the sign.
            EXPECT_NEAR(p0.normals[side][k].x, sign * n.x / l, 1e-7);
            EXPECT_NEAR(p0.normals[side][k].y, sign * n.y / l, 1e-7);
            EXPECT_NEAR(p0.normals[side][k].z, sign * n.z / l, 1e-7);
            EXPECT_FLOAT_EQ(static_cast<float>(p0.gaps[side][k]), 0.1f * static_cast<float>(k + 1));
        }
    }
    const ContactPair& p1 = m.pairs[1];
    // Three edges with three dofs each: two end nodes, then nv + edge. Edge 2 fills places 6 to 8.
    ASSERT_EQ(p1.dofs[1].size(), 9u);
    for (int32_t e = 0; e < 3; ++e) {
        EXPECT_EQ(p1.dofs[1][3 * e], edge_nodes[e][0]);
        EXPECT_EQ(p1.dofs[1][3 * e + 1], edge_nodes[e][1]);
        EXPECT_EQ(p1.dofs[1][3 * e + 2], box_.nv + e);
    }
    EXPECT_TRUE(p1.dofs[0].empty());
    EXPECT_TRUE(m.pairs[2].dofs[0].empty()); // bonded pairs are left alone
    EXPECT_EQ(m.pairs[3].dofs[0].size(), 3u);
}

TEST_F(NonconformingTest, PairsArePrintedWhileRead)
{
    // The printing level is global and has to be set before the load. It goes back to 0 right
    // after, so the checks below run at the normal level.
    info = 2;
    const std::string text = Load(box_.file);
    info = 0;
    // The entries as the file gives them: corners 2, 0, 1, then edges 1, 2, 0.
    const FaceEntities& fe = faces_[0];
    // The faces are printed before they are arranged, so the permuted order has to show here even
    // though the stored pair ends up in mesh order.
    std::string face0 = "Face 0, dofs =";
    for (int32_t v : {fe.nodes[2], fe.nodes[0], fe.nodes[1], box_.nv + fe.edges[1], box_.nv + fe.edges[2],
                      box_.nv + fe.edges[0]})
        face0 += "  " + std::to_string(v);
    EXPECT_NE(text.find("Contact 0:  dimensions = (2, 2)  Nfaces = (1, 1)\nSide 0:\n" + face0 + "\nSide 1:\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Contact 1:  dimensions = (1, 1)  Nfaces = (0, 3)\nSide 0:\nSide 1:\nEdge 0\n\nEdge 1\n\n"),
              std::string::npos)
        << text;
    // A dropped pair is printed before it goes, with the index the next pair then takes.
    EXPECT_NE(text.find("Contact 2:  dimensions = (1, 2)  Nfaces = (0, 0)\n"), std::string::npos) << text;
    // The bonded pair is fifth in the file, but the two bad pairs before it are gone by now, so it
    // is printed with index 2 as well.
    EXPECT_NE(text.find("Contact 2:  dimensions = (2, 2)  Nfaces = (1, 1)\n"), std::string::npos) << text;
}

TEST(PinRecords, TagEightBodyIsReadInOrder)
{
    FieldBytes body;
    body.i32(2);
    body.vec3f(1.5f, -2.0f, 0.25f).u8(5);
    body.vec3f(0.0f, 3.0f, 4.0f).u8(0);
    body.u8(0x7e); // whatever follows the block
    ByteStream in(body.str());
    lib3::ContactManager m;
    // EXPECT is used because ASSERT works only in functions returning void. Reading the count
    // leaves the stream at byte 4, where the first pin starts.
    const int32_t count = [&] {
        int32_t n;
        EXPECT_EQ(std::fread(&n, 4, 1, in.get()), 1u);
        return n;
    }();
    m.pinContacts.assign(static_cast<size_t>(count), lib3::PinContact());
    for (lib3::PinContact& pin : m.pinContacts)
        pin.read(in.get());
    // Each pin takes three floats and one byte, 13 in all, so the stream must stop at byte 30 with
    // the trailing 0x7e unread.
    EXPECT_EQ(in.position(), 4 + 2 * 13);
    EXPECT_EQ(m.pinContacts[0].point.x, 1.5);
    EXPECT_EQ(m.pinContacts[0].point.y, -2.0);
    EXPECT_EQ(m.pinContacts[0].point.z, 0.25);
    // The flag is reduced to 0 or 1: byte 5 gives 1.
    EXPECT_EQ(m.pinContacts[0].pointFlag, 1);
    EXPECT_EQ(m.pinContacts[1].point.z, 4.0);
    EXPECT_EQ(m.pinContacts[1].pointFlag, 0);
    EXPECT_EQ(m.pinContacts[1].tDim, TARGET_FACE);
    // Pins alone count as contacts, even with the contact and pair lists empty.
    EXPECT_TRUE(m.hasContacts(false));
    // Reading sets just the point and its flag, so the listing shows the initial values of the
    // rest: -1 for unset indices, nan for rhs and a zero direction.
    EXPECT_EQ(PrintedText([&](FILE* out) { m.listContacts(out, 0); }),
              "Contacts:\nSpring contacts:\nPin contacts:\n"
              "   0:  node    -1:  sDof =   -1  off  tDim = 2  tEntity =   -1  rhs =        nan"
              "  direction =          0          0          0  local = -1  ksi =          0          0          0\n"
              "   1:  node    -1:  sDof =   -1  off  tDim = 2  tEntity =   -1  rhs =        nan"
              "  direction =          0          0          0  local = -1  ksi =          0          0          0\n");

    // Twelve bytes hold the point but not the flag, so the read must end in a fatal error.
    // EXPECT_EXIT matches against stderr, which is why the child first redirects its stdout there.
    ByteStream short_record(FieldBytes().vec3f(1.0f, 2.0f, 3.0f).str());
    lib6::PinContact pin;
    EXPECT_EXIT(
        {
            StdoutToStderr();
            pin.read(short_record.get());
        },
        ::testing::ExitedWithCode(FatalStatus(13)), "Fatal error #13\nExiting the program");
}

// ---- failures, through Korvath itself

struct FailureCase {
    std::string name;
    // Writes the faulty contact data into a fresh box. It is called from the test body, not at
    // registration, so a case may load the mesh to choose its numbers.
    std::function<void(Box&)> build;
    int status;
    std::string text; // empty: a fatal error without text
};

// Writes the bytes to a scratch directory and runs the program with it as working directory, so
// the relative model name resolves and runs do not share files.
ChildResult RunOnModel(const std::string& bytes)
{
    ScratchDir dir;
    WriteTextFile(dir.file("model.msh"), bytes);
    return RunKorvath({"/in:model.msh"}, dir.path());
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FailureCase; otherwise a failing case would be shown as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ContactSectionFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ContactSectionFailure, EndsTheRun)
{
    const FailureCase& c = GetParam();
    Box box;
    c.build(box);
    const ChildResult r = RunOnModel(box.file.bytes());
    EXPECT_EQ(r.status, c.status) << r.output;
    // The error number is recovered from the exit status: a status of 243 stands for error 13.
    EXPECT_TRUE(PrintedFatal(r.output, 256 - c.status, c.text)) << r.output;
}

const std::string OUT_OF_RANGE = "Entity index out of range in the contacts data";

// Type 0 has no direction, so the record ends after the label. Under an edge count the same bytes
// make an edge record.
FieldBytes NodeRecord(int32_t s, int32_t t) { return FieldBytes().i32(s).i32(t).u8(0).i32(0); }

// A separating pair whose side 0 is one face with the given entries.
FieldBytes FacePair(int32_t face, std::array<int32_t, 6> dofs)
{
    FieldBytes r;
    r.i32(20).u8(1).u8(2).i32(1).u8(1).i32(0).u8(0).u8(0);
    r.i32(face);
    for (int32_t d : dofs)
        r.i32(d).vec3f(0.0f, 0.0f, 1.0f).f32(0.0f);
    return r.f64(0.0);
}

FieldBytes BondedPointPair(const FieldBytes& point)
{
    FieldBytes r;
    r.i32(21).u8(0).u8(2).i32(1).u8(2).i32(1).u8(0).i32(1).i32(2);
    r.i32(1).bytes(point).i32(0);
    return r.f64(0.0);
}

// Errors found while reading a value end with 13, those found in the arrangement or in the
// stiffnesses with 35. The range cases use the first number past the end: nv + 1 is entity nv, one
// beyond the last node. In a version 2 record a 0 falls to -1 and is reported as negative, not as
// out of range.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContactSectionFailure,
    ::testing::Values(
        FailureCase{"slave_zero", [](Box& b) { b.conforming({1, 0, 0}, NodeRecord(0, 1)); }, FatalStatus(13),
                    "Negative entity index in the contacts data"},
        FailureCase{"target_negative", [](Box& b) { b.conforming({0, 1, 0}, NodeRecord(1, -3)); }, FatalStatus(13),
                    "Negative entity index in the contacts data"},
        FailureCase{"node_slave_beyond", [](Box& b) { b.conforming({1, 0, 0}, NodeRecord(b.nv + 1, 1)); }, FatalStatus(13),
                    OUT_OF_RANGE},
        FailureCase{"node_target_beyond", [](Box& b) { b.conforming({1, 0, 0}, NodeRecord(1, b.nv + 1)); },
                    FatalStatus(13), OUT_OF_RANGE},
        FailureCase{"edge_slave_beyond", [](Box& b) { b.conforming({0, 1, 0}, NodeRecord(b.ne + 1, 1)); }, FatalStatus(13),
                    OUT_OF_RANGE},
        FailureCase{"edge_target_beyond", [](Box& b) { b.conforming({0, 1, 0}, NodeRecord(1, b.ne + 1)); },
                    FatalStatus(13), OUT_OF_RANGE},
        FailureCase{"version1_node_zero",
                    [](Box& b) {
                        // Version 1 lists have a single range check, so 0 is reported as out of
                        // range here and not as negative.
                        b.file.version = 1;
                        b.file.contacts.counts = {1, 0, 0};
                        b.file.contacts.records = FieldBytes().i32(0).str();
                    },
                    FatalStatus(13), OUT_OF_RANGE},
        FailureCase{"version1_face_beyond",
                    [](Box& b) {
                        b.file.version = 1;
                        b.file.contacts.counts = {0, 0, 1};
                        b.file.contacts.records = FieldBytes().i32(b.nf + 1).str();
                    },
                    FatalStatus(13), OUT_OF_RANGE},
        FailureCase{"pair_face_beyond", [](Box& b) { b.nonconforming(1, FacePair(b.nf + 1, {1, 2, 3, 1, 2, 3})); },
                    FatalStatus(13), OUT_OF_RANGE},
        FailureCase{"pair_corner_beyond",
                    [](Box& b) { b.nonconforming(1, FacePair(1, {1, b.nv + 1, 3, 1, 2, 3})); }, FatalStatus(13),
                    OUT_OF_RANGE},
        FailureCase{"pair_edge_dof_beyond",
                    [](Box& b) { b.nonconforming(1, FacePair(1, {1, 2, 3, 1, 2, b.ne + 1})); }, FatalStatus(13),
                    OUT_OF_RANGE},
        FailureCase{"pair_edge_side_beyond",
                    [](Box& b) {
                        b.nonconforming(1, FieldBytes()
                                               .i32(22).u8(4).u8(1).i32(1).u8(1).i32(0).u8(0)
                                               .i32(b.ne + 1).f64(0.0));
                    },
                    FatalStatus(13), OUT_OF_RANGE},
        FailureCase{"side_dimension",
                    [](Box& b) {
                        // Dimension 3 is refused outright, whereas a negative dimension merely
                        // gets its pair dropped.
                        b.nonconforming(1, FieldBytes().i32(22).u8(4).u8(3).i32(1).u8(1).i32(0).u8(0).i32(1).f64(0.0));
                    },
                    FatalStatus(13), "Bad side dimension in the contacts data"},
        FailureCase{"point_edge_slave_beyond",
                    [](Box& b) { b.nonconforming(1, BondedPointPair(PointRecord(1, 2, b.ne + 1, 1, {}))); }, FatalStatus(13),
                    OUT_OF_RANGE},
        FailureCase{"point_face_target_beyond",
                    [](Box& b) { b.nonconforming(1, BondedPointPair(PointRecord(0, 2, 1, b.nf + 1, {}))); }, FatalStatus(13),
                    OUT_OF_RANGE},
        FailureCase{"point_target_dimension",
                    [](Box& b) { b.nonconforming(1, BondedPointPair(PointRecord(0, 3, 1, 1, {}))); }, FatalStatus(13),
                    "Bad target dimension in the contacts data"},
        // Counts far beyond the bytes left end as the short read they are, before anything
        // is sized by them.
        FailureCase{"pair_side_count_beyond_the_file",
                    [](Box& b) {
                        b.nonconforming(1, FieldBytes().i32(22).u8(4).u8(1).i32(200000000).u8(1).i32(0).u8(0)
                                               .i32(1).f64(0.0));
                    },
                    FatalStatus(13), ""},
        FailureCase{"point_count_beyond_the_file",
                    [](Box& b) {
                        b.nonconforming(1, FieldBytes().i32(21).u8(0).u8(2).i32(1).u8(2).i32(1).u8(0).i32(1).i32(2)
                                               .i32(200000000).bytes(PointRecord(0, 2, 1, 1, {})));
                    },
                    FatalStatus(13), ""},
        FailureCase{"point_count_negative",
                    [](Box& b) {
                        // The count is refused before any point is read, so no record needs to
                        // follow it.
                        b.nonconforming(1, FieldBytes().i32(21).u8(0).u8(2).i32(1).u8(2).i32(1).u8(0).i32(1).i32(2)
                                               .i32(-1));
                    },
                    FatalStatus(13), "Negative count in the contacts data"},
        FailureCase{"face_entry_not_of_its_face",
                    [](Box& b) {
                        // A corner that exists but belongs to another face.
                        const FaceEntities fe = MeshFaces(b.file)[0];
                        int32_t stranger = 0;
                        // A face has three corners, so the search stops at 3 at the latest;
                        // corners 0, 1 and 3 would give 2. The result is a valid node of the box,
                        // so it passes the range check and fails only when the entries are matched
                        // to the face.
                        while (std::count(fe.nodes.begin(), fe.nodes.end(), stranger))
                            ++stranger;
                        b.nonconforming(1, FacePair(1, {fe.nodes[0] + 1, stranger + 1, fe.nodes[2] + 1,
                                                        fe.edges[0] + 1, fe.edges[1] + 1, fe.edges[2] + 1}));
                    },
                    FatalStatus(35), "Face dof not found during the dof arrangement"},
        // Labels are the file's own numbers: one below 0 is refused as it is read.
        FailureCase{"label_negative", [](Box& b) { b.conforming({1, 0, 0}, FieldBytes().i32(1).i32(2).u8(0).i32(-1)); },
                    FatalStatus(13), "Contact label -1 out of range in the contacts data"},
        // The type decides how the rest of a record reads: one the section does not define
        // ends the run at once, naming the record (a type-7 spring is made by the set-up only).
        FailureCase{"pair_type_beyond",
                    [](Box& b) {
                        b.nonconforming(1, FieldBytes().i32(23).u8(7).u8(1).i32(1).u8(1).i32(0).u8(0).i32(1).f64(0.0));
                    },
                    FatalStatus(13), "Unknown type 7 of contact 23 in the contacts data"},
        FailureCase{"pair_type_negative",
                    [](Box& b) {
                        // The type byte is reported unsigned, as 200 and not as -56.
                        b.nonconforming(1, FieldBytes().i32(24).u8(200).u8(1).i32(1).u8(1).i32(0).u8(0).i32(1).f64(0.0));
                    },
                    FatalStatus(13), "Unknown type 200 of contact 24 in the contacts data"},
        FailureCase{"individual_type_beyond",
                    [](Box& b) {
                        // The label follows the type in an individual record, so it must be read
                        // before the type is refused for the message to name contact 9.
                        b.conforming({1, 0, 0}, FieldBytes().i32(1).i32(2).u8(7).i32(9).vec3d(1, 0, 0));
                    },
                    FatalStatus(13), "Unknown type 7 of contact 9 in the contacts data"},
        FailureCase{"spring_stiffness_negative",
                    [](Box& b) {
                        // The message names the stiffness by position: 10 at [0] is accepted and
                        // -1 at [1] is refused.
                        b.conforming({1, 0, 0},
                                     FieldBytes().i32(1).i32(2).u8(6).i32(7).vec3d(1, 0, 0).f64(10.0).f64(-1.0));
                    },
                    FatalStatus(35), "Bad stiffness [1] = -1 in spring contact 7"},
        FailureCase{"spring_pair_stiffness_nan",
                    [](Box& b) {
                        // A NaN compares false with everything, so a plain test for values below
                        // zero would let it pass.
                        b.nonconforming(1, FieldBytes()
                                               .i32(14).u8(6).u8(1).i32(1).u8(1).i32(1).u8(0).i32(1).i32(2)
                                               .f64(0.0).f64(std::numeric_limits<double>::quiet_NaN()).f64(1.0));
                    },
                    FatalStatus(35), "Bad stiffness [0] = nan in spring contact 14"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(ContactSectionFailures, ZeroDirectionIsLoggedBeforeTheRunEnds)
{
    Box box;
    // A zero vector cannot be normalised. The logged number is the label plus one, so label 7
    // appears as 8.
    box.conforming({0, 1, 0}, FieldBytes().i32(1).i32(2).u8(1).i32(7).vec3d(0.0, 0.0, 0.0));
    const ChildResult r = RunOnModel(box.file.bytes());
    EXPECT_EQ(r.status, FatalStatus(45)) << r.output;
    const size_t log = r.output.find("AddLogRecord: EDGETOEDGE_CONTACT_BAD_DIRECTION 8\n");
    const size_t fatal = r.output.find("Fatal error #45\nExiting the program.");
    EXPECT_NE(log, std::string::npos) << r.output;
    EXPECT_NE(fatal, std::string::npos) << r.output;
    // The record has to be out before the fatal error, because nothing can be logged once the
    // process has ended.
    EXPECT_LT(log, fatal);
}

// A dropped pair's entries are consumed, never computed with: any int32 will do.
TEST(ContactSectionFailures, DroppedPairTakesEntriesAtTheEndsOfTheIntRange)
{
    // Turning a 1-based number into a 0-based one subtracts 1, which overflows for the smallest
    // int32. The run must reach its end without doing so for a dropped pair.
    const int32_t int_min = std::numeric_limits<int32_t>::min();
    Box box;
    FieldBytes r;
    // Side 0 of a negative dimension: plain entries; side 1 a detailed face side.
    r.i32(15).u8(2).u8(0xff).i32(2).u8(2).i32(1).u8(0);
    r.i32(int_min).i32(int_min);
    // The preferred-normal byte and the face, followed by six full entries: side 1 keeps its
    // detailed layout although side 0 has already condemned the pair.
    r.u8(0).i32(int_min);
    for (int k = 0; k < 6; ++k)
        r.i32(int_min).vec3f(0.0f, 0.0f, 1.0f).f32(0.0f);
    r.f64(0.0);
    box.nonconforming(1, r);
    // The box has no fixes: the uniform field takes the run to its end without a solve.
    box.file.tagged.push_back(UniformFieldRecord({1.0, 0.0, 0.0}));
    const ChildResult c = RunOnModel(box.file.bytes());
    EXPECT_EQ(c.status, 0) << c.output;
    EXPECT_NE(c.output.find("Negative or zero number of faces in contact: external label = 15"), std::string::npos)
        << c.output;
}

TEST(ContactSectionFailures, BadDirectionOfTheLargestLabelIsLoggedAsItsSuccessor)
{
    Box box;
    box.conforming({0, 1, 0},
                   FieldBytes().i32(1).i32(2).u8(1).i32(std::numeric_limits<int32_t>::max()).vec3d(0.0, 0.0, 0.0));
    const ChildResult r = RunOnModel(box.file.bytes());
    EXPECT_EQ(r.status, FatalStatus(45)) << r.output;
    EXPECT_NE(r.output.find("AddLogRecord: EDGETOEDGE_CONTACT_BAD_DIRECTION 2147483648\n"), std::string::npos)
        << r.output;
}

TEST(ContactSectionFailures, TruncationAnywhereInsideTheSectionIsAShortRead)
{
    Box box;
    FieldBytes r;
    r.i32(1).i32(2).u8(6).i32(7).vec3d(1.0, 0.0, 0.0).f64(10.0).f64(1.0);
    box.conforming({1, 0, 0}, r);
    std::string bytes = box.file.bytes();
    size_t end = 0;
    for (const auto& [section, at] : box.file.sectionEnds())
        if (section == "contacts")
            end = at;
    // Guards the subtraction below, which is unsigned and would wrap. It also fails if no section
    // named contacts was found, since end is then still 0.
    ASSERT_GT(end, r.size());
    // keep is the number of bytes cut off the end of the section. The record has 53 bytes, so the
    // cuts leave 1 byte, inside the slave index; 9 bytes, just after the type; and 48 bytes,
    // inside the second stiffness.
    for (const size_t keep : {r.size() - 1, r.size() - 9, size_t{5}}) {
        const ChildResult c = RunOnModel(bytes.substr(0, end - keep));
        EXPECT_EQ(c.status, FatalStatus(13)) << keep << c.output;
        EXPECT_NE(c.output.find("Fatal error #13\nExiting the program."), std::string::npos) << keep << c.output;
    }
}

} // namespace
