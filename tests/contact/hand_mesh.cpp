/*
 * Collects nodes, edges and triangular faces in vectors, then lays them out as the flat arrays the
 * model globals point to. Building calls change only the vectors, so the globals see nothing until
 * publish() runs. The arrays belong to the object, and the globals borrow them until the
 * destructor puts the earlier values back.
 */
#include "tests/contact/hand_mesh.h"

#include "control/model/model.h"

// Saves the pointers and counts, not the data behind them. Objects that overlap in time must
// therefore be destroyed in reverse order of creation.
HandMesh::HandMesh()
    : _saved{n_vertex_nodes, n_edges, n_faces, n_entities, node_xyz, edge_nodes, face_nodes, face_edges}
{
}

HandMesh::~HandMesh()
{
    n_vertex_nodes = _saved.nv;
    n_edges = _saved.ne;
    n_faces = _saved.nf;
    n_entities = _saved.nent;
    node_xyz = _saved.xyz;
    edge_nodes = _saved.edgeNodes;
    face_nodes = _saved.faceNodes;
    face_edges = _saved.faceEdges;
}

int32_t HandMesh::node(Vec3d p)
{
    _points.push_back(p);
    return nodeCount() - 1;
}

// Searches linearly for the pair in either direction. When the edge already exists its index is
// returned and the bulge argument is ignored; bend() is what changes it.
int32_t HandMesh::edge(int32_t a, int32_t b, Vec3d bulge)
{
    for (size_t e = 0; e < _edges.size(); ++e)
        if ((_edges[e][0] == a && _edges[e][1] == b) || (_edges[e][0] == b && _edges[e][1] == a))
            return static_cast<int32_t>(e);
    _edges.push_back({a, b});
    _bulges.push_back(bulge);
    return static_cast<int32_t>(_edges.size()) - 1;
}

int32_t HandMesh::face(int32_t c0, int32_t c1, int32_t c2)
{
    _faceCorners.push_back({c0, c1, c2});
    _faceEdges.push_back({edge(c0, c1), edge(c0, c2), edge(c1, c2)});
    return static_cast<int32_t>(_faceCorners.size()) - 1;
}

void HandMesh::bend(int32_t e, Vec3d bulge) { _bulges[static_cast<size_t>(e)] = bulge; }

// Entities below nodeCount() are nodes, the rest edge mid-nodes. With ends (0,0,0) and (2,0,0) and
// bulge (0,1,0) the mid-node is (1,1,0).
Vec3d HandMesh::point(int32_t entity) const
{
    if (entity < nodeCount())
        return _points[static_cast<size_t>(entity)];
    const size_t e = static_cast<size_t>(entity - nodeCount());
    const Vec3d& a = _points[static_cast<size_t>(_edges[e][0])];
    const Vec3d& b = _points[static_cast<size_t>(_edges[e][1])];
    const Vec3d& d = _bulges[e];
    return Vec3d{(a.x + b.x) / 2 + d.x, (a.y + b.y) / 2 + d.y, (a.z + b.z) / 2 + d.z};
}

std::array<int32_t, 6> HandMesh::faceEntities(int32_t f) const
{
    const auto& c = _faceCorners[static_cast<size_t>(f)];
    const auto& e = _faceEdges[static_cast<size_t>(f)];
    // Edge entities start at nodeCount(), so adding a node later shifts these numbers.
    return {c[0], c[1], c[2], edgeEntity(e[0]), edgeEntity(e[1]), edgeEntity(e[2])};
}

void HandMesh::publish()
{
    const int32_t nv = nodeCount();
    const int32_t ne = static_cast<int32_t>(_edges.size());
    const int32_t nf = static_cast<int32_t>(_faceCorners.size());
    // The reset frees the array of an earlier publish(), to which node_xyz still points until it
    // is reassigned below.
    _xyz.reset(new Vec3f[static_cast<size_t>(nv + ne)]);
    for (int32_t i = 0; i < nv + ne; ++i) {
        const Vec3d p = point(i);
        _xyz[i] = Vec3f{static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
    }
    _edgeNodes.reset(new int32_t[static_cast<size_t>(ne > 0 ? ne : 1)][2]);
    for (int32_t e = 0; e < ne; ++e) {
        _edgeNodes[e][0] = _edges[e][0];
        _edgeNodes[e][1] = _edges[e][1];
    }
    _faceNodes.reset(new int32_t[static_cast<size_t>(nf > 0 ? nf : 1)][4]);
    _faceEdgeTable.reset(new int32_t[static_cast<size_t>(nf > 0 ? nf : 1)][4]);
    for (int32_t f = 0; f < nf; ++f)
        for (int k = 0; k < 3; ++k) {
            _faceNodes[f][k] = _faceCorners[f][k];
            _faceEdgeTable[f][k] = _faceEdges[f][k];
            // Faces have three corners and three edges, so the fourth slot of both tables is -1.
            _faceNodes[f][3] = _faceEdgeTable[f][3] = -1;
        }
    n_vertex_nodes = nv;
    n_edges = ne;
    n_faces = nf;
    n_entities = nv + ne;
    node_xyz = _xyz.get();
    edge_nodes = _edgeNodes.get();
    face_nodes = _faceNodes.get();
    face_edges = _faceEdgeTable.get();
}
