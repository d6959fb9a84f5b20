#include "control/load_increments.h"

#include <algorithm>
#include <cstring>

#include "control/base/allocation.h"
#include "control/base/fatal_error.h"
#include "control/base/indicator.h"
#include "control/base/messages.h"
#include "control/base/work_file.h"
#include "control/dof_classes.h"
#include "control/globals.h"
#include "control/increment_control.h"
#include "control/label_table.h"
#include "control/level_solution.h"
#include "control/level_staging.h"
#include "control/model.h"
#include "control/node_fixes.h"
#include "elements/assembly.h"
#include "elements/block_ops.h"
#include "elements/block_scatter.h"
#include "elements/hierarchic_values.h"
#include "elements/nodal_arrays.h"
#include "elements/nodal_results.h"
#include "elements/observable_table.h"
#include "elements/stress_recovery.h"
#include "elements/stress_states.h"
#include "elements/vector_ops.h"
#include "sparse/coarse_model.h"
#include "sparse/coord_systems.h"
#include "sparse/curved_fixes.h"
#include "sparse/dirichlet_fixes.h"
#include "sparse/entity_dofs.h"
#include "sparse/globals.h"
#include "sparse/level_graphs.h"
#include "sparse/solve_entry.h"
#include "sparse/topology_storage.h"
#include "sparse/whole_matrix_product.h"

namespace {

// The dof node of a point entity in the numbering of the level (a vertex node its own, an
// edge its p2 mode), or -1 when it has none below n.
int32_t DofOfEntity(int32_t entity, int32_t n)
{
    int32_t d = -1;
    if (entity < n_vertex_nodes)
        d = EntityToDofNode(entity, false);
    else if (p_cycle > 0)
        d = GetEdgeDof(0, entity);
    return d >= 0 && d < n ? d : -1;
}

// node_xyz = x0 + u.
void PlaceNodes(const std::vector<Vec3f>& x0, const std::vector<Vec3d>& u)
{
    for (int32_t i = 0; i < n_entities; ++i)
        node_xyz[i] = Vec3f{static_cast<float>(x0[i].x + u[i].x), static_cast<float>(x0[i].y + u[i].y),
                            static_cast<float>(x0[i].z + u[i].z)};
}

// The model arrays go back to the work file with the reference coordinates, so that every
// later reader starts from the undeformed mesh; the element marks of the assembly are kept.
void ParkModelArrays(const std::vector<Vec3f>& x0)
{
    std::copy(x0.begin(), x0.end(), node_xyz);
    StoreModelArrays();
    FreeModelArrays();
}

void BringModelBack()
{
    if (!node_xyz || !elems)
        RestoreModelArrays();
}

// What a fix prescribes that the trial state has not reached yet, per unit of load factor:
// each fixed translation's value less the trial displacement over the load factor (in the
// fix's frame), each free one 0; fixed rotations keep their values. The assembly scales the
// whole right-hand side by the load factor, so the remaining motion is imposed exactly.
void PrescribeRemainingMotion(const IncrementState& s)
{
    for (int32_t entity = 0; entity < n_entities; ++entity) {
        const int32_t k = DofOfEntity(entity, s.n);
        if (k < 0)
            continue;
        const node_fix_t& fix = node_fixes[k];
        const uint32_t mask = NodeFixMask(fix.flags);
        if (mask == 0)
            continue;
        Vec3d v;
        ToHierarchicVec3d(&v, s.u_trial.data(), entity);
        v = Scaled(v, 1.0 / s.load_factor);
        if (NodeFixSystem(fix.flags) != 0) {
            const Vec3d x = PointOf(entity);
            Vec3d local;
            MulMat3dVec3d(&local, NodeRotation(&fix, &x), &v);
            v = local;
        }
        Vec6f& value = node_fix_values[k];
        const double remaining[3] = {value.tx - v.x, value.ty - v.y, value.tz - v.z};
        float* t = &value.tx;
        for (int c = 0; c < 3; ++c)
            t[c] = (mask >> c) & 1u ? static_cast<float>(remaining[c]) : 0.0f;
        float* r = &value.rx;
        for (int c = 0; c < 3; ++c)
            if (!((mask >> (3 + c)) & 1u))
                r[c] = 0.0f;
    }
}

// The tangent system of the trial configuration: every block of the level assembled anew
// with the internal forces of the stored stresses, then the fixes of the hierarchic dofs
// as the level loop applies them.
void AssembleTangent(IncrementState* s)
{
    RestoreK11Structure();
    if (p_cycle >= 1) {
        InitLevelMatrices();
        BuildLevelGraphs();
        AllocLevelMatrices();
    }
    assembly_state_t state;
    state.internal_force = &s->internal_forces;
    AssembleSystem(1, &state);
    if (p_cycle >= 1) {
        LoadDofMap(&dof_map);
        ProcessCurvedDirichlet();
        FreeDofMap(&dof_map);
    }
    // The products keep transposed copies of the blocks: the values have changed.
    InvalidateTransposedBlocks();
}

// Residual = scaled external load - internal forces; the fixed directions of a dof node keep
// the scaled load, which after the fixes holds the motion still to be imposed there.
void FormResidual(IncrementState* s)
{
    s->rhs.assign(static_cast<size_t>(s->n), Vec3f{0.0f, 0.0f, 0.0f});
    Vec3f* p = s->rhs.data();
    GetRHS(&p, s->n);
    const double lambda = s->load_factor;
    for (Vec3f& f : s->rhs)
        f = Vec3f{static_cast<float>(lambda * f.x), static_cast<float>(lambda * f.y), static_cast<float>(lambda * f.z)};
    s->max_rhs = std::max(s->max_rhs, NormArrayVec3f(s->rhs.data(), s->n) / lambda);
    if (s->internal_forces.size() != s->rhs.size())
        InternalError("The internal forces have %zu rows for %d dof nodes", s->internal_forces.size(), s->n);
    for (int32_t k = 0; k < s->n; ++k) {
        Vec3d r = Widen(s->internal_forces[k]);
        SymMat3d fixed;
        FixProjector(&fixed, k);
        const Vec3d held{fixed.xx * r.x + fixed.xy * r.y + fixed.xz * r.z, fixed.xy * r.x + fixed.yy * r.y + fixed.yz * r.z,
                         fixed.xz * r.x + fixed.yz * r.y + fixed.zz * r.z};
        r = Vec3d{r.x - held.x, r.y - held.y, r.z - held.z};
        Vec3f& f = s->rhs[k];
        f = Vec3f{static_cast<float>(f.x - r.x), static_cast<float>(f.y - r.y), static_cast<float>(f.z - r.z)};
    }
}

// The residual becomes the right-hand side of the correction solve: the k11 rows, then
// the hierarchic rows in the order GetRHS gathered them.
void PutResidual(const IncrementState& s)
{
    const int32_t vertex_rows = std::min(k11.n, s.n);
    std::copy(s.rhs.begin(), s.rhs.begin() + vertex_rows, k11.rhs);
    if (s.n > k11.n)
        std::copy(s.rhs.begin() + k11.n, s.rhs.end(), k22.rhs);
}

// The solution in the level's own form: vertex values as they are, each edge's p2 mode the
// amplitude of its mid-point value.
void ToLevelSolution(level_solution_t* solution, const std::vector<Vec3d>& u)
{
    std::memset(solution->values, 0, sizeof(Vec3d) * static_cast<size_t>(solution->n));
    for (int32_t entity = 0; entity < n_entities; ++entity) {
        const int32_t k = DofOfEntity(entity, solution->n);
        if (k >= 0)
            ToHierarchicVec3d(&solution->values[k], u.data(), entity);
    }
}

// The nodal stresses of the last state on the deformed mesh, where the results writer
// reads them, and the observables of the state.
void StoreFinalState(IncrementState& s)
{
    BringModelBack();
    PlaceNodes(s.x0, s.u_total);
    TransformPointStressesStored(s.stress_total.data(), node_xyz, false);
    ReleaseStoredJacobians();
    NodalResults r;
    AverageSolidStresses(r.stresses, s.stress_total.data());
    r.displacements = s.u_total;
    FreeModelArrays();
    stress_store_pos = work_file.seekStored(stress_store_pos);
    work_file.write(r.stresses.data(), sizeof(SymMat3f), r.stresses.size());
    observable_table.update(r, p_cycle);
}

} // namespace

