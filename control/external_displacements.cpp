/*
 * Reads a displacement field from a binary file and either puts it in place of a level's solution
 * or subtracts it from that solution. The file lists values by mesh entity, vertex nodes first and
 * then edges, while the solution is ordered by dof node, so the import keeps entity order and the
 * apply step maps each entity through the current numbering. The distorted elements are brought
 * into line last.
 */
#include "control/external_displacements.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "control/base/allocation.h"
#include "control/base/binary_reader.h"
#include "control/base/fatal_error.h"
#include "control/level_solution.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "control/staging/level_staging.h"
#include "elements/entity_geometry.h"
#include "elements/stress/nodal_results.h"
#include "elements/stress/stress_recovery.h"
#include "sparse/globals.h"
#include "sparse/level/entity_dofs.h"
#include "sparse/level/topology_storage.h"

void ImportExternalDisplacements(const char* path, level_solution_t* out)
{
    TopologyArraysGuard topology(TOPOLOGY_EDGE_NODES);
    FILE* f = std::fopen(path, "rb");
    if (!f)
        FatalError(FATAL_INTERNAL, "Can't read external displacments. No file");
    int32_t count = 0;
    ReadInts(f, &count, 1);
    // The count is the only check against the mesh: 8 vertex nodes and 12 edges need exactly 20.
    if (count != n_vertex_nodes + n_edges)
        FatalError(FATAL_INTERNAL, "Can't read external displacements. Number of unknowns does not match the mesh");
    // The array passes to the caller, who releases it with std::free; it is null for a count of 0.
    out->n = count;
    out->values = count ? static_cast<Vec3d*>(Allocate(sizeof(Vec3d) * static_cast<size_t>(count), nullptr)) : nullptr;
    ReadVec3dArray(f, out->values, count);
    std::fclose(f);
    // Edge values are replaced in place. This is independent of the loop order, since the end
    // values come from the vertex part, which the loop never writes.
    for (int32_t e = 0; e < n_edges; ++e) {
        Vec3d& v = out->values[n_vertex_nodes + e];
        v = EdgeCoefficient(out->values[edge_nodes[e][0]], out->values[edge_nodes[e][1]], v);
    }
}

void ApplyExternalDisplacements(const char* path, bool subtract, level_solution_t* solution)
{
    level_solution_t external;
    ImportExternalDisplacements(path, &external);
    {
        // The edge modes stand where the numbering of the last level puts them.
        const Resident<entity_dofs_t> numbering(entity_dofs);
        // Dof nodes that no entity maps to end at zero here, but keep their value when
        // subtracting.
        if (!subtract)
            std::fill(solution->values, solution->values + solution->n, Vec3d{0.0, 0.0, 0.0});
        auto place = [&](int32_t dof_node, const Vec3d& f) {
            if (dof_node < 0 || dof_node >= solution->n)
                return;
            Vec3d& v = solution->values[dof_node];
            v = subtract ? v - f : f;
        };
        for (int32_t i = 0; i < n_vertex_nodes; ++i)
            place(EntityToDofNode(i, false), external.values[i]);
        // A shell edge has no dof node: its value is the mean of its ends.
        for (int32_t entity = n_vertex_nodes; entity < external.n; ++entity)
            if (!EntityDofClass(entity).six_dof)
                place(QuadraticEdgeDof(entity), external.values[entity]);
    }

    if (!subtract) {
        distorted_elements.clear();
    } else if (!distorted_elements.empty()) {
        // SubtractFromDistortedElements takes the values in entity order, so the imported array
        // must live until after this call.
        const Resident<const parked_model_arrays_t> model(level_staging.model_arrays);
        SubtractFromDistortedElements(external.values);
    }
    std::free(external.values);
}
