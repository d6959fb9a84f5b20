#include "contact/constraint_dof_nodes.h"

#include <algorithm>

#include "control/globals.h"
#include "control/model/model.h"
#include "control/model/model_queries.h"
#include "elements/block_scatter.h"
#include "sparse/globals.h"
#include "sparse/level/entity_dofs.h"

namespace {

// The numbering of the refined level is in memory.
bool LevelNumbersEdges() { return model_type == MT_MIXED && p_cycle > 0 && entity_dofs.edge_dofs; }

// The edge whose quadratic mode is the level dof, -1 for none: through the level's reverse
// map when it is in memory, else by a search.
int32_t QuadraticModeEdge(int32_t dofNode)
{
    const int32_t i = dofNode - DofNodeCount(false);
    if (hierarchic_dofs.dof_entity && i >= 0 && i < hierarchic_dofs.dof_entity_count) {
        const int32_t edge = hierarchic_dofs.dof_entity[i];
        return edge >= 0 && edge < n_edges && EdgeLevelDof(edge, 0) == dofNode ? edge : -1;
    }
    for (int32_t e = 0; e < n_edges; ++e)
        if (EdgeLevelDof(e, 0) == dofNode)
            return e;
    return -1;
}

} // namespace

int32_t ConstraintDofNode(int32_t entity, bool rotational)
{
    const int32_t edge = entity - n_vertex_nodes;
    if (LevelNumbersEdges() && edge >= 0 && edge < n_edges)
        return rotational ? -1 : EdgeLevelDof(edge, 0);
    return EntityToDofNode(entity, rotational);
}

dof_node_owner_t ConstraintDofOwner(int32_t dofNode)
{
    if (!LevelNumbersEdges() || dofNode < DofNodeCount(false))
        return DofNodeToEntity(dofNode);
    const int32_t edge = QuadraticModeEdge(dofNode);
    return {edge >= 0 ? n_vertex_nodes + edge : -1, false};
}

int32_t ConstraintDofCount(bool allDofs)
{
    if (allDofs && LevelNumbersEdges())
        return std::max(DofNodeCount(true), n_unknown_nodes);
    return DofNodeCount(allDofs);
}
