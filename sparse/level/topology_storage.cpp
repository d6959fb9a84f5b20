/*
 * Keeps the model's three topology tables in the work file and brings them back on request. A
 * place is remembered for each table, and the row counts of the model give the sizes, so these
 * must not change between storing and loading. The guard records which tables its own loads
 * allocated and releases just those.
 */
#include "sparse/level/topology_storage.h"

#include "control/base/allocation.h"
#include "control/base/parked_block.h"
#include "control/model/model.h"

namespace {

struct topology_places_t {
    parked_block_t edge_nodes, face_nodes, face_edges;
};
topology_places_t places;

template <typename Row>
void StoreTable(const Row* table, int32_t rows, parked_block_t& place)
{
    if (!table)
        return;
    // Clearing the place first makes the store append, so an earlier copy of the table is not
    // overwritten.
    place = parked_block_t();
    ParkBlock(place, {{table, BytesOf<Row>(rows)}});
}

template <typename Row>
bool LoadTable(Row*& table, int32_t rows, const parked_block_t& place, const char* name)
{
    if (place.offset < 0)
        return false;
    // Noted before the allocation, which would hide whether the table was absent. A table already
    // in memory is still refilled from the file, but the result is false so that its owner keeps
    // it.
    const bool allocate = !table;
    AllocIfAbsent(table, rows);
    RestoreBlock(place, name, {{table, BytesOf<Row>(rows)}});
    return allocate;
}

} // namespace

void StoreEdgeNodes() { StoreTable(edge_nodes, n_edges, places.edge_nodes); }
void StoreFaceNodes() { StoreTable(face_nodes, n_faces, places.face_nodes); }
void StoreFaceEdges() { StoreTable(face_edges, n_faces, places.face_edges); }
// All stores come before the frees, as a table that is already gone would be skipped.
void ParkTopologyArrays()
{
    StoreEdgeNodes();
    StoreFaceNodes();
    StoreFaceEdges();
    FreeArray(edge_nodes);
    FreeArray(face_nodes);
    FreeArray(face_edges);
}

void ForgetTopologyArrays() { places = topology_places_t(); }

bool LoadEdgeNodes() { return LoadTable(edge_nodes, n_edges, places.edge_nodes, "edge-node table"); }
bool LoadFaceNodes() { return LoadTable(face_nodes, n_faces, places.face_nodes, "face-node table"); }
bool LoadFaceEdges() { return LoadTable(face_edges, n_faces, places.face_edges, "face-edge table"); }

// Bits are only added, so several loads on one guard accumulate. Loading a table twice keeps its
// bit, although the second load reports no allocation.
void TopologyArraysGuard::load(uint8_t mask)
{
    if ((mask & TOPOLOGY_EDGE_NODES) && LoadEdgeNodes())
        _allocated |= TOPOLOGY_EDGE_NODES;
    if ((mask & TOPOLOGY_FACE_NODES) && LoadFaceNodes())
        _allocated |= TOPOLOGY_FACE_NODES;
    if ((mask & TOPOLOGY_FACE_EDGES) && LoadFaceEdges())
        _allocated |= TOPOLOGY_FACE_EDGES;
}

void TopologyArraysGuard::release()
{
    if (_allocated & TOPOLOGY_EDGE_NODES)
        FreeArray(edge_nodes);
    if (_allocated & TOPOLOGY_FACE_NODES)
        FreeArray(face_nodes);
    if (_allocated & TOPOLOGY_FACE_EDGES)
        FreeArray(face_edges);
    // Cleared so that the destructor frees nothing again after an explicit release, and the guard
    // can load anew.
    _allocated = 0;
}
