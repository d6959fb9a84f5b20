/*
 * Ends the run at the first result value that does not fit a float. Displacements are tested
 * before stresses, and in both the 6-dof array comes second. Arrays ordered by class position are
 * mapped back to an entity, so that the message can name a node or an edge.
 */
#include "control/finite_results.h"

#include <algorithm>

#include "control/base/fatal_error.h"
#include "control/base/finite_values.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "elements/stress/nodal_results.h"

namespace {

[[noreturn]] void ReportEntity(const char* what, int32_t entity)
{
    // Edges are numbered behind the vertex nodes: with 100 vertex nodes, entity 103 is reported as
    // edge 3.
    if (entity < n_vertex_nodes)
        FatalError(FATAL_INTERNAL, "The %s of node %d is not a finite number", what, entity);
    FatalError(FATAL_INTERNAL, "The %s of edge %d is not a finite number", what, entity - n_vertex_nodes);
}

} // namespace

void RequireFiniteResults(const NodalResults& r)
{
    // The smaller size keeps k inside both the array and the 3-dof class.
    const size_t n3 = std::min(r.displacements.size(), static_cast<size_t>(num3Dnodes + num3Dedges));
    for (size_t k = 0; k < n3; ++k)
        if (!AllFitFloat(&r.displacements[k].x, 3))
            ReportEntity("displacement", EntityOfClassIndex(static_cast<int32_t>(k), false));
    for (size_t k = 0; k < r.displacements6.size(); ++k)
        if (!AllFitFloat(&r.displacements6[k].tx, 6))
            ReportEntity("displacement", EntityOfClassIndex(static_cast<int32_t>(k), true));
    // These stresses are indexed by entity, so no mapping is needed.
    for (size_t e = 0; e < r.stresses.size(); ++e)
        if (!AllFitFloat(&r.stresses[e].xx, 6))
            ReportEntity("stress", static_cast<int32_t>(e));
    for (size_t k = 0; k < r.stresses6.size(); ++k)
        if (!AllFitFloat(&r.stresses6[k].xx, 6))
            ReportEntity("stress", EntityOfClassIndex(static_cast<int32_t>(k), true));
}