IncrementState::IncrementState(int32_t n_dofs, level_solution_t* level_solution) : n(n_dofs), solution(level_solution)
{
    BringModelBack();
    x0.assign(node_xyz, node_xyz + n_entities);
    FreeModelArrays();
    u_total.assign(static_cast<size_t>(n_entities), Vec3d{0.0, 0.0, 0.0});
    u_trial = u_total;
    stress_total.assign(static_cast<size_t>(n_elems) * 4, SymMat3f{});
    stress_trial = stress_total;
}

double EvaluateIncrement(IncrementState* s, double step)
{
    BringModelBack();
    if (p_cycle >= 1 && !entity_dofs.edge_dofs) {
        AllocEntityDofs(&entity_dofs);
        RestoreEntityDofs(&entity_dofs, false, -1);
    }
    if (num3Dnodes + num3Dedges != n_entities)
        InternalError("The load increments of 3-dof models met 6-dof entities");
    const level_solution_t& solution = *s->solution;

    // The correction's stresses on the configuration it was solved on, brought back to the
    // reference configuration where the state is accumulated.
    PlaceNodes(s->x0, s->u_total);
    NodalResults r;
    PrepareStressResults(r);
    double largest_energy = 0.0;
    CalculateStress(r, solution.values, solution.n, &largest_energy, 0.0);
    const std::vector<Vec3d>& d = r.displacements;
    const double norm_d = NormArrayVec3d(d.data(), n_entities);
    const double norm_u = NormArrayVec3d(s->u_total.data(), n_entities);
    s->max_u = std::max({s->max_u, norm_u, norm_d});
    s->error_u = s->max_u > 0.0 ? norm_d / s->max_u : 0.0;
    const std::vector<Vec3f> current(node_xyz, node_xyz + n_entities);
    std::vector<SymMat3f>& correction = solid_gauss_stresses.items;
    TransformPointStresses(correction.data(), current.data(), s->x0.data());
    for (size_t k = 0; k < correction.size() && k < s->stress_trial.size(); ++k) {
        const SymMat3f& a = s->stress_total[k];
        const SymMat3f& c = correction[k];
        const float t = static_cast<float>(step);
        s->stress_trial[k] = SymMat3f{a.xx + t * c.xx, a.yy + t * c.yy, a.zz + t * c.zz,
                                      a.xy + t * c.xy, a.xz + t * c.xz, a.yz + t * c.yz};
    }
    for (int32_t i = 0; i < n_entities; ++i)
        s->u_trial[i] = Vec3d{s->u_total[i].x + step * d[i].x, s->u_total[i].y + step * d[i].y,
                              s->u_total[i].z + step * d[i].z};
    ReleaseStressResults(r);

    // The elements read the trial stresses in the trial configuration.
    PlaceNodes(s->x0, s->u_trial);
    nonlinear_stage = 2;
    solid_increment_stresses.items = s->stress_trial;
    TransformPointStresses(solid_increment_stresses.items.data(), s->x0.data(), node_xyz);
    solid_increment_stresses.store();
    std::vector<SymMat3f>().swap(solid_increment_stresses.items);

    AllocNodeFixes();
    RestoreNodeFixes();
    PrescribeRemainingMotion(*s);
    AssembleTangent(s);
    FormResidual(s);
    s->error_r = s->max_rhs > 0.0 ? NormArrayVec3f(s->rhs.data(), s->n) / s->max_rhs : 0.0;
    return s->error_r;
}

