/*
 * Builds packed element records in raw byte buffers and checks their bit layout, their byte
 * lengths and the walks over them, then checks the type table that gives the slot counts. A record
 * is a short header followed by its slots, and the next one starts right after the last slot in
 * use, so a wrong slot count sends a walk to a wrong address. The builder therefore takes the
 * count from the type table, and the walking tests depend on that table being right. The last
 * tests compare the table's vertex, edge and face numbering with fixed expectations.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <set>
#include <vector>

#include "control/model/model.h"
#include "elements/element_records.h"

namespace {

// Reads 32-bit word w of the record, so w = 1 gives bytes 4 to 7. Copying through memcpy avoids
// reading the object through a pointer of an unrelated type.
uint32_t Word(const elem_t* e, int w)
{
    uint32_t v;
    std::memcpy(&v, reinterpret_cast<const char*>(e) + 4 * w, 4);
    return v;
}

// Raw storage for records, filled with garbage first so that the constructor must clear.
struct RecordBuffer {
    // Reserves the largest record size for each record, so records of any type packed end to end
    // still fit.
    explicit RecordBuffer(int32_t n_records) : bytes(static_cast<size_t>(n_records) * ELEM_MAX_BYTES, 0xA5) {}
    elem_t* at(size_t offset) { return reinterpret_cast<elem_t*>(bytes.data() + offset); }
    std::vector<char> bytes;
};

// Creates a record at the given address and numbers its slots upwards from first_slot: a
// tetrahedron with 100 gets 100 to 113. The caller's buffer keeps ownership of the storage.
// n_slots must be set before byteSize or NextElement is used on the record, since its length
// follows from it.
elem_t* BuildRecord(char* where, ElemType type, int32_t first_slot)
{
    elem_t* e = new (where) elem_t;
    e->type = type;
    const int32_t n = elem_types[type].n_vertices + elem_types[type].n_edges + elem_types[type].n_faces;
    for (int32_t i = 0; i < n; ++i)
        e->slots[i] = first_slot + i;
    e->n_slots = static_cast<uint32_t>(n);
    return e;
}

TEST(ElementRecord, FreshRecordIsEmptyOfOrderOne)
{
    RecordBuffer buffer(1);
    elem_t* e = new (buffer.at(0)) elem_t;
    EXPECT_EQ(e->type, 0u);
    EXPECT_EQ(e->aspect_ratio, 0u);
    EXPECT_EQ(e->face_load_mark, 0u);
    EXPECT_EQ(e->material_set, 0u);
    EXPECT_EQ(e->order, 1u);
    EXPECT_EQ(e->n_slots, 0u);
    EXPECT_EQ(e->refine_marks, 0u);
    EXPECT_EQ(e->mid_nodes, 0u);
    EXPECT_EQ(e->distorted, 0u);
    EXPECT_EQ(e->skipped, 0u);
    // Covers the whole slot array although n_slots is 0, so slots not yet in use must read -1 too.
    for (int32_t s : e->slots)
        EXPECT_EQ(s, -1);
    EXPECT_EQ(Word(e, 0), 0u);
    // The order field starts at bit 27, so order 1 alone gives this value.
    EXPECT_EQ(Word(e, 1), 1u << 27);
    EXPECT_EQ(Word(e, 2), 0u);
}

// The record is moved to the work file and read back as raw words: the fields must sit at
// their bit positions.
TEST(ElementRecord, FieldsSitAtTheirBitPositions)
{
    RecordBuffer buffer(1);
    elem_t* e = new (buffer.at(0)) elem_t;
    e->type = 9;
    e->aspect_ratio = 2000;
    e->face_load_mark = 1;
    EXPECT_EQ(Word(e, 0), 9u | (2000u << 5) | (1u << 17));

    e->material_set = 0xFFFF;
    // Order is still 1 from the constructor, hence bit 27 beside the sixteen material bits.
    EXPECT_EQ(Word(e, 1), 0xFFFFu | (1u << 27));
    e->material_set = 0;
    e->n_slots = 26;
    e->refine_marks = 1u << 3;
    e->mid_nodes = 1;
    e->distorted = 1;
    // refine_marks starts at bit 21, so its mark 3 lands on bit 24.
    EXPECT_EQ(Word(e, 1), (26u << 16) | (1u << 24) | (1u << 27) | (1u << 30) | (1u << 31));

    e->skipped = 1;
    EXPECT_EQ(Word(e, 2), 2u);
    EXPECT_EQ(reinterpret_cast<char*>(&e->slots[0]) - reinterpret_cast<char*>(e), ELEM_HEADER_BYTES);
}

TEST(ElementRecord, RaisingTheOrderLeavesTheOtherFields)
{
    RecordBuffer buffer(1);
    elem_t* e = new (buffer.at(0)) elem_t;
    e->mid_nodes = 1;
    e->refine_marks = 0x2D;
    e->material_set = 1234;
    e->order = 2;
    // Order shares its word with the three fields set above, so this read and write back must
    // leave their bits alone.
    e->order = e->order + 1;
    EXPECT_EQ(e->order, 3u);
    EXPECT_EQ(e->mid_nodes, 1u);
    EXPECT_EQ(e->refine_marks, 0x2Du);
    EXPECT_EQ(e->material_set, 1234u);
}

TEST(ElementRecord, NextElementStepsOverTheSlotsInUse)
{
    RecordBuffer buffer(2);
    elem_t* tet = BuildRecord(buffer.bytes.data(), ET_TETRAHEDRON, 0);
    EXPECT_EQ(tet->n_slots, 14u);
    elem_t* e = tet;
    NextElement(e);
    // 14 slots of 4 bytes after a 12-byte header make 68; the shell's 7 slots make 40 below.
    EXPECT_EQ(reinterpret_cast<char*>(e) - reinterpret_cast<char*>(tet), 68);
    elem_t* shell = BuildRecord(reinterpret_cast<char*>(e), ET_SHELL_TRIANGLE, 0);
    NextElement(e);
    EXPECT_EQ(reinterpret_cast<char*>(e) - reinterpret_cast<char*>(shell), 40);
}

TEST(ElementRecord, SlotRangesFollowTheTypeRow)
{
    RecordBuffer buffer(1);
    elem_t* tet = BuildRecord(buffer.bytes.data(), ET_TETRAHEDRON, 100);
    EXPECT_EQ(tet->edgeSlots() - tet->slots, 4);
    EXPECT_EQ(tet->faceSlots() - tet->slots, 10);
    EXPECT_EQ(ElemVertexCount(tet), 4);
    EXPECT_EQ(ElemEdgeCount(tet), 6);
    EXPECT_EQ(ElemFaceCount(tet), 4);
}

TEST(ElementRecord, WalkVisitsSolidsThenShells)
{
    const int32_t m = 5, k = 3;
    RecordBuffer buffer(m + k);
    char* end = buffer.bytes.data();
    for (int32_t i = 0; i < m + k; ++i) {
        // First slots 10 apart act as tags that tell the walk below which record it has reached.
        elem_t* e = BuildRecord(end, i < m ? ET_TETRAHEDRON : ET_SHELL_TRIANGLE, 10 * i);
        end += e->byteSize();
    }
    elem_t* e = buffer.at(0);
    std::vector<ptrdiff_t> offsets;
    for (int32_t i = 0; i < m + k; ++i, NextElement(e)) {
        offsets.push_back(reinterpret_cast<char*>(e) - buffer.bytes.data());
        EXPECT_EQ(e->type, i < m ? 0u : 4u);
        EXPECT_EQ(e->slots[0], 10 * i);
    }
    EXPECT_EQ(reinterpret_cast<char*>(e), end);
    // The distance belongs to the record before i: at i = 5 it is still the last tetrahedron, 68
    // bytes, and from i = 6 on a shell, 40 bytes.
    for (int32_t i = 1; i < m + k; ++i)
        EXPECT_EQ(offsets[i] - offsets[i - 1], i <= m ? 68 : 40);
}

TEST(ElementRecord, WalkWithContactsJumpsToTheContactBlock)
{
    RecordBuffer mesh(2);
    RecordBuffer contacts(2);
    elem_t* first = BuildRecord(mesh.bytes.data(), ET_TETRAHEDRON, 0);
    BuildRecord(mesh.bytes.data() + first->byteSize(), ET_SHELL_TRIANGLE, 50);
    elem_t* c0 = BuildRecord(contacts.bytes.data(), ET_NODE_EDGE, 200);
    BuildRecord(contacts.bytes.data() + c0->byteSize(), ET_EDGE_TRIANGLE, 300);

    // contact_elems is shared state, put back before the check so that it does not keep pointing
    // into this test's buffer.
    elem_t* saved = contact_elems;
    contact_elems = c0;
    std::vector<int32_t> visited;
    elem_t* e = first;
    // The step sees i before it is incremented. With two mesh elements, the call at i = 1 must
    // leave the shell for the contact block, although the two buffers are not adjacent.
    for (int32_t i = 0; i < 4; NextElementOrContact(e, i, 2), ++i)
        visited.push_back(e->slots[0]);
    contact_elems = saved;
    EXPECT_EQ(visited, (std::vector<int32_t>{0, 50, 200, 300}));
}

TEST(ElementTypes, SlotCountsByType)
{
    const int32_t expected[10] = {14, 26, 21, 10, 7, 2, 4, 8, 6, 10};
    for (int32_t t = 0; t < 10; ++t) {
        const elem_type_t& row = elem_types[t];
        EXPECT_EQ(row.n_vertices + row.n_edges + row.n_faces, expected[t]) << "type " << t;
        EXPECT_LE(row.n_vertices + row.n_edges + row.n_faces, ELEM_MAX_SLOTS);
    }
}

// Every face record lists its edges in the triangle order of its own vertices (0-1, 0-2,
// 1-2), for the triangular faces of the solid, shell and contact rows.
TEST(ElementTypes, TriangleFaceEdgesJoinTheirVertices)
{
    for (int32_t t : {0, 4, 7, 9}) {
        const elem_type_t& row = elem_types[t];
        for (int32_t f = 0; f < row.n_faces; ++f) {
            const face_record_t& face = row.faces[f];
            // Stops the test here on a mismatch, because the pairs below index three vertices and
            // three edges.
            ASSERT_EQ(face.n_vertices, 3);
            const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
            for (int k = 0; k < 3; ++k) {
                const int32_t* ends = row.edge_vertex[face.edge[k]];
                // Sets make the comparison ignore the direction in which the edge is stored.
                const std::set<int32_t> got = {ends[0], ends[1]};
                const std::set<int32_t> want = {face.vertex[pairs[k][0]], face.vertex[pairs[k][1]]};
                EXPECT_EQ(got, want) << "type " << t << " face " << f << " edge " << k;
            }
        }
    }
}

TEST(ElementTypes, TetrahedronFacesPointOutwards)
{
    // A positively oriented reference tetrahedron.
    const double v[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const elem_type_t& tet = elem_types[ET_TETRAHEDRON];
    // The vertex missing from each face: face 0 lacks vertex 3, so it consists of 0, 1 and 2.
    const int32_t opposite[4] = {3, 2, 0, 1};
    for (int32_t f = 0; f < 4; ++f) {
        const int8_t* fv = tet.faces[f].vertex;
        double a[3], b[3], n[3], out[3];
        for (int i = 0; i < 3; ++i) {
            a[i] = v[fv[1]][i] - v[fv[0]][i];
            b[i] = v[fv[2]][i] - v[fv[0]][i];
            out[i] = v[fv[0]][i] - v[opposite[f]][i];
        }
        // Cross product of two face edges, whose sign depends on the vertex order. For face 0, the
        // order 0, 2, 1 gives (0, 0, -1), which points away from vertex 3 at (0, 0, 1); the order
        // 0, 1, 2 would point at it and fail.
        n[0] = a[1] * b[2] - a[2] * b[1];
        n[1] = a[2] * b[0] - a[0] * b[2];
        n[2] = a[0] * b[1] - a[1] * b[0];
        EXPECT_GT(n[0] * out[0] + n[1] * out[1] + n[2] * out[2], 0.0) << "face " << f;
        for (int i = 0; i < 3; ++i)
            EXPECT_NE(fv[i], opposite[f]);
    }
}

TEST(ElementTypes, LocalEdgeOrderOfTetrahedronAndTriangle)
{
    const int32_t tet[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(elem_types[ET_TETRAHEDRON].edge_vertex[k][0], tet[k][0]);
        EXPECT_EQ(elem_types[ET_TETRAHEDRON].edge_vertex[k][1], tet[k][1]);
    }
    for (int k = 0; k < 3; ++k) {
        // Picks tetrahedron rows 0, 1 and 3, that is 0-1, 0-2 and 1-2, skipping 0-3 because a
        // triangle has no vertex 3.
        EXPECT_EQ(elem_types[ET_SHELL_TRIANGLE].edge_vertex[k][0], tet[k < 2 ? k : 3][0]);
        EXPECT_EQ(elem_types[ET_SHELL_TRIANGLE].edge_vertex[k][1], tet[k < 2 ? k : 3][1]);
    }
}

} // namespace
