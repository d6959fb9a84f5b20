/*
 * Recovers the stresses on both surfaces of shell triangles and turns them into nodal values.
 * ComputeShellStressResults prepares a result record, CalculateShellStress fills it, and the
 * record is then stored, folded into the observables and released. Within the calculation the
 * elements are evaluated in parallel into slots of their own, after which a serial pass sums and
 * averages them. The four state records of each element go to the shared shell_stress_states,
 * which must have been sized before the first element is evaluated.
 */
#include <omp.h>

#include <algorithm>
#include <cmath>

#include "control/base/clocks.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/base/solver_log.h"
#include "control/globals.h"
#include "control/model/label_table.h"
#include "control/model/model.h"
#include "control/model/shell_thickness.h"
#include "elements/block_ops.h"
#include "elements/element_loop.h"
#include "elements/integrator/element_integrator.h"
#include "elements/observable_table.h"
#include "elements/shell/shell_stress_recovery.h"
#include "elements/stress/stress_recovery.h"
#include "sparse/globals.h"
#include "sparse/level/topology_storage.h"

namespace {

// What one shell leaves for the nodal sums: its two surfaces at its vertices.
struct shell_surfaces_t {
    // Entries 1 to 3, the vertices, feed the nodal sums; the centroid and edge midpoints are
    // computed but not summed.
    SymMat3d surface1[SHELL_STRESS_POINTS];
    SymMat3d surface2[SHELL_STRESS_POINTS];
};

// Solids are numbered ahead of shells: with 10 solids, element 12 is shell 2.
int32_t ShellIndex(int32_t element) { return element - mesh_header[MH_SOLID_ELEMS]; }

SymMat3f MeanOf(const SymMat3f& a, const SymMat3f& b)
{
    return SymMat3f{0.5f * (a.xx + b.xx), 0.5f * (a.yy + b.yy), 0.5f * (a.zz + b.zz),
                    0.5f * (a.xy + b.xy), 0.5f * (a.xz + b.xz), 0.5f * (a.yz + b.yz)};
}

// Divides in double and rounds to single once, at the end. The weight must not be zero; the caller
// skips such nodes.
SymMat3f Divided(const SymMat3d& s, double w)
{
    const SymMat3d mean{s.xx / w, s.yy / w, s.zz / w, s.xy / w, s.xz / w, s.yz / w};
    SymMat3f r;
    r.assign(&mean);
    return r;
}

void EvaluateShell(const counted_element_t& c, const Vec6d* solution, int32_t n_solution,
                   ElementIntegrator& integrator, shell_surfaces_t& surfaces)
{
    elem_t* e = c.element;
    if (e->type != ET_SHELL_TRIANGLE)
        InternalError("Element %d of a shell model is not a shell", c.index + 1);
    Vec6d u[3];
    for (int32_t v = 0; v < 3; ++v) {
        const int32_t node = e->slots[v];
        // A vertex with no entry in the solution counts as not moving.
        u[v] = node >= 0 && node < n_solution ? solution[node] : Vec6d{};
    }
    ShellSurfaceStresses(c, u, integrator, surfaces.surface1, surfaces.surface2);
}

} // namespace

// Works on the element just set up in the integrator, so concurrent calls need an integrator each.
// Different elements write different state records, which is why no lock is taken.
void ShellSurfaceStresses(const counted_element_t& c, const Vec6d* u, ElementIntegrator& integrator,
                          SymMat3d* surface1, SymMat3d* surface2)
{
    elem_t* e = c.element;
    integrator.setupElement(e, c.index + 1, 1, 3);
    const double thickness = ShellThicknessOf(e, c.index + 1);
    // Shell i owns records 4i to 4i + 3, so shell 5 owns 20 to 23, and the array must hold at
    // least 24.
    const size_t first = static_cast<size_t>(ShellIndex(c.index)) * 4;
    if (first + 4 > shell_stress_states.items.size())
        InternalError("No stored state for shell element %d", c.index + 1);
    // The thermal records share the index of the stress records, so both arrays must be laid out
    // alike. An empty array means that no thermal state is kept.
    SymMat3f* thermal_state = thermal_stress_states.items.empty() ? nullptr : &thermal_stress_states.items[first];
    shell_stress_input_t input;
    input.displacements = u;
    input.thickness = thickness;
    input.thermal = thermal;
    input.temp_gradient = tempGrad;
    integrator.shellStress(surface1, surface2, input, &shell_stress_states.items[first], thermal_state);
}

// Everything assigned here also starts at zero, so an element that is never evaluated leaves zero
// records.
void SizeShellStressResults(NodalResults& r)
{
    const size_t n = static_cast<size_t>(n_entities);
    r.displacements6.assign(n, Vec6d{});
    r.stresses.assign(n, SymMat3f{});
    r.stresses6.assign(n, SymMat3f{});
    r.node_weights.assign(n, 0.0f);
    shell_stress_states.items.assign(static_cast<size_t>(n_elems) * 4, SymMat3f{});
    // NaN marks a temperature gradient that was not given; a gradient of 0 still counts as given.
    if (lgdeform && (thermal || !std::isnan(tempGrad)))
        thermal_stress_states.items.assign(static_cast<size_t>(n_elems) * 4, SymMat3f{});
}

