#include "control/level_loop.h"

#include <cstring>

#include "contact/contact_library.h"
#include "control/base/allocation.h"
#include "control/base/clocks.h"
#include "control/base/fatal_error.h"
#include "control/base/indicator.h"
#include "control/base/work_file.h"
#include "control/globals.h"
#include "control/level_cursor.h"
#include "control/level_solution.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "control/staging/level_staging.h"
#include "elements/assembly.h"
#include "elements/nodal_arrays.h"
#include "elements/p_refinement.h"
#include "elements/shell/shell_stress_recovery.h"
#include "sparse/block_graphs.h"
#include "sparse/coarse/coarse_model.h"
#include "sparse/curved_fixes.h"
#include "sparse/dirichlet_fixes.h"
#include "sparse/globals.h"
#include "sparse/iterations/solve_entry.h"
#include "sparse/level/entity_dofs.h"
#include "sparse/level/level_graphs.h"
#include "sparse/level/topology_storage.h"

namespace {

double VertexRhsNorm()
{
    return six_dof_model ? NormArrayVec6f(k11.rhs6, k11.n) : NormArrayVec3d(k11.rhs, k11.n);
}

// The values of a level solution for the current level, zeroed.
void AllocLevelValues(level_solution_t* solution)
{
    solution->n = p_cycle > 0 ? n_unknown_nodes : k11.n;
    if (!solution->values)
        solution->values = static_cast<Vec3d*>(Allocate(sizeof(Vec3d) * static_cast<size_t>(solution->n), nullptr));
    std::memset(solution->values, 0, sizeof(Vec3d) * static_cast<size_t>(solution->n));
}

void FreeLevelValues(level_solution_t* solution) { FreeArray(solution->values); }

int32_t PostProcessLevel(level_solution_t* solution)
{
    Resident<parked_model_arrays_t> model(level_staging.model_arrays);
    TopologyArraysGuard topology(TOPOLOGY_ALL);
    return PostProcessPCycle(solution->values, solution->n);
}

void AssembleStaticLevel()
{
    assembly_state_t state;
    AssembleSystem(0, &state);
    // The levels solve on the coarse factor of the first until one changes the vertex system.
    if (state.vertex_system_changed)
        DiscardCourseFactor();
}

void StoreForLaterLevels()
{
    // The prescribed p2 values have moved into the vertex right-hand side; the later levels
    // read k11 back from here.
    if (p_cycle == 1)
        StoreK11Values();
    // The last level the numbering knows is never read back.
    if (p_cycle < 3)
        StoreLevelMatrices();
}

constexpr level_build_steps_t STATIC_LEVEL = {AllocLevelMatrices, ZeroLevelMatrices, AssembleStaticLevel,
                                              StoreForLaterLevels};

} // namespace

void BuildLevel(const level_build_steps_t& steps)
{
    RestoreK11Structure();
    InitLevelMatrices();
    BuildLevelGraphs();
    steps.alloc_values();
    AllocNodeFixes();
    RestoreNodeFixes();
    RestoreK11Values();
    steps.clear_values();
    if (p_cycle >= 2)
        RestoreLevelMatrices(p_cycle);
    if (new_edge_dofs == 0)
        return;
    LoadDofMap(&dof_map);
    steps.assemble();
    ApplyLevelFixes();
    if (steps.store_for_later)
        steps.store_for_later();
}

void PrepareHigherLevels()
{
    Resident<parked_model_arrays_t> model(level_staging.model_arrays);
    TopologyArraysGuard topology(TOPOLOGY_ALL);
    EnterHandOver();
    AllocEntityDofs(&entity_dofs);
    MarkEdgesForRefinement(&entity_dofs);
    StoreEntityDofs(&entity_dofs);
    BuildEdgeDofMap(&dof_map);
    // The prescribed mid-edge values of the fixed edges become p2 mode coefficients.
    ApplyEdgeDirichlet(dof_map.map, dof_map.n_map);
    StoreNodeFixes();
    FreeNodeFixes();
    FreeEntityDofs(&entity_dofs);
    StoreDofMapLevel(&dof_map);
    dof_map.n_map = 0;
    FreeDofMap(&dof_map);
    FreeArray(k11.offdiag);
    FreeArray(k11.diag);
    FreeArray(k11.rhs);
}

