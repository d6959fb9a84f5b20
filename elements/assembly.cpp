#include "elements/assembly.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "contact/contact_library.h"
#include "control/base/clocks.h"
#include "control/base/fatal_codes.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/base/solver_log.h"
#include "control/base/work_file.h"
#include "control/base/zero_fill.h"
#include "control/globals.h"
#include "control/model/body_loads.h"
#include "control/model/dof_classes.h"
#include "control/model/label_table.h"
#include "control/model/loads.h"
#include "control/model/model.h"
#include "control/model/model_queries.h"
#include "control/model/node_fixes.h"
#include "control/model/shell_thickness.h"
#include "control/staging/level_staging.h"
#include "elements/block_scatter.h"
#include "elements/element_loads.h"
#include "elements/element_loop.h"
#include "elements/rhs_sums.h"
#include "elements/stress/stress_states.h"
#include "sparse/curved_fixes.h"
#include "sparse/dirichlet_fixes.h"
#include "sparse/globals.h"
#include "sparse/level_load_range.h"
#include "sparse/level/entity_dofs.h"
#include "sparse/level/level_graphs.h"
#include "sparse/level/topology_storage.h"

namespace {

void CheckStage()
{
    if (!((p_stage == 1 && p_cycle == 0) || (p_stage == -1 && p_cycle != 0)))
        FatalError(FATAL_INTERNAL, "elements_strater and p_cycle don't match");
}

// What the assembly brings back from the work file itself for its length: the model arrays
// (parked again, with the marks it set) and the node fixes. The caller has brought back the
// topology tables and the structure of the vertex system.
struct parked_inputs_t {
    Resident<parked_model_arrays_t> model{level_staging.model_arrays};
    Resident<parked_node_fixes_t> fixes{level_staging.node_fixes};
};

void CheckInputsInMemory()
{
    const bool faces = p_cycle != 0 || six_dof_model;
    if (!edge_nodes || (faces && (!face_nodes || !face_edges)))
        InternalError("The model arrays are not in memory for the assembly");
    if (!k11.xadj)
        InternalError("The structure of k11 is not built");
    // The fixes and the scatter rely on each coupled pair being stored once, in the lower row.
    if (!k11.half && k11.n_adj > 0)
        InternalError("k11 keeps both triangles");
}

void ZeroVertexSystem()
{
    AllocGraphValues(&k11);
    const bool buckling = solution_type == ST_BUCKLING;
    if (six_dof_model) {
        ZeroFill(k11.offdiag6, k11.n_adj);
        ZeroFill(k11.diag6, k11.n);
        ZeroFill(k11.rhs6, k11.n);
        if (buckling) {
            ZeroFill(k11.offdiag6_2, k11.n_adj);
            ZeroFill(k11.diag6_2, k11.n);
        }
    } else {
        ZeroFill(k11.offdiag, k11.n_adj);
        ZeroFill(k11.diag, k11.n);
        ZeroFill(k11.rhs, k11.n);
        if (buckling) {
            ZeroFill(k11.offdiag2, k11.n_adj);
            ZeroFill(k11.diag2, k11.n);
        }
    }
}

// The numbering and the block matrices of the current level: the dof map and the dof table
// come back from the work file when they are not in memory; a full assembly builds the
// level graphs when they are absent and starts every target of its scatter from zero.
void PrepareLevelTargets(uint8_t full)
{
    if (p_cycle == 0)
        return;
    if (!dof_map.map)
        LoadDofMap(&dof_map);
    if (!entity_dofs.edge_dofs) {
        AllocEntityDofs(&entity_dofs);
        RestoreEntityDofs(&entity_dofs, false, -1);
    }
    if (!full)
        return;
    if (!k12.xadj) {
        BuildLevelGraphs();
        AllocLevelMatrices();
    }
    ZeroLevelMatrices();
}

void ClearTargets(uint8_t full, assembly_state_t* state)
{
    PrepareLevelTargets(full);
    if (full) {
        ZeroVertexSystem();
        if (state->internal_force) {
            const size_t rows = static_cast<size_t>(k11.n) + (p_cycle >= 1 ? static_cast<size_t>(k22.diag_count) : 0);
            state->internal_force->assign(rows, Vec3f{0.0f, 0.0f, 0.0f});
        }
    } else if (p_stage != -1) {
        ZeroVertexSystem();
    }
}

// One right-hand side per load case of a frequency response: every body load that
// accelerates or turns, and every force-type load.
void CreateLoadCaseVectors()
{
    if (solution_type != ST_FREQUENCY_RESPONSE)
        return;
    size_t count = press_bcs.size();
    for (const body_load_t& b : body_loads)
        if (b.has_acceleration || b.has_rotation)
            ++count;
    if (six_dof_model) {
        if (load_case_rhs6.empty())
            load_case_rhs6.assign(count, std::vector<Vec6f>(static_cast<size_t>(k11.n), Vec6f{}));
        return;
    }
    // The vertex loads of the starter level stay; a later level adds its modes, in rows that
    // may lie past the starter's (a mixed model numbers modes apart from its dof nodes).
    if (load_case_rhs.empty())
        load_case_rhs.assign(count, std::vector<Vec3f>());
    const size_t rows = static_cast<size_t>(LevelFieldLength());
    for (std::vector<Vec3f>& rhs : load_case_rhs)
        if (rhs.size() < rows)
            rhs.resize(rows, Vec3f{});
}

// The stresses of the large-deformation state that the solid routine reads; true when
// they were brought back here (and are released after the loop).
bool RestoreIncrementStresses(WorkFileArray<SymMat3f>& s)
{
    if (!nonlinear_stage || six_dof_model || s.stored_pos < 0 || !s.items.empty())
        return false;
    s.restore();
    return true;
}

// What the element routines read of the run, taken once for the whole assembly.
element_inputs_t RunElementInputs()
{
    element_inputs_t inputs;
    inputs.levels = p;
    inputs.nonlinear_stage = nonlinear_stage;
    inputs.solid_stresses = solid_increment_stresses.items.data();
    inputs.solid_stress_count = solid_increment_stresses.items.size();
    if (solid_increment_thermal_stresses.items.size() == solid_increment_stresses.items.size())
        inputs.solid_thermal_stresses = solid_increment_thermal_stresses.items.data();
    inputs.body_loads = body_loads.data();
    inputs.n_body_loads = static_cast<int32_t>(body_loads.size());
    inputs.thermal = thermal;
    inputs.temp_gradient = tempGrad;
    inputs.six_dof_model = six_dof_model;
    inputs.drilling_tie = !six_dof_model;
    inputs.scattered_loads = ScatteredLoads();
    inputs.p_cycle = p_cycle;
    inputs.p_stage = p_stage;
    inputs.vertex_system = n_vertex_rows + n_active_edges;
    return inputs;
}

// The diagonal block's trace of a dof node's translations.
double TranslationTrace(int32_t node)
{
    if (six_dof_model) {
        const SymMat6d& d = k11.diag6[node];
        return d.a[SYM6_INDEX[0][0]] + d.a[SYM6_INDEX[1][1]] + d.a[SYM6_INDEX[2][2]];
    }
    const SymMat3d& d = k11.diag[EntityToDofNode(node, false)];
    return d.xx + d.yy + d.zz;
}

template <typename Manager>
void SetSpringStiffness(Manager& manager)
{
    for (auto& spring : manager.springContacts) {
        if (spring.type() != 7 || !std::isnan(spring.stiffness[0]))
            continue;
        const int32_t slave = spring.sDof();
        double trace;
        if (slave < n_vertex_nodes) {
            trace = TranslationTrace(slave);
        } else {
            const int32_t edge = slave - n_vertex_nodes;
            trace = 0.5 * (TranslationTrace(edge_nodes[edge][0]) + TranslationTrace(edge_nodes[edge][1]));
        }
        const double s = trace * replSpring / 3.0;
        const bool tangential = spring.baseType == 0 || spring.baseType == 3 || spring.baseType == 5;
        spring.stiffness[0] = s;
        spring.stiffness[1] = tangential ? s : 0.0;
    }
}

template <typename T>
void WriteArray(const T* values, int64_t count)
{
    if (count > 0)
        work_file.write(values, sizeof(T), static_cast<uint64_t>(count));
}

// The vertex system before the fixes, for the reaction forces. Its blocks stay in double:
// the reactions are small differences of large nodal forces, and a thin part's float blocks
// leave errors of the size of its load.
void StoreVertexSystemCopy()
{
    label_table->stiffness_pos = work_file.seekStored(label_table->stiffness_pos);
    WriteArray(k11.xadj, static_cast<int64_t>(k11.n) + 1);
    WriteArray(k11.adjncy, k11.n_adj);
    if (six_dof_model) {
        WriteArray(k11.offdiag6, k11.n_adj);
        WriteArray(k11.diag6, k11.n);
        WriteArray(k11.rhs6, k11.n);
    } else {
        WriteArray(k11.offdiag, k11.n_adj);
        WriteArray(k11.diag, k11.n);
        WriteArray(k11.rhs, k11.n);
    }
}

// The first level's hierarchic blocks before their fixes, for the reaction forces.
void StoreFirstLevelBlocksCopy()
{
    const int32_t rows = k12.level_start ? k12.level_start[k12.group_count] : 0;
    if (k11.n != rows)
        FatalError(FATAL_INTERNAL, "k11_p.n != k12_p.n");
    label_table->stiffness_p2_pos = work_file.seekStored(label_table->stiffness_p2_pos);
    const int32_t counts[P2_COPY_COUNTS] = {k12.nnz, k22.n, k22.n_adj, k22.diag_count};
    WriteArray(counts, P2_COPY_COUNTS);
    WriteArray(k12.xadj, static_cast<int64_t>(rows) + 1);
    WriteArray(k12.adjncy, k12.nnz);
    WriteArray(k12.mat, k12.nnz);
    WriteArray(k22.xadj, static_cast<int64_t>(k22.n) + 1);
    WriteArray(k22.adjncy, k22.n_adj);
    WriteArray(k22.mat, k22.n_adj);
    WriteArray(k22.diag, k22.diag_count);
    WriteArray(k22.rhs, k22.diag_count);
}

void StoreReactionCopies(uint8_t full)
{
    if (solution_type != ST_STRESS)
        return;
    if (!label_table)
        InternalError("No label table for the reaction-force copy");
    if (p_cycle == 0 || full)
        StoreVertexSystemCopy();
    if (p_cycle == 1)
        StoreFirstLevelBlocksCopy();
}

void ApplyVertexFixes()
{
    if (!node_components.starts && n_vertex_nodes > 0)
        InternalError("The node components are not built");
    WithActiveManager([](auto& manager) { RigidModesOf(manager).init(&node_components.n); });
    if (six_dof_model)
        ApplyDirichlet6();
    else
        ApplyDirichlet();
}

// A load beyond the float range (a temperature far beyond any material's range, a force near
// the double range), before the fixes: its cause is the loads.
void RequireFiniteLoads()
{
    if (LevelLoadsFitFloat())
        return;
    if (thermal)
        FatalError(FATAL_THERMAL_FILE_DATA, "The temperatures of the thermal load file give a load that is not finite");
    FatalError(FATAL_BAD_MODEL_DATA, "The loads of the model give a load that is not finite");
}

bool IsZeroLoadVector()
{
    for (int32_t i = 0; i < k11.n; ++i) {
        if (six_dof_model) {
            const Vec6f& f = k11.rhs6[i];
            if (f.tx != 0.0f || f.ty != 0.0f || f.tz != 0.0f || f.rx != 0.0f || f.ry != 0.0f || f.rz != 0.0f)
                return false;
        } else {
            const Vec3d& f = k11.rhs[i];
            if (f.x != 0.0 || f.y != 0.0 || f.z != 0.0)
                return false;
        }
    }
    return true;
}

// true for a static run without load.
template <typename Manager>
bool CheckRigidModesAndLoads(Manager& manager, bool static_run)
{
    auto& modes = RigidModesOf(manager);
    if (manager.hasContacts(true))
        manager.addRigidModeConstraints(node_xyz);
    modes.countModes();
    if (modes.activeCount() > 0) {
        // The dynamic solver takes a free body's rigid motions as its first modes.
        if (!rbm && static_run)
            FatalError(FATAL_RIGID_BODY_MODES, "Rigid Body mode exists");
        const bool stored_before = modes.useVectors != 0;
        // Switching or regular contacts change the modes between solves: they are not projected out.
        modes.useVectors = !(manager.anySwitchable || !manager.contacts.empty());
        if (modes.useVectors && !stored_before)
            modes.activeCount();
    }
    modes.storeVectors();
    if (static_run && IsZeroLoadVector() && !manager.hasPrescribedGap && solve_mode == 0) {
        Warning(1, "No load is defined, producing zero solution");
        return true;
    }
    return false;
}

} // namespace

