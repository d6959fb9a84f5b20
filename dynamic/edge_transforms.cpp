#include "dynamic/edge_transforms.h"

#include "control/base/fatal_error.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "elements/integrator/shape_functions.h"
#include "sparse/globals.h"
#include "sparse/level/entity_dofs.h"

namespace lib3 {

int32_t EdgeModeRow(int32_t e)
{
    // A mixed model's p2 level numbers a mode for every solid edge, shell-covered ones too,
    // apart from the dof nodes.
    if (model_type == MT_MIXED)
        return p_cycle > 0 ? EdgeLevelDof(e, 0) : -1;
    return EntityToDofNode(n_vertex_nodes + e, false);
}

namespace {

// f(edge dof node, first end, second end) for every edge with a dof node.
template <class F>
void ForEachEdgeDof(F f)
{
    if (n_edges > 0 && !edge_nodes)
        InternalError("The edge table is not in memory for the edge transform");
    for (int32_t e = 0; e < n_edges; ++e) {
        const int32_t d = EdgeModeRow(e);
        if (d >= 0)
            f(d, EntityToDofNode(edge_nodes[e][0], false), EntityToDofNode(edge_nodes[e][1], false));
    }
}

template <class V, class S>
void Transpose(V* v, S half, S mid)
{
    ForEachEdgeDof([&](int32_t d, int32_t a, int32_t b) {
        const V h{v[d].x * half, v[d].y * half, v[d].z * half};
        v[a] = V{v[a].x + h.x, v[a].y + h.y, v[a].z + h.z};
        v[b] = V{v[b].x + h.x, v[b].y + h.y, v[b].z + h.z};
        v[d] = V{v[d].x * mid, v[d].y * mid, v[d].z * mid};
    });
}

} // namespace

void HierarchicToNodalEdges(Vec3d* v)
{
    ForEachEdgeDof([&](int32_t d, int32_t a, int32_t b) {
        v[d] = Vec3d{edge_mode_mid * v[d].x + (v[a].x + v[b].x) / 2, edge_mode_mid * v[d].y + (v[a].y + v[b].y) / 2,
                     edge_mode_mid * v[d].z + (v[a].z + v[b].z) / 2};
    });
}

void NodalToHierarchicEdges(Vec3d* v) { Transpose(v, 0.5, edge_mode_mid); }

void NodalToHierarchicEdgesF(Vec3f* v) { Transpose(v, 0.5f, static_cast<float>(edge_mode_mid)); }

} // namespace lib3
