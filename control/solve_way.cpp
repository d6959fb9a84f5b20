#include "control/solve_way.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "contact/contact_library.h"
#include "control/base/allocation.h"
#include "control/base/clocks.h"
#include "control/base/fatal_error.h"
#include "control/base/indicator.h"
#include "control/base/messages.h"
#include "control/base/solver_log.h"
#include "control/base/work_file.h"
#include "control/external_displacements.h"
#include "control/globals.h"
#include "control/level_cursor.h"
#include "control/level_loop.h"
#include "control/level_solution.h"
#include "control/load_increments.h"
#include "control/model/dof_classes.h"
#include "control/model/tagged_records.h"
#include "control/options.h"
#include "control/painted_contacts.h"
#include "control/results_file.h"
#include "control/staging/level_staging.h"
#include "control/xml_log.h"
#include "platform/process_memory.h"
#include "sparse/coarse/coarse_model.h"
#include "sparse/globals.h"
#include "sparse/level/entity_dofs.h"

namespace {

constexpr double MEGABYTE = 9.5367431640625e-07; // 2^-20

// The solution of all levels, read back from the work file, then written by the mode the
// options ask for.
void WriteLevelSolution(level_solution_t& solution)
{
    solution.values = static_cast<Vec3d*>(Allocate(sizeof(Vec3d) * static_cast<size_t>(solution.n), nullptr));
    std::memset(solution.values, 0, sizeof(Vec3d) * static_cast<size_t>(solution.n));
    RestoreAllLevelSolutions(&solution);
    int32_t mode = 1;
    if (importdisp_mode != 0) {
        ApplyExternalDisplacements(importdisp_path.c_str(), importdisp_mode == 2, &solution);
        Message(importdisp_mode == 2 ? "Subtracted external displacements\n" : "Imported external displacements\n");
        mode = 2;
    }
    WriteResults(&solution, mode);
    std::free(solution.values);
    solution.values = nullptr;
}

// C of the refined levels: it numbers the contacts' edge modes as the p2 level does, which in a
// model of solids and shells differs from the model's dof nodes past the first shell-covered
// edge, so that level's numbering comes back from the work file for the build.
void BuildRefinedConstraints()
{
    AllocEntityDofs(&entity_dofs);
    InheritEntityDofs(&entity_dofs);
    {
        const Resident<dof_map_t> map(dof_map);
        lib3::contactManager->BuildConstraintsMatrix(true);
    }
    FreeEntityDofs(&entity_dofs);
}

uint32_t DofCount()
{
    if (p == 1)
        return static_cast<uint32_t>((six_dof_model ? 6 : 3) * static_cast<int64_t>(k11.n));
    return static_cast<uint32_t>(3 * static_cast<int64_t>(n_unknown_nodes));
}

} // namespace

void RunSolveWay()
{
    const double t1 = GetTime(0);
    solver_log.pre_process.add(t1);
    solver_log.polynomial_order = p;

    level_solution_t solution;
    StartLevels();
    InitEntityDofs(&entity_dofs);
    ReserveEntityDofsSlot(&entity_dofs);
    double share = 1.0 / ((std::pow(2.0, p) - 1.0) * (solve_mode != 0 ? 10.0 : 1.0));
    // The p-cycles' post-processing counts as such, not as solution time.
    double post_in_cycles = 0.0;
    SolveFirstLevel(&solution);
    if (p > 1 && !six_dof_model) {
        PrepareHigherLevels();
        indicator.reportProgress(indicator.fraction() + share);
        share *= 2.0;
        // The refined levels solve for the independent unknowns of every level.
        if (ModelHasContacts(false) && std::isnan(variable_load_params[0]))
            BuildRefinedConstraints();
        post_in_cycles = RunPCycles(&solution, &share);
    }

    // A variable-load run computes no step: its results hold the step count 0.
    std::vector<int64_t> steps;
    if (!std::isnan(variable_load_params[0])) {
        solve_mode = 2;
    } else if (solve_mode != 0) {
        const NonlinearSettings& nl = nonlinear_settings;
        if (six_dof_model)
            RunLoadIncrements6(nl.load_steps, nl.damping, nl.tolerance);
        else
            RunLoadIncrements(&solution, nl.load_steps, nl.damping, nl.tolerance);
    }
    // The states the contacts ended in.
    if (info > 0 && HasActiveManager())
        WithActiveManager([](auto& manager) {
            if (manager.anySwitchable || !manager.pinContacts.empty())
                manager.listContacts(stdout, 1);
        });
    const double t2 = GetTime(0);
    solver_log.solution.add(t2 - t1 - post_in_cycles);
    // An answer outside the tolerance asked for is not the answer: the run fails before it
    // writes one, and the XML log keeps the figures of the solves.
    if (solver_log.stagnation_stops > 0) {
        FinishXmlLog();
        FatalError(FATAL_LINEAR_SOLVE,
                   "%d solves stopped on stagnation above their tolerance, the largest relative residual left is %.3g",
                   solver_log.stagnation_stops, solver_log.stagnation_residual);
    }

    if (PaintsContacts(true)) {
        WritePaintedContacts();
    } else if (six_dof_model) {
        shell_solution.restore();
        WriteResults6(shell_solution.items, 1);
        std::vector<Vec6d>().swap(shell_solution.items);
    } else if (!std::isnan(variable_load_params[0])) {
        WriteLoadStepResults(steps);
    } else {
        WriteLevelSolution(solution);
    }
    DiscardCourseFactor();
    const double t3 = GetTime(0);
    solver_log.post_process.add(t3 - t2 + post_in_cycles);
    solver_log.total_time.add(GetTime(0));
    solver_log.num_dof = DofCount();

    Message("\nProblem solved. Elapsed system time: %.1fs,  CPU time: %.1fs\n", GetTime(0), GetTime(1));
    timing_table.print();
    Message("Peak physical memory usage: %.1fM\n", GetPeakWorkingSetSize() * MEGABYTE);
    Message("Peak virtual memory usage: %.1fM\n", GetPeakVirtualMemorySize() * MEGABYTE);
    Message("Peak work file size: %.1fM\n", work_file.fileSize() * MEGABYTE);
    AddLogRecord(&indicator, SOLUTION_TIME, "%.1f", GetTime(0));
    FinishXmlLog();
}