void SetReplacementSpringStiffness()
{
    if (HasActiveManager())
        WithActiveManager([](auto& manager) { SetSpringStiffness(manager); });
}

void AssembleSystem(uint8_t full, assembly_state_t* state) { AssembleLevelSystem(full, state, nullptr, nullptr); }

void AssembleLevelSystem(uint8_t full, assembly_state_t* state, const dynamic_assembly_t* dynamic,
                         void (*after_fixes)())
{
    const double cpu0 = GetTime(1);
    const double wall0 = GetTime(0);
    CheckStage();
    // Face loads need the face tables at every level.
    TopologyArraysGuard topology(TOPOLOGY_ALL);
    std::optional<parked_inputs_t> parked;
    parked.emplace();
    CheckInputsInMemory();
    ComputeLoadExtents();
    ClearTargets(full, state);
    CreateLoadCaseVectors();
    const bool restored_stresses = RestoreIncrementStresses(solid_increment_stresses);
    const bool restored_thermal = RestoreIncrementStresses(solid_increment_thermal_stresses);
    element_inputs_t inputs = RunElementInputs();
    inputs.dynamic = dynamic;
    BeginRhsSums();
    AssembleNodalLoads(full, state, inputs);

    // The p4 cycle's scatter asks which elements meet a curved fix.
    const bool curved_fixes_read = !full && p_cycle == 3 && curved_fix_count > 0 && curved_fixes.items.empty();
    if (curved_fixes_read)
        curved_fixes.restore();
    for (int32_t pass = 0; pass < 2; ++pass) {
        const double t = GetTime(0);
        AssembleStiffness(full, state, inputs, pass);
        solver_log.assemble_stiffness.add(GetTime(0) - t);
        if (pass == 0)
            SetReplacementSpringStiffness();
    }
    FoldRhsSums();
    if (curved_fixes_read)
        std::vector<curved_fix_t>().swap(curved_fixes.items);
    if (full && six_dof_model)
        ComputeBalancingLoad(state->balancing_load);
    if (restored_stresses)
        std::vector<SymMat3f>().swap(solid_increment_stresses.items);
    if (restored_thermal)
        std::vector<SymMat3f>().swap(solid_increment_thermal_stresses.items);
    RequireFiniteLoads();

    StoreReactionCopies(full);
    const bool vertex_stage = full || p_stage == 1;
    if (vertex_stage) {
        ApplyVertexFixes();
        RequireFixedLoadsFitFloat();
    }
    if (after_fixes)
        after_fixes();
    // A modal run has no load to miss.
    if (vertex_stage)
        state->no_load = WithActiveManager([&](auto& manager) { return CheckRigidModesAndLoads(manager, dynamic == nullptr); });

    parked.reset();
    FreeDofMap(&dof_map);
    // ShellThickness::at reads the map back when it is asked next.
    if (shell_thickness.entity_groups.stored_pos >= 0)
        std::vector<int32_t>().swap(shell_thickness.entity_groups.items);

    if (state->rhs_only) {
        timing_table.rows[TimingTable::RHS_ONLY_ASSEMBLY].add(GetTime(1) - cpu0);
    } else {
        solver_log.matrix_assembly.add(GetTime(0) - wall0);
        timing_table.rows[TimingTable::MATRIX_WITH_RHS_ASSEMBLY].add(GetTime(1) - cpu0);
    }
}
