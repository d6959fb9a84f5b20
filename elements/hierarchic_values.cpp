/*
 * Turns one entity's nodal value into its hierarchic coefficient, choosing by index range:
 * vertices first, then edges.
 */
#include "elements/hierarchic_values.h"

#include "control/model/model.h"
#include "elements/entity_geometry.h"

Vec3d* ToHierarchicVec3d(Vec3d* r, const Vec3d* values, int32_t entity)
{
    if (entity < n_vertex_nodes) {
        *r = values[entity];
        return r;
    }
    // End values are read raw because a vertex value is its own coefficient.
    const int32_t* ends = edge_nodes[entity - n_vertex_nodes];
    const Vec3d& m = values[entity];
    const Vec3d& p = values[ends[0]];
    const Vec3d& q = values[ends[1]];
    *r = EdgeCoefficient(p, q, m);
    return r;
}
