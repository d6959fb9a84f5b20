/*
 * Builds small meshes with the model writer, passes them through the model reader and compares the
 * reader's global arrays with the mesh that was written. The arrays are shared by all tests: a
 * load replaces what the one before it left, so a test that compares two models copies its
 * expectations before the second load, and the fixture releases everything afterwards. One
 * numbering runs through the checks: vertices come first, edges follow from n_vertex_nodes and
 * faces from n_entities, so an element's slot becomes an edge or face index by subtracting that
 * start. File references count from 1, the arrays from 0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "contact/contact_library.h"
#include "control/globals.h"
#include "control/model/model.h"
#include "control/model/model_read_state.h"
#include "elements/element_records.h"
#include "tests/support/model_loader.h"
#include "tests/support/model_writer.h"

namespace {

// Base of every fixture here. The reader works on globals, so whatever a test loads or switches on
// has to be undone before the next test runs.
class ModelReaderTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        ReleaseModel();
        // ModelTypeTest sets this option before loading; left on, it would turn the model type of
        // later tests into MT_MIXED.
        m = false;
        uniform = 0;
    }
};

// The records lie back to back in elems and differ in length (68 bytes for a tetrahedron, 40 for a
// shell triangle), so they can't be indexed: NextElement moves the pointer on by one record. The
// pointers returned point into elems itself and don't outlast the model.
std::vector<elem_t*> Elements()
{
    std::vector<elem_t*> list;
    elem_t* e = elems;
    for (int32_t i = 0; i < n_elems; ++i, NextElement(e))
        list.push_back(e);
    return list;
}

// Copies the slots out of the records, so that the lists of one model can still be compared after
// another has been loaded over it.
std::vector<std::vector<int32_t>> ElementSlots()
{
    std::vector<std::vector<int32_t>> slots;
    for (elem_t* e : Elements())
        slots.emplace_back(e->slots, e->slots + e->n_slots);
    return slots;
}

// Six times the signed volume, as the determinant of the three edge vectors from a. It is positive
// when d lies on the side to which the normal (b - a) x (c - a) points: for the origin and the
// unit points on x, y and z it is 1, and swapping b and c gives -1.
double Volume6(const Vec3f& a, const Vec3f& b, const Vec3f& c, const Vec3f& d)
{
    const double u[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
    const double v[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
    const double w[3] = {d.x - a.x, d.y - a.y, d.z - a.z};
    return u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) +
           u[2] * (v[0] * w[1] - v[1] * w[0]);
}

// A set, so that the comparison doesn't depend on the direction in which the edge is stored. The
// index counts from 0, without the n_vertex_nodes offset of the slots.
std::set<int32_t> EdgeEnds(int32_t edge) { return {edge_nodes[edge][0], edge_nodes[edge][1]}; }

// Non-empty counts for every word of the counts block that carries records.
void AddLabelledRecords(ModelFile& file)
{
    // The indexes used here and below exist even in a single tetrahedron (4 nodes, 6 edges, 4
    // faces), so the smallest model can take these records too.
    file.addNodeGroup(1, {0, 1});
    file.addEdgeGroup(2, {3});
    file.addFaceGroup(3, {0, 1, 2});
    file.loads.push_back(FixedConstraint(1, 1, 7));
    // Material 2 for the elements 1 to 1, counted from 1; it must match the id of the material
    // added next.
    file.material_ranges.push_back({2, 1, 1});
    file.materials.push_back(SteelMaterial(2));
}

// The eight counts sit in words 7 to 14 of mesh_header. A reader that took too many or too few
// values in an earlier section would pick up other words here, which makes this a check of its
// alignment as well.
void ExpectCountsBlock(const ModelFile& file)
{
    const std::array<int32_t, 8> counts = file.countsBlock();
    for (int32_t w = 0; w < 8; ++w)
        EXPECT_EQ(mesh_header[7 + w], counts[w]) << w;
}

ModelFile UnitTet() { return UnitTetrahedron().build(); }

// The tetrahedron rows of the records against the tables: vertices positively oriented,
// every local edge joining its local vertices, every face row holding the element face's
// vertices and its edges in the order 0-1, 0-2, 1-2 of the row.
TEST_F(ModelReaderTest, TetrahedraFollowTheTopologyTable)
{
    const ModelFile file = BoxMesh(2, 2, 1, {2.0, 2.0, 1.0}).build();
    LoadModel(file);
    // 2 x 2 x 1 boxes of six tetrahedra each.
    ASSERT_EQ(n_elems, 24);
    // A record is 12 bytes and 4 more for each slot: 12 + 4 * 14 = 68, the slots being 4 vertices,
    // 6 edges and 4 faces.
    EXPECT_EQ(elems_bytes, 24 * 68);
    const elem_type_t& tet = elem_types[ET_TETRAHEDRON];
    for (elem_t* e : Elements()) {
        ASSERT_EQ(e->type, ET_TETRAHEDRON);
        EXPECT_EQ(e->n_slots, 14u);
        EXPECT_EQ(e->order, 1u);
        EXPECT_EQ(e->mid_nodes, 1u);
        const int32_t* v = e->slots;
        EXPECT_GT(Volume6(node_xyz[v[0]], node_xyz[v[1]], node_xyz[v[2]], node_xyz[v[3]]), 0.0);
        for (int32_t k = 0; k < 6; ++k) {
            const int32_t edge = e->slots[4 + k] - n_vertex_nodes;
            const std::set<int32_t> want = {v[tet.edge_vertex[k][0]], v[tet.edge_vertex[k][1]]};
            EXPECT_EQ(EdgeEnds(edge), want) << "local edge " << k;
        }
        for (int32_t k = 0; k < 4; ++k) {
            const int32_t face = e->slots[10 + k] - n_entities;
            const face_record_t& fr = tet.faces[k];
            // Compared as a set: a face shared by two elements has one row, whose order suits only
            // the element that named it first.
            const std::set<int32_t> row(face_nodes[face], face_nodes[face] + 3);
            EXPECT_EQ(row, (std::set<int32_t>{v[fr.vertex[0]], v[fr.vertex[1]], v[fr.vertex[2]]}));
            const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
            for (int j = 0; j < 3; ++j)
                EXPECT_EQ(EdgeEnds(face_edges[face][j]),
                          (std::set<int32_t>{face_nodes[face][pairs[j][0]], face_nodes[face][pairs[j][1]]}));
        }
    }
}

// A face row keeps the orientation of the first element that names it: outward from it.
TEST_F(ModelReaderTest, FaceRowsFaceOutOfTheirFirstElement)
{
    LoadModel(BoxMesh(2, 1, 1, {2.0, 1.0, 1.0}).build());
    // Marks the faces already met. The second element of a shared face lies on the other side of
    // it, so the sign tested below would be reversed there.
    std::vector<bool> seen(static_cast<size_t>(n_faces), false);
    int32_t shared = 0;
    for (elem_t* e : Elements()) {
        for (int32_t k = 0; k < 4; ++k) {
            const int32_t face = e->slots[10 + k] - n_entities;
            if (seen[face]) {
                ++shared;
                continue;
            }
            seen[face] = true;
            // The apex is the element's one vertex that the face row doesn't hold. A negative
            // volume puts it behind the row's normal, so the normal points out of the element: the
            // row (0, 2, 1) of the unit tetrahedron with its apex on z gives -1.
            int32_t apex = -1;
            for (int32_t i = 0; i < 4; ++i)
                if (std::find(face_nodes[face], face_nodes[face] + 3, e->slots[i]) == face_nodes[face] + 3)
                    apex = e->slots[i];
            const int32_t* n = face_nodes[face];
            EXPECT_LT(Volume6(node_xyz[n[0]], node_xyz[n[1]], node_xyz[n[2]], node_xyz[apex]), 0.0);
        }
    }
    // Without a shared face the mesh would say nothing about which of two elements decides the
    // row.
    EXPECT_GT(shared, 0);
}

TEST_F(ModelReaderTest, EdgePointsAndFileIds)
{
    const ModelFile file = BoxMesh(1, 1, 1, {1.0, 2.0, 3.0}).build();
    LoadModel(file);
    ASSERT_EQ(n_entities, static_cast<int32_t>(file.nodes.size() + file.edges.size()));
    for (int32_t e = 0; e < n_edges; ++e) {
        const Vec3f& a = node_xyz[edge_nodes[e][0]];
        const Vec3f& b = node_xyz[edge_nodes[e][1]];
        // The coordinates of the edges follow those of the vertices in node_xyz; a straight edge
        // has its midpoint there.
        const Vec3f& mid = node_xyz[n_vertex_nodes + e];
        EXPECT_FLOAT_EQ(mid.x, (a.x + b.x) / 2);
        EXPECT_FLOAT_EQ(mid.y, (a.y + b.y) / 2);
        EXPECT_FLOAT_EQ(mid.z, (a.z + b.z) / 2);
        EXPECT_EQ(edge_nodes[e][0], file.edges[e].first - 1);
        EXPECT_EQ(edge_file_ids[e], file.edges[e].file_id);
    }
    ASSERT_EQ(node_file_ids.size(), file.nodes.size());
    ASSERT_EQ(face_file_ids.size(), file.faces.size());
    ASSERT_EQ(solid_file_ids.size(), file.solids.size());
    // With the sizes equal, the last id shows that the list stayed in step with the file to its
    // end.
    EXPECT_EQ(face_file_ids.back(), file.faces.back().file_id);
    EXPECT_EQ(solid_file_ids.back(), file.solids.back().file_id);
}

// Bit masks: bit f of face_mask reverses face f, bit e of edge_mask flips edge e.
struct FlipCase {
    int32_t face_mask;
    int32_t edge_mask;
};

// GoogleTest finds this by argument-dependent lookup and prints the two masks for a failing case
// in place of the raw bytes.
void PrintTo(const FlipCase& c, std::ostream* os) { *os << c.face_mask << "/" << c.edge_mask; }

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class OrientationTest : public ModelReaderTest, public ::testing::WithParamInterface<FlipCase> {};

// Storing an edge the other way round, or a face's run backwards with the signs of its
// references turned, describes the same element.
TEST_P(OrientationTest, FlippedStorageGivesTheSameElement)
{
    const ModelFile plain = UnitTet();
    LoadModel(plain);
    const std::vector<std::vector<int32_t>> want = ElementSlots();
    // Each row is the face's three nodes followed by its three edges, kept in order: the flipped
    // file must give the same sequence, not just the same members.
    std::vector<std::vector<int32_t>> want_rows;
    for (int32_t f = 0; f < n_faces; ++f) {
        want_rows.emplace_back(face_nodes[f], face_nodes[f] + 3);
        want_rows.back().insert(want_rows.back().end(), face_edges[f], face_edges[f] + 3);
    }

    ModelFile flipped = plain;
    for (int32_t e = 0; e < 6; ++e)
        if (GetParam().edge_mask & (1 << e))
            flipped.flipEdge(e);
    for (int32_t f = 0; f < 4; ++f)
        if (GetParam().face_mask & (1 << f))
            flipped.reverseFace(f);
    // Makes sure that the flips reached the file; with equal bytes the comparison below would hold
    // trivially.
    ASSERT_NE(flipped.bytes(), plain.bytes());
    LoadModel(flipped);

    EXPECT_EQ(ElementSlots(), want);
    const int32_t* v = elems->slots;
    EXPECT_GT(Volume6(node_xyz[v[0]], node_xyz[v[1]], node_xyz[v[2]], node_xyz[v[3]]), 0.0);
    for (int32_t f = 0; f < n_faces; ++f) {
        std::vector<int32_t> row(face_nodes[f], face_nodes[f] + 3);
        row.insert(row.end(), face_edges[f], face_edges[f] + 3);
        EXPECT_EQ(row, want_rows[f]) << "face " << f;
    }
}

// All 16 face masks, each with no edge, edges 0, 2, 4 (0x15), edges 1, 3, 5 (0x2A) or all six
// (0x3F) flipped. The case with nothing flipped is left out, since the test requires the bytes to
// differ: 16 * 4 - 1 = 63 cases.
std::vector<FlipCase> FlipCases()
{
    std::vector<FlipCase> cases;
    for (int32_t faces = 0; faces < 16; ++faces)
        for (int32_t edges : {0x00, 0x15, 0x2A, 0x3F})
            if (faces != 0 || edges != 0)
                cases.push_back({faces, edges});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AllFaces, OrientationTest, ::testing::ValuesIn(FlipCases()),
                         [](const ::testing::TestParamInfo<FlipCase>& info) {
                             // GoogleTest wants unique names of letters, digits and underscores;
                             // masks 3 and 0x15 give "faces3_edges21".
                             return "faces" + std::to_string(info.param.face_mask) + "_edges" +
                                    std::to_string(info.param.edge_mask);
                         });

// Curved edges carry three more values and flagged faces one more: the reader must stay
// aligned up to the counts block and through the sections after it.
TEST_F(ModelReaderTest, CurvedEdgeAndFlaggedFaceKeepTheReaderAligned)
{
    const ModelFile plain = BoxMesh(1, 1, 1, {1.0, 1.0, 1.0}).build();
    LoadModel(plain);
    const std::vector<std::vector<int32_t>> want = ElementSlots();

    ModelFile file = plain;
    // These values are exact in single precision, so they can be compared with EXPECT_EQ after the
    // load.
    const Vec3d bulge = {0.25, -0.5, 0.125};
    const int32_t mid = file.curveEdge(3, bulge);
    file.edges[5].curved = true; // curved, but without a mid-side point
    file.faces[0].flag = 1;
    file.faces[0].extra = 77;
    file.faces[4].flag = 1;
    AddLabelledRecords(file);
    LoadModel(file);

    // The mid-side point must not shift the numbering: edges still start at n_vertex_nodes, and
    // the point's coordinates take the place of edge 3's midpoint. Only the list of file ids grows
    // by one.
    EXPECT_EQ(ElementSlots(), want);
    EXPECT_EQ(node_file_ids.size(), file.nodes.size() + 1);
    EXPECT_EQ(node_file_ids[mid], file.mid_nodes[0].file_id);
    const Vec3f& curved = node_xyz[n_vertex_nodes + 3];
    EXPECT_EQ(curved.x, 0.25f);
    EXPECT_EQ(curved.y, -0.5f);
    EXPECT_EQ(curved.z, 0.125f);
    // Edge 5 has no point of its own, so it falls back to the midpoint of its ends.
    const Vec3f& straight = node_xyz[n_vertex_nodes + 5];
    EXPECT_FLOAT_EQ(straight.x, (node_xyz[edge_nodes[5][0]].x + node_xyz[edge_nodes[5][1]].x) / 2);
    ExpectCountsBlock(file);
}

// The reader's steps up to the edge-face adjacency: a face that no element uses ends the
// whole read (a hanging face), so the adjacency of such a face is looked at before that.
void ReadTopologyUpToAdjacency(const ModelFile& file)
{
    ReleaseModel();
    std::string bytes = file.bytes();
    // The stream reads straight from the string's buffer, so bytes has to live until fclose. The
    // steps below consume it in file order and hand their results on through r and the globals.
    FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
    ASSERT_NE(f, nullptr);
    model_read_t r;
    ReadModelHeader(f);
    ReadNodes(f, r);
    ReadEdges(f, r);
    ReadFaces(f, r);
    BuildEdgeFaceAdjacency(r);
    std::fclose(f);
}

TEST_F(ModelReaderTest, EdgeFaceRangesListEveryFaceOfAnEdge)
{
    ModelFile file = BoxMesh(1, 1, 1, {1.0, 1.0, 1.0}).build();
    // A face that names edge 1 twice takes two places in its range.
    ModelFace twice;
    // References are signed and count from 1: 2 and -2 are both edge index 1, once in each
    // direction.
    twice.edges = {2, -2, 3};
    twice.file_id = 99;
    file.faces.push_back(twice);
    ReadTopologyUpToAdjacency(file);

    // edge_face_start holds the end of each edge's range, so its last entry is the total: three
    // places for each face.
    EXPECT_EQ(edge_face_start[n_edges - 1], 3 * n_faces);
    for (int32_t e = 0; e < n_edges; ++e) {
        std::vector<int32_t> want;
        // The expected list repeats a face for each of its references to the edge and goes through
        // the faces in ascending order; the reader's range must match in both.
        for (int32_t f = 0; f < n_faces; ++f)
            for (int32_t r : file.faces[f].edges)
                if (std::abs(r) == e + 1)
                    want.push_back(f);
        // A range begins where the one before it ends, and the first at 0.
        const int32_t begin = e == 0 ? 0 : edge_face_start[e - 1];
        const std::vector<int32_t> got(edge_faces + begin, edge_faces + edge_face_start[e]);
        EXPECT_EQ(got, want) << "edge " << e;
    }
    const int32_t begin = edge_face_start[0];
    EXPECT_EQ(std::count(edge_faces + begin, edge_faces + edge_face_start[1], n_faces - 1), 2);
}

TEST_F(ModelReaderTest, ShellWritesTheRowOfASharedFace)
{
    ModelBuilder b;
    b.addNode({0, 0, 0});
    b.addNode({1, 0, 0});
    b.addNode({0, 1, 0});
    b.addNode({0, 0, 1});
    b.addTet(0, 1, 2, 3);
    b.addTriangle(0, 2, 1);
    const ModelFile file = b.build();
    // The triangle joins vertices of the tetrahedron's bottom face, and the builder reuses that
    // face. A fifth face would mean that nothing is shared.
    ASSERT_EQ(file.faces.size(), 4u);
    LoadModel(file);

    const std::vector<elem_t*> list = Elements();
    ASSERT_EQ(list.size(), 2u);
    const elem_t* shell = list[1];
    EXPECT_EQ(shell->type, ET_SHELL_TRIANGLE);
    EXPECT_EQ(shell->n_slots, 7u);
    EXPECT_EQ(shell->mid_nodes, 0u);
    // The shell's record follows the tetrahedron's 68 bytes and takes 12 + 4 * 7 = 40 itself: 3
    // vertices, 3 edges and the face.
    EXPECT_EQ(reinterpret_cast<const char*>(shell) - reinterpret_cast<const char*>(elems), 68);
    EXPECT_EQ(elems_bytes, 68 + 40);
    const int32_t face = shell->slots[6] - n_entities;
    EXPECT_EQ(list[0]->slots[10], shell->slots[6]);
    EXPECT_EQ(std::vector<int32_t>(face_nodes[face], face_nodes[face] + 3),
              std::vector<int32_t>(shell->slots, shell->slots + 3));
    EXPECT_EQ(std::vector<int32_t>({0, 2, 1}), std::vector<int32_t>(shell->slots, shell->slots + 3));
    for (int32_t j = 0; j < 3; ++j)
        EXPECT_EQ(face_edges[face][j] + n_vertex_nodes, shell->slots[3 + j]);
}

struct TypeCase {
    const char* name;
    bool solids;
    bool shells;
    bool option_m;
    int32_t model_type;
};

void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

class ModelTypeTest : public ModelReaderTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(ModelTypeTest, FollowsTheElementKindsAndOptionM)
{
    const TypeCase& c = GetParam();
    ModelBuilder b = c.solids ? BoxMesh(1, 1, 1, {1.0, 1.0, 1.0}) : ModelBuilder();
    if (c.shells) {
        // The triangle gets nodes of its own, one unit above the box, so the two kinds of element
        // meet in one model without touching.
        const int32_t n0 = b.addNode({0, 0, 2});
        const int32_t n1 = b.addNode({1, 0, 2});
        const int32_t n2 = b.addNode({0, 1, 2});
        b.addTriangle(n0, n1, n2);
    }
    // Has to be set before the load, which settles the model type; TearDown clears it.
    m = c.option_m;
    LoadModel(b.build());
    EXPECT_EQ(model_type, c.model_type);
    // Holds for MT_6D alone: a mixed model, shells included, leaves it false.
    EXPECT_EQ(six_dof_model, c.model_type == MT_6D);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ModelTypeTest,
                         ::testing::Values(TypeCase{"solids", true, false, false, MT_3D},
                                           TypeCase{"solids_m", true, false, true, MT_MIXED},
                                           TypeCase{"shells", false, true, false, MT_6D},
                                           TypeCase{"shells_m", false, true, true, MT_MIXED},
                                           TypeCase{"both", true, true, false, MT_MIXED}),
                         [](const ::testing::TestParamInfo<TypeCase>& info) { return info.param.name; });

TEST_F(ModelReaderTest, ReportsTheModelAndItsBoundingBox)
{
    ::testing::internal::CaptureStdout();
    LoadModel(CantileverExample());
    const std::string text = ::testing::internal::GetCapturedStdout();
    // The node numbers follow from a grid of 9 x 3 x 3 = 81 nodes numbered along x first: the far
    // end in x is node 8, in y node 2 * 9 = 18 and in z node 2 * 27 = 54. Its 32 boxes give 192
    // tetrahedra.
    EXPECT_EQ(text,
              "model_type = MT_3D   nNodes = 81   nMidNodes = 0   nEdges = 344   nFaces = 456   nSolidElems = 192   "
              "nShellElems = 0\n"
              "No contacts\n"
              "num3Dnodes = 81  num3Dedges = 344  num6Dnodes = 0  num6Dedges = 0\n"
              "Bounding box:\n"
              "x = [0, 4] (node 0 - node 8)\n"
              "y = [0, 1] (node 0 - node 18)\n"
              "z = [0, 1] (node 0 - node 54)\n");
    EXPECT_FLOAT_EQ(model_extent.x, 4.0f);
    EXPECT_FLOAT_EQ(model_extent.y, 1.0f);
    EXPECT_FLOAT_EQ(model_extent.z, 1.0f);
}

TEST_F(ModelReaderTest, BoundingBoxNamesTheFirstExtremeNodes)
{
    // Ties are built in: nodes 1 and 3 share the smallest x, nodes 0 and 3 the smallest y, nodes 1
    // and 2 the largest y. The lower number must be reported each time.
    ModelBuilder b;
    b.addNode({0.5, 0, 0});
    b.addNode({-1.25, 3, 0});
    b.addNode({2, 3, -7});
    b.addNode({-1.25, 0, 10});
    b.addTet(0, 1, 2, 3);
    ::testing::internal::CaptureStdout();
    LoadModel(b.build());
    const std::string text = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(text.find("Bounding box:\n"
                        "x = [-1.25, 2] (node 1 - node 2)\n"
                        "y = [0, 3] (node 0 - node 1)\n"
                        "z = [-7, 10] (node 2 - node 3)\n"),
              std::string::npos)
        << text;
    EXPECT_FLOAT_EQ(model_extent.z, 17.0f);
}

struct ContactForm {
    const char* name;
    int32_t version;
    bool nonconforming;
};

void PrintTo(const ContactForm& c, std::ostream* os) { *os << c.name; }

class EmptyContactBlockTest : public ModelReaderTest, public ::testing::WithParamInterface<ContactForm> {};

TEST_P(EmptyContactBlockTest, IsConsumedExactly)
{
    ModelFile file = UnitTet();
    file.version = GetParam().version;
    file.contacts.nonconforming = GetParam().nonconforming;
    AddLabelledRecords(file);
    ::testing::internal::CaptureStdout();
    LoadModel(file);
    const std::string text = ::testing::internal::GetCapturedStdout();

    // A contact block taken with the wrong length would shift whatever is read after it, and the
    // counts would no longer agree.
    ExpectCountsBlock(file);
    EXPECT_EQ(lib3::contactManager->newFormContacts, GetParam().version >= 2 ? 1 : 0);
    EXPECT_EQ(lib3::contactManager->nonconforming, GetParam().nonconforming ? 1 : 0);
    // The count line is expected for the nonconforming form only, "No contacts" for all three.
    EXPECT_EQ(text.find("Number of contacts = 0\n") != std::string::npos, GetParam().nonconforming);
    EXPECT_NE(text.find("No contacts\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Forms, EmptyContactBlockTest,
                         ::testing::Values(ContactForm{"version1", 1, false},
                                           ContactForm{"version2_conforming", 2, false},
                                           ContactForm{"version2_nonconforming", 2, true}),
                         [](const ::testing::TestParamInfo<ContactForm>& info) { return info.param.name; });

TEST_F(ModelReaderTest, ShellOnlyModelReadsIntoTheSixDofManager)
{
    ModelFile file = PlateMesh(2, 1, 2.0, 1.0).build();
    // Set so that the two managers can be told apart: for shells alone the flag must arrive in
    // lib6 and leave lib3 untouched.
    file.contacts.nonconforming = true;
    LoadModel(file);
    EXPECT_TRUE(six_dof_model);
    EXPECT_TRUE(lib6::contactManager->nonconforming);
    EXPECT_FALSE(lib3::contactManager->nonconforming);
    EXPECT_EQ(elems_bytes, 4 * 40);
    for (elem_t* e : Elements()) {
        EXPECT_EQ(e->type, ET_SHELL_TRIANGLE);
        // The plate's triangles run counter-clockwise seen from +z, and so do the records.
        const Vec3f& a = node_xyz[e->slots[0]];
        const Vec3f& b = node_xyz[e->slots[1]];
        const Vec3f& c = node_xyz[e->slots[2]];
        // The z component of (b - a) x (c - a), positive for a counter-clockwise triangle seen
        // from +z.
        EXPECT_GT((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x), 0.0f);
    }
}

} // namespace
