#pragma once

// A small mesh of points, quadratic edges and faces placed straight into the model globals
// (node_xyz, edge_nodes, face_nodes, face_edges and the counts), for the geometry of the
// contact library without a model file. The globals are restored on destruction.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "elements/vectors.h"

class HandMesh {
public:
    HandMesh();
    ~HandMesh();
    HandMesh(const HandMesh&) = delete;
    HandMesh& operator=(const HandMesh&) = delete;

    int32_t node(Vec3d p);
    // The edge a-b (made once per node pair); its mid-node sits at the midpoint moved by bulge.
    int32_t edge(int32_t a, int32_t b, Vec3d bulge = {0.0, 0.0, 0.0});
    // The face with corners c0, c1, c2 and the edges c0-c1, c0-c2, c1-c2 (made as needed).
    int32_t face(int32_t c0, int32_t c1, int32_t c2);
    // Moves the mid-node of an existing edge by bulge from the midpoint.
    void bend(int32_t edge, Vec3d bulge);

    // Writes the mesh into the globals; call again after changes.
    void publish();

    int32_t nodeCount() const { return static_cast<int32_t>(_points.size()); }
    // Entity number of an edge's mid-node once published.
    int32_t edgeEntity(int32_t e) const { return nodeCount() + e; }
    Vec3d point(int32_t entity) const;
    // The face's six entities: corners, then the mid-nodes of edges 01, 02, 12.
    std::array<int32_t, 6> faceEntities(int32_t f) const;

private:
    std::vector<Vec3d> _points;
    std::vector<std::array<int32_t, 2>> _edges;
    std::vector<Vec3d> _bulges;
    std::vector<std::array<int32_t, 3>> _faceCorners;
    std::vector<std::array<int32_t, 3>> _faceEdges;

    std::unique_ptr<Vec3f[]> _xyz;
    std::unique_ptr<int32_t[][2]> _edgeNodes;
    std::unique_ptr<int32_t[][4]> _faceNodes;
    std::unique_ptr<int32_t[][4]> _faceEdgeTable;

    struct Saved {
        int32_t nv, ne, nf, nent;
        Vec3f* xyz;
        int32_t (*edgeNodes)[2];
        int32_t (*faceNodes)[4];
        int32_t (*faceEdges)[4];
    } _saved;
};
