#pragma once

// Element records: every mesh element and every contact pair is one packed elem_t, a
// three-word header followed by n_slots entity numbers. Records lie back to back (no
// fixed size), so loops step from one to the next with NextElement.

#include <cstdint>

constexpr int32_t ELEM_MAX_SLOTS = 26;     // the largest record's slot count
constexpr int32_t ELEM_HEADER_BYTES = 12;  // the three header words
constexpr int32_t ELEM_MAX_BYTES = ELEM_HEADER_BYTES + 4 * ELEM_MAX_SLOTS;
// Past this aspect ratio, or this spread of |det J| over its points, an element is distorted:
// it is no longer refined, and its stresses are those of its quadratic solution.
constexpr double DISTORTION_LIMIT = 20.0;

// Rows of elem_types.
enum ElemType : uint32_t {
    ET_TETRAHEDRON = 0,
    ET_HEXAHEDRON = 1,
    ET_WEDGE = 2,
    ET_PLANAR_TRIANGLE = 3,
    ET_SHELL_TRIANGLE = 4,
    ET_NODE_NODE = 5,
    ET_NODE_EDGE = 6,
    ET_NODE_TRIANGLE = 7,
    ET_EDGE_EDGE = 8,
    ET_EDGE_TRIANGLE = 9
};

// The bit fields are allocated from the lowest bit of each 32-bit word (the ABI of this
// platform); the layout test in tests/elements pins the positions.
struct elem_t {
    // word 0 (type_flags)
    uint32_t type : 4;            // row of elem_types (0-9)
    uint32_t : 1;
    uint32_t aspect_ratio : 12;   // truncated aspect ratio, written by the element loop
    uint32_t face_load_mark : 1;  // some face of the element carries a load
    uint32_t : 14;
    // word 1
    uint32_t material_set : 16;   // material index (mesh element) or contact index (contact pair)
    uint32_t n_slots : 5;         // slots in use after the header
    uint32_t refine_marks : 6;    // two 3-bit p-refinement marks; non-zero raises the order
    uint32_t order : 3;           // polynomial order p
    uint32_t mid_nodes : 1;       // geometry nodes are the vertices followed by the edges
    uint32_t distorted : 1;       // distorted for stress recovery (decided at p_cycle 0)
    // word 2 (flags)
    uint32_t : 1;
    uint32_t skipped : 1;         // evaluation failed; left out of every later element loop
    uint32_t held_edges : 3;      // shell: bit k, edge k (2-3, 3-1, 1-2) held across at both ends
    uint32_t skin_flipped : 1;    // shell: its second surface is the one on the solids of its region
    uint32_t : 26;
    int32_t slots[ELEM_MAX_SLOTS]; // vertices, then n_vertex_nodes + edge, then n_entities + face; -1 = none

    // Builds an empty record of order 1 on raw storage of a full record (all 26 slots -1).
    elem_t();

    int32_t byteSize() const { return ELEM_HEADER_BYTES + 4 * static_cast<int32_t>(n_slots); }
    // The refinement marks hold two groups of three bits: group A (bits 0-2) a p-refinement
    // request, group B (bits 3-5) the element's role at the border of the refined zone.
    uint32_t markGroupA() const { return refine_marks & 7u; }
    uint32_t markGroupB() const { return (refine_marks >> 3) & 7u; }
    void setMarkGroupA(uint32_t value) { refine_marks = (refine_marks & ~7u) | value; }
    void setMarkGroupB(uint32_t value) { refine_marks = (refine_marks & 7u) | (value << 3); }
    int32_t* vertexSlots() { return slots; }
    int32_t* edgeSlots();
    int32_t* faceSlots();
};

// One face of an element type: local vertices and local edges (edges in the triangle order
// of the face's own vertex list: 0-1, 0-2, 1-2).
struct face_record_t {
    int8_t n_vertices;
    int8_t n_edges;
    int8_t vertex[4];
    int8_t edge[4];
};

struct elem_type_t {
    int8_t n_vertices;
    int8_t n_edges;
    int8_t n_faces;
    face_record_t faces[6];
    int32_t edge_vertex[12][2]; // local end vertices of each local edge
};

extern const elem_type_t elem_types[10]; // topology of every element type, indexed by elem_t::type

inline int32_t ElemVertexCount(const elem_t* e) { return elem_types[e->type].n_vertices; }
inline int32_t ElemEdgeCount(const elem_t* e) { return elem_types[e->type].n_edges; }
inline int32_t ElemFaceCount(const elem_t* e) { return elem_types[e->type].n_faces; }

// Steps to the record right behind this one.
inline void NextElement(elem_t*& e)
{
    e = reinterpret_cast<elem_t*>(reinterpret_cast<char*>(e) + e->byteSize());
}

// Steps over the mesh records (i is the current record's index, n the mesh element count)
// and from the last of them to the first contact-pair record.
void NextElementOrContact(elem_t*& e, int32_t i, int32_t n);
