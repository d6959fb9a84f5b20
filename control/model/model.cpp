/*
 * Defines the single global copy of the mesh counts, topology tables, element records and host
 * ids, all empty at start: null pointers, zero counts, empty lists. ResetModel releases the
 * storage and clears the numbers that describe it.
 */
#include "control/model/model.h"

#include "control/base/allocation.h"

int32_t mesh_header[MESH_HEADER_WORDS] = {};

int32_t n_vertex_nodes = 0;
int32_t n_edges = 0;
int32_t n_faces = 0;
int32_t n_elems = 0;
int32_t n_entities = 0;

int32_t (*edge_nodes)[2] = nullptr;
int32_t (*face_nodes)[4] = nullptr;
int32_t (*face_edges)[4] = nullptr;
int32_t* edge_face_start = nullptr;
int32_t* edge_faces = nullptr;
Vec3f* node_xyz = nullptr;

elem_t* elems = nullptr;
int64_t elems_bytes = 0;
elem_t* contact_elems = nullptr;
int64_t contact_elems_bytes = 0;

std::vector<int32_t> node_file_ids;
std::vector<int32_t> edge_file_ids;
std::vector<int32_t> face_file_ids;
std::vector<int32_t> solid_file_ids;
std::vector<int32_t> shell_file_ids;

Vec3f model_extent = {0.0f, 0.0f, 0.0f};

void ResetModel()
{
    for (int32_t& w : mesh_header)
        w = 0;
    n_vertex_nodes = n_edges = n_faces = n_elems = n_entities = 0;
    FreeArray(edge_nodes);
    FreeArray(face_nodes);
    FreeArray(face_edges);
    FreeArray(edge_face_start);
    FreeArray(edge_faces);
    FreeArray(node_xyz);
    FreeArray(elems);
    FreeArray(contact_elems);
    // These sizes measure the two record buffers just freed, so they must not outlive them.
    elems_bytes = contact_elems_bytes = 0;
    // clear() drops the ids but keeps each vector's capacity.
    for (std::vector<int32_t>* ids : {&node_file_ids, &edge_file_ids, &face_file_ids, &solid_file_ids, &shell_file_ids})
        ids->clear();
    model_extent = Vec3f{0.0f, 0.0f, 0.0f};
}