// Entities are numbered with the vertices first and edge e at n_vertex_nodes + e. Vertices must be
// copied before the edge loop reads them, and those beyond the end of the solution stay zero.
void ExpandShellDisplacements(std::vector<Vec6d>& displacements6, const Vec6d* solution, int32_t n_solution)
{
    displacements6.assign(static_cast<size_t>(n_entities), Vec6d{});
    for (int32_t i = 0; i < n_vertex_nodes && i < n_solution; ++i)
        displacements6[i] = solution[i];
    for (int32_t e = 0; e < n_edges; ++e) {
        const Vec6d& a = displacements6[edge_nodes[e][0]];
        const Vec6d& b = displacements6[edge_nodes[e][1]];
        displacements6[n_vertex_nodes + e] = Vec6d{0.5 * (a.tx + b.tx), 0.5 * (a.ty + b.ty), 0.5 * (a.tz + b.tz),
                                                   0.5 * (a.rx + b.rx), 0.5 * (a.ry + b.ry), 0.5 * (a.rz + b.rz)};
    }
}

// Needs the stresses and node weights already sized per entity, since they are only overwritten
// here; displacements6 is resized on the way.
void CalculateShellStress(NodalResults& r, const Vec6d* solution, int32_t n_solution)
{
    Message("Calculating stress: ");
    const double cpu0 = GetTime(1), wall0 = GetTime(0);
    int32_t points = 0;
    const std::vector<counted_element_t> list = CountedElements(&points);
    // Done before the threads start, because each of them looks up thicknesses.
    shell_thickness.makeResident();

    // A setting of 0 still gives one thread, and so one integrator.
    const int32_t threads = std::max<int32_t>(omp, 1);
    // One slot per list position lets the threads write without sharing.
    std::vector<shell_surfaces_t> surfaces(list.size());
    std::vector<ElementIntegrator> integrators(static_cast<size_t>(threads),
                                               ElementIntegrator(ET_SHELL_TRIANGLE, 0, 1, 3, 3));
    RunElementLoop(
        static_cast<int32_t>(list.size()), threads,
        [&](int32_t j, int32_t thread) {
            EvaluateShell(list[j], solution, n_solution, integrators[thread], surfaces[j]);
        },
        [&list](int32_t j) { return list[j].index + 1; });

    // The nodal sums in element order, so that every thread count adds alike.
    std::vector<SymMat3d> sum1(static_cast<size_t>(n_vertex_nodes), SymMat3d{});
    std::vector<SymMat3d> sum2 = sum1;
    std::vector<double> weights(static_cast<size_t>(n_vertex_nodes), 0.0);
    for (size_t j = 0; j < list.size(); ++j)
        for (int32_t v = 0; v < 3; ++v) {
            const int32_t node = list[j].element->slots[v];
            // Index 1 + v skips the centroid at 0. Every element counts with weight 1 whatever its
            // size, so values of 10, 20 and 30 meeting at a node give 60 / 3 = 20.
            AddAssignSymMat3d(&sum1[node], &surfaces[j].surface1[1 + v]);
            AddAssignSymMat3d(&sum2[node], &surfaces[j].surface2[1 + v]);
            weights[node] += 1.0;
        }
    ExpandShellDisplacements(r.displacements6, solution, n_solution);
    std::fill(r.stresses.begin(), r.stresses.end(), SymMat3f{});
    std::fill(r.stresses6.begin(), r.stresses6.end(), SymMat3f{});
    for (int32_t i = 0; i < n_vertex_nodes; ++i) {
        r.node_weights[i] = static_cast<float>(weights[i]);
        // A vertex that no counted element touches keeps zero stress instead of dividing 0 by 0.
        if (weights[i] == 0.0)
            continue;
        r.stresses[i] = Divided(sum1[i], weights[i]);
        r.stresses6[i] = Divided(sum2[i], weights[i]);
    }
    // Edges average the finished vertex means, so this loop must follow the division above.
    for (int32_t e = 0; e < n_edges; ++e) {
        const int32_t a = edge_nodes[e][0], b = edge_nodes[e][1];
        r.stresses[n_vertex_nodes + e] = MeanOf(r.stresses[a], r.stresses[b]);
        r.stresses6[n_vertex_nodes + e] = MeanOf(r.stresses6[a], r.stresses6[b]);
    }

    // Logged before the reaction forces, which have a time entry of their own.
    solver_log.stress_computation.add(GetTime(0) - wall0);
    // The corrections of the load increments have no reactions of their own.
    if (label_table && solve_mode < 2) {
        const double t = GetTime(0);
        label_table->computeReactionForces6(solution, n_solution);
        solver_log.reaction_force_time.add(GetTime(0) - t);
    }
    Message("%.1fs\n", GetTime(1) - cpu0);
}

int32_t ComputeShellStressResults(const Vec6d* solution, int32_t n_solution)
{
    // The edge stresses and the reactions read the topology tables.
    TopologyArraysGuard topology(TOPOLOGY_ALL);
    NodalResults r;
    PrepareStressResults(r);
    CalculateShellStress(r, solution, n_solution);
    StoreStressResults(r);
    // The thermal states are written only when the run has sized them.
    if (!thermal_stress_states.items.empty())
        thermal_stress_states.store();
    // The observables read the nodal results, so they must be updated before the release.
    observable_table.update(r, p_cycle);
    ReleaseStressResults(r);
    return 0;
}
