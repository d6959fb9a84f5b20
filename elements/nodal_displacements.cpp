/*
 * Turns the solution vectors into displacements at the vertex nodes and edge midpoints. Vertices
 * are copied first, into one of two arrays chosen by whether the entity has six dofs; the edge
 * loop reads those vertex results and must follow. Both output arrays are indexed by the class
 * position without a bounds check, so the caller has to size them beforehand.
 */
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "elements/block_scatter.h"
#include "elements/integrator/hierarchic_modes.h"
#include "elements/integrator/shape_functions.h"
#include "elements/stress/nodal_results.h"

int64_t stress_store_pos = -1;

namespace {

// The quartic edge mode at its edge's midpoint; the cubic mode vanishes there.
const double QUARTIC_MODE_MID =
    QuarticEdgeMode(QuadraticEdgeMode(0.5, Vec3d{}, 0.5, Vec3d{}), 0.5, Vec3d{}, 0.5, Vec3d{}).value;

// A dof node outside 0 to n_solution - 1 counts as zero, so a mode without a solution entry adds
// nothing.
Vec3d SolutionAt(const Vec3d* solution, int32_t n_solution, int32_t dof_node)
{
    return dof_node >= 0 && dof_node < n_solution ? solution[dof_node] : Vec3d{0.0, 0.0, 0.0};
}

} // namespace

int32_t QuadraticEdgeDof(int32_t edge_entity)
{
    // Takes the first hierarchic edge level when there is one, and otherwise the dof node of the
    // edge entity itself.
    return hierarchic_dofs.edge_levels > 0 ? GetEdgeDof(0, edge_entity) : EntityToDofNode(edge_entity, false);
}

void ExpandNodalDisplacements(std::vector<Vec3d>& displacements, std::vector<Vec6d>& displacements6,
                              const Vec3d* solution, int32_t n_solution)
{
#pragma omp parallel for
    for (int32_t i = 0; i < n_vertex_nodes; ++i) {
        const dof_class_t c = EntityDofClass(i);
        const Vec3d t = SolutionAt(solution, n_solution, EntityToDofNode(i, false));
        if (c.six_dof) {
            const Vec3d r = SolutionAt(solution, n_solution, EntityToDofNode(i, true));
            displacements6[c.position] = Vec6d{t.x, t.y, t.z, r.x, r.y, r.z};
        } else {
            displacements[c.position] = t;
        }
    }
#pragma omp parallel for
    for (int32_t e = 0; e < n_edges; ++e) {
        // The vertex loop ends with a barrier, so the end values read below are complete before
        // the first edge starts.
        const int32_t entity = n_vertex_nodes + e;
        const dof_class_t c = EntityDofClass(entity);
        const dof_class_t a = EntityDofClass(edge_nodes[e][0]);
        const dof_class_t b = EntityDofClass(edge_nodes[e][1]);
        if (c.six_dof) {
            // No solution entry is read here: the midpoint is the plain mean of both ends, which
            // must themselves be six-dof nodes because their positions index displacements6.
            const Vec6d& va = displacements6[a.position];
            const Vec6d& vb = displacements6[b.position];
            displacements6[c.position] = Vec6d{0.5 * (va.tx + vb.tx), 0.5 * (va.ty + vb.ty), 0.5 * (va.tz + vb.tz),
                                               0.5 * (va.rx + vb.rx), 0.5 * (va.ry + vb.ry), 0.5 * (va.rz + vb.rz)};
        } else {
            // An end of a 3-dof edge may be a 6-dof node of a mixed model: take its translation.
            auto translation = [&](const dof_class_t& d) {
                if (!d.six_dof)
                    return displacements[d.position];
                const Vec6d& v = displacements6[d.position];
                return Vec3d{v.tx, v.ty, v.tz};
            };
            const Vec3d ua = translation(a), ub = translation(b);
            // The finite-element value at the midpoint: the quadratic and the quartic mode.
            const Vec3d q2 = SolutionAt(solution, n_solution, QuadraticEdgeDof(entity));
            const Vec3d q4 = SolutionAt(solution, n_solution, GetEdgeDof(2, entity));
            // With end values 1 and 3, a quadratic coefficient of 2 and a quartic one of 0, the
            // result is 2 - 0.6124 * 2 = 0.775.
            displacements[c.position] =
                Vec3d{0.5 * (ua.x + ub.x) + edge_mode_mid * q2.x + QUARTIC_MODE_MID * q4.x,
                      0.5 * (ua.y + ub.y) + edge_mode_mid * q2.y + QUARTIC_MODE_MID * q4.y,
                      0.5 * (ua.z + ub.z) + edge_mode_mid * q2.z + QUARTIC_MODE_MID * q4.z};
        }
    }
}
