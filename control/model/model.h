#pragma once

// The model as the model reader leaves it: counts, topology tables, point coordinates and
// element records. The reader writes everything here once; later steps read it, and the
// staging code parks the large arrays in the work file (null pointers while parked).
// File references are 1-based and signed; everything kept here is 0-based.

#include <cstdint>
#include <vector>

#include "elements/element_records.h"
#include "elements/vector_ops.h"
#include "elements/vectors.h"

// Model-file header words, by index.
enum MeshHeaderWord {
    MH_VERSION = 0,        // format version; below 2 the contact block has its old layout
    MH_NODES = 1,          // vertex nodes
    MH_MID_NODES = 2,      // mid-side nodes (points curved edges refer to)
    MH_EDGES = 3,
    MH_FACES = 4,
    MH_SOLID_ELEMS = 5,    // tetrahedra
    MH_SHELL_ELEMS = 6,    // shell triangles
    MH_GROUP_NODES = 7,    // (label, node) group pairs
    MH_GROUP_EDGES = 8,    // (label, first edge, last edge) group ranges
    MH_GROUP_FACES = 9,    // (label, first face, last face) group ranges
    MH_MATERIAL_RANGES = 10,
    MH_LOADS_A = 11,       // words 11 + 12 + 13: load and boundary-condition records
    MH_LOADS_B = 12,
    MH_LOADS_C = 13,
    MH_MATERIALS = 14,
    MESH_HEADER_WORDS = 15
};

extern int32_t mesh_header[MESH_HEADER_WORDS]; // the header and counts block of the model file

extern int32_t n_vertex_nodes; // vertex nodes: entities 0 .. n_vertex_nodes - 1
extern int32_t n_edges;        // edges: edge e is entity n_vertex_nodes + e
extern int32_t n_faces;        // faces: face f is numbered n_entities + f in element slots
extern int32_t n_elems;        // mesh elements, solids first, then shells
extern int32_t n_entities;     // point entities: n_vertex_nodes + n_edges

// The three topology tables wait in the work file after the read: a step that reads them
// holds a TopologyArraysGuard (sparse/topology_storage.h) for that time.
extern int32_t (*edge_nodes)[2];    // per edge its first and second end node, in file order
extern int32_t (*face_nodes)[4];    // per face its three corner nodes (fourth unused)
extern int32_t (*face_edges)[4];    // per face its edges 0-1, 0-2, 1-2 of its corners (fourth unused)
extern int32_t* edge_face_start;    // per edge the end of its range in edge_faces (ranges back to back)
extern int32_t* edge_faces;         // faces of each edge, a face once per time it names the edge
extern Vec3f* node_xyz;             // per point entity its point: vertex nodes, then edge mid-points

extern elem_t* elems;               // the packed mesh element records, solids then shells
extern int64_t elems_bytes;         // used bytes of elems
extern elem_t* contact_elems;       // the packed contact-pair records of the contact library
extern int64_t contact_elems_bytes; // used bytes of contact_elems

extern std::vector<int32_t> node_file_ids;  // host ids of all nodes (vertex and mid-side), file order
extern std::vector<int32_t> edge_file_ids;  // host ids of the edges
extern std::vector<int32_t> face_file_ids;  // host ids of the faces
extern std::vector<int32_t> solid_file_ids; // host ids of the solid elements
extern std::vector<int32_t> shell_file_ids; // host ids of the shell elements

extern Vec3f model_extent; // bounding-box extents of the vertex nodes along x, y and z

// Frees the tables and arrays above and forgets the counts, header and ids: the model of a
// process that has read none (control/run_state.h resets the rest of a run).
void ResetModel();

// The point of a point entity in double, the working format of the geometry.
inline Vec3d PointOf(int32_t entity) { return Widen(node_xyz[entity]); }