void RunLoadIncrements(level_solution_t* solution, int32_t steps, double damping, double epsNL)
{
    // Every iteration assembles and recovers stresses: the topology stays for the increments.
    const TopologyArraysGuard topology(TOPOLOGY_ALL);
    solve_mode = 2;
    if (!k11.xadj)
        RestoreK11Structure();
    first_new_dof = k11.n;
    p_stage = p_cycle > 0 ? -1 : 1;
    IncrementState s(p_cycle == 0 ? k11.n : n_unknown_nodes, solution);
    solution->n = s.n;
    FreeArray(solution->values);
    solution->values = static_cast<Vec3d*>(Allocate(sizeof(Vec3d) * static_cast<size_t>(s.n), nullptr));
    {
        // The reference configuration of the final stresses.
        BringModelBack();
        TransformPointStressesStored(s.stress_total.data(), node_xyz, false);
        FreeModelArrays();
    }
    const double base = indicator.fraction();
    increment_control_t control{damping, epsNL, 1e-4, 1e-5};
    int32_t count = 0;
    for (int32_t i = 1; i <= steps; ++i) {
        s.load_factor = static_cast<double>(i) / steps;
        std::memset(solution->values, 0, sizeof(Vec3d) * static_cast<size_t>(s.n));
        EvaluateIncrement(&s, 0.0);
        control.start(HasNonzeroDirichlet());
        s.error_u = 1.0;
        for (;;) {
            Message("\nLoad increment %d\n", i);
            Message("Nonlinear iteration %d: errorR = %.3g  errorU = %.3g\n", count, s.error_r, s.error_u);
            control.countCorrection(s.error_u);
            if (control.finished(s.error_r, s.error_u))
                break;
            // A stuck increment can always be cancelled by the host.
            indicator.checkCancel();
            // The tangent changed: the coarse model is factorised again.
            DiscardCourseFactor();
            PutResidual(s);
            SolveLinearSystem(solution);
            FreeNodeFixes();
            solve_mode = 3;
            Message("Step length = %.3g,  resrhs = %.3g\n", control.step, 0.0);
            EvaluateIncrement(&s, control.step);
            s.u_total = s.u_trial;
            s.stress_total = s.stress_trial;
            ParkModelArrays(s.x0);
            ++count;
        }
        FreeSolverData();
        FreeNodeFixes();
        if (node_xyz)
            ParkModelArrays(s.x0);
        indicator.reportProgress(base + (i - 1) * (1.0 - base) / steps);
    }

    if (label_table)
        label_table->computeReactionForcesNL(s.internal_forces);
    ToLevelSolution(solution, s.u_total);
    FreeEntityDofs(&entity_dofs);
    StoreLevelSolutions(solution);
    FreeArray(solution->values);
    StoreFinalState(s);
    // The results writer reads the fixes as the levels left them.
    AllocNodeFixes();
    RestoreNodeFixes();
}
