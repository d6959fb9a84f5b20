/*
 * Derives field lengths from the current dof numbering and solver level.
 */
#include "control/model/model_queries.h"

#include <algorithm>

#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "sparse/globals.h"

int32_t DofNodeCount(bool all)
{
    if (!all)
        return k11.n;
    // With no entity list, each point entity counts as one dof node.
    return dof_node_entities.empty() ? n_entities : static_cast<int32_t>(dof_node_entities.size());
}

int32_t LevelFieldLength()
{
    return std::max(DofNodeCount(true), model_type == MT_MIXED && p_cycle > 0 ? n_unknown_nodes : 0);
}