void PrepareLevelSolution(level_solution_t* solution)
{
    AllocLevelValues(solution);
    if (p_cycle < 1)
        return;
    RestoreLevelSolutions(solution, -1);
    if (p_cycle != 3)
        return;
    // The p3 face dofs were numbered behind the p3 edge dofs; this cycle puts the p4 edge dofs
    // in between.
    const int32_t a = entity_dofs.level_end[2], b = entity_dofs.level_end[3], c = entity_dofs.level_end[4];
    Vec3d* v = solution->values;
    std::memmove(v + b, v + a, sizeof(Vec3d) * static_cast<size_t>(c - b));
    std::memset(v + a, 0, sizeof(Vec3d) * static_cast<size_t>(b - a));
}

void GatherLevelSolution(level_solution_t* solution)
{
    AllocLevelValues(solution);
    RestoreAllLevelSolutions(solution);
}

double RunPCycles(level_solution_t* solution, double* share)
{
    double post_processing = 0.0;
    int32_t last = 0;
    for (EnterPCycles(k11.n); p_cycle < p; NextPCycle()) {
        AllocEntityDofs(&entity_dofs);
        InheritEntityDofs(&entity_dofs);
        if (p_cycle >= 2) {
            Resident<parked_model_arrays_t> model(level_staging.model_arrays);
            TopologyArraysGuard topology(TOPOLOGY_ALL);
            if (!NumberLevelDofs(&entity_dofs))
                continue;
            if (p_cycle == 3)
                ShiftEntityDofNumbers(&entity_dofs);
            StoreEntityDofs(&entity_dofs);
        }
        BuildLevel(STATIC_LEVEL);

        PrepareLevelSolution(solution);
        SolveLinearSystem(solution);
        std::fflush(stdout);
        last = p_cycle;

        const double post_start = GetTime(0);
        FreeNodeFixes();
        StoreLevelSolutions(solution);
        ReleaseLevelMatrices();
        FreeLevelValues(solution);
        GatherLevelSolution(solution);
        // A level whose post-processing selects no element for refinement is the last.
        if (PostProcessLevel(solution) == 0)
            EndLevelsAt(p_cycle + 1);
        FreeEntityDofs(&entity_dofs);
        indicator.reportProgress(indicator.fraction() + *share);
        *share *= 2.0;
        FreeLevelValues(solution);
        post_processing += GetTime(0) - post_start;
    }
    // The level the results are written from; a soft spring may have lowered p during it.
    ReturnToLevel(last);
    // The results writer reads the fixes of the vertex nodes and edges as the first level
    // left them.
    AllocNodeFixes();
    RestoreNodeFixes();
    return post_processing;
}

void SolveFirstLevel(level_solution_t* solution)
{
    BeginFirstLevel();
    k11.keepUpper();
    StoreK11Structure();
    AllocGraphValues(&k11);

    assembly_state_t state;
    AssembleSystem(0, &state);
    // Without load the first level's zero solution is the run's.
    if (state.no_load)
        EndLevelsAt(1);
    const bool loaded = VertexRhsNorm() != 0.0 || ModelContactsLoadTheModel();
    if (!six_dof_model) {
        StoreK11Values();
        // From here on the model arrays wait in the work file between the steps that read them.
        StoreModelArrays();
        FreeModelArrays();
    }

    if (six_dof_model) {
        shell_solution.items.assign(static_cast<size_t>(n_unknown_nodes), Vec6d{});
        if (loaded)
            SolveLinearSystem6(shell_solution.items.data());
        shell_solution.store();
        {
            const Resident<const parked_model_arrays_t> model(level_staging.model_arrays);
            ComputeShellStressResults(shell_solution.items.data(), static_cast<int32_t>(shell_solution.items.size()));
        }
        std::vector<Vec6d>().swap(shell_solution.items);
        return;
    }

    solution->n = n_unknown_nodes;
    solution->values =
        static_cast<Vec3d*>(Allocate(sizeof(Vec3d) * static_cast<size_t>(solution->n), nullptr));
    // With higher levels the first one is not solved on its own: its vertex system is the
    // coarse model of the refined solves.
    if (p == 1 && loaded)
        SolveLinearSystem(solution);
    else
        std::memset(solution->values, 0, sizeof(Vec3d) * static_cast<size_t>(solution->n));
    StoreLevelSolutions(solution);
    PostProcessLevel(solution);
    std::free(solution->values);
    solution->values = nullptr;
}
