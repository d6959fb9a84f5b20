#pragma once

// Fixes on curved edges. An edge whose mid-side node lies off its chord and that is fixed in
// a cylindrical, spherical or normal-based system has other fixed directions at its middle
// than at its ends, so its fix couples the edge's p2 mode to its end vertices. Such edges are
// found once per run; at the first refined level their fixes are imposed by a transformation
// of the whole p2 system, K' = C^T K C + s M^T M and f' = C^T (f - K x0) + s M^T x0 with
// C = I - M mapping any vector onto one that satisfies the homogeneous fixes and x0 the
// prescribed values. Later levels fix what couples to those edges (MarkCurvedFixDofs).

#include <cstdint>
#include <map>
#include <vector>

#include "control/base/work_file.h"
#include "elements/vectors.h"

// One per edge; also its image in the work file.
struct curved_fix_t {
    uint8_t curved = 0;
    uint8_t padding[7] = {};
    double projector[6] = {}; // the edge's fixed-direction projector, SymMat3d order
};
static_assert(sizeof(curved_fix_t) == 56, "curved_fix_t is 56 bytes in the work file");

// The list of the run, parked in the work file between the calls that read it.
using CurvedFixList = WorkFileArray<curved_fix_t>;

extern CurvedFixList curved_fixes;  // in memory only during the calls that need it
extern int32_t curved_fix_count;     // curved edges; -1 until they are looked for

// Entity is an edge whose record in the list is curved.
bool IsCurvedFixEdge(int32_t entity, const CurvedFixList& list);

// M = I - C: row dof -> column dof -> block, both ordered by number.
class CurvedFixMatrix : public std::map<int32_t, std::map<int32_t, Mat3d>> {
public:
    // y = M^T x over n dof nodes.
    void multiplyTransposed(Vec3d* y, const Vec3d* x, int32_t n) const;
};

// How the free motion of an end vertex enters the fixed directions of a curved edge's p2
// mode: the block M_ev = Q_e (I - Q_v) / (2 edge_mode_mid) of M, with Q_e and Q_v the
// projectors onto the fixed translations of the edge (at its mid-node) and of the vertex.
Mat3d CurvedEdgeCoupling(const Mat3d& edge_projector, const SymMat3d& vertex_projector);

// One row of x = C y + x0, the fixes of the vertex system and of the curved edges' p2 modes
// as the first refined level imposed them: the block on the dof itself (its free
// directions), for the p2 mode of a curved edge the blocks -M_ev on the edge's two end
// vertices, and the prescribed translation in global axes. The p4 cycle takes the changes of
// the lower levels' blocks through the same rows.
struct fix_row_t {
    Mat3d own;
    Mat3d ends[2]; // at edge_nodes[edge][0] and [1]; zero for a vertex
    Vec3d x0;
};
// Of a vertex: the identity and no value when nothing holds it.
fix_row_t VertexFixRow(int32_t vertex);
// Of the p2 mode of a curved edge (one IsCurvedFixEdge names).
fix_row_t CurvedEdgeFixRow(int32_t edge);

struct curved_coupling_t {
    int32_t edge_dof;
    int32_t vertex_dof;
    Mat3d block; // CurvedEdgeCoupling of the pair
};
// The couplings of the curved edges when the level transforms them (the first refined
// level), else none; reads the list back and releases it. Needs the node fixes, node_xyz,
// edge_nodes and the dof table.
std::vector<curved_coupling_t> CurvedFixCouplings();

// The fixes of a refined level that the vertex fixes of the first level leave: the curved
// edges looked for (first call) or read back, the fixes of the hierarchic blocks, and at the
// first refined level the curved-fix transformation. Needs the node fixes, the level's blocks
// and the dof table in memory.
void ProcessCurvedDirichlet();
// The fixes of the dofs of a p-cycle's level applied to its newly assembled blocks, with the
// model arrays, topology and dof table they read brought into memory for the call.
void ApplyLevelFixes();

// The dofs in the rows of curved edges in k22_edge_levels and k22_edge_faces become fixed in
// x, y and z with zero value; for MarkCurvedFixDofs, which has read the list back. Releases
// the list.
void FixCurvedEdgeCouplings();
