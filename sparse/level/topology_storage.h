#pragma once

// The topology tables of the model (edge_nodes, face_nodes, face_edges, control/model.h)
// parked in the work file once the model is read; users bring back the tables they need for
// the time they need them.

#include <cstdint>

// Each table when present is appended and its place remembered.
void StoreEdgeNodes();
void StoreFaceNodes();
void StoreFaceEdges();
// Stores the three tables and frees them: from the end of the model read they wait in the
// work file.
void ParkTopologyArrays();
// Forgets the places (a new work file starts empty).
void ForgetTopologyArrays();

// Reads the table back when it was stored, allocating it when absent; true when this call
// allocated it.
bool LoadEdgeNodes();
bool LoadFaceNodes();
bool LoadFaceEdges();

enum TopologyArray : uint8_t {
    TOPOLOGY_EDGE_NODES = 1,
    TOPOLOGY_FACE_NODES = 2,
    TOPOLOGY_FACE_EDGES = 4,
    TOPOLOGY_ALL = 7,
};

// Brings tables back for a scope and frees exactly those it allocated, so tables already
// in memory stay with their owner.
class TopologyArraysGuard {
public:
    TopologyArraysGuard() = default;
    explicit TopologyArraysGuard(uint8_t mask) { load(mask); }
    ~TopologyArraysGuard() { release(); }
    TopologyArraysGuard(const TopologyArraysGuard&) = delete;
    TopologyArraysGuard& operator=(const TopologyArraysGuard&) = delete;

    // Loads the tables of the mask's bits; remembers those it allocated.
    void load(uint8_t mask);
    void release();

private:
    uint8_t _allocated = 0;
};
