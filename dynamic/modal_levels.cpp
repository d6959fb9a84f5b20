#include "dynamic/modal_levels.h"

#include "control/base/clocks.h"
#include "control/base/indicator.h"
#include "control/base/solver_log.h"
#include "control/globals.h"
#include "control/level_cursor.h"
#include "control/level_solution.h"
#include "control/model/dof_classes.h"
#include "control/staging/level_staging.h"
#include "dynamic/dynamic_levels.h"
#include "dynamic/eigen_driver.h"
#include "dynamic/modal_results.h"
#include "dynamic/modal_vectors.h"
#include "sparse/globals.h"
#include "sparse/level/entity_dofs.h"

namespace {

// The results need the model arrays, which go back to the work file after them; the level's
// numbering is not needed any more.
void WriteResultsOfLevel(void (*write)())
{
    FreeDofMap(&dof_map);
    AllocModelArrays();
    RestoreModelArrays();
    write();
    StoreModelArrays();
    FreeModelArrays();
    FreeEntityDofs(&entity_dofs);
}

// A shell-only model: one level at full order.
void SolveShellOnlyLevel(double t1)
{
    BuildShellOnlyLevel();
    SolveEigenProblem6();
    const double t2 = GetTime(0);
    solver_log.solution.add(t2 - t1);
    FreeLevelMatrices();
    WriteResultsOfLevel(WriteModalResults6);
    indicator.reportProgress(1.0);
    lib6::FreeModeList();
    solver_log.post_process.add(GetTime(0) - t2);
}

// Every other model: the starter level, then the one p-cycle of the run's two levels.
void SolveStarterAndPCycle(double t1)
{
    double post = 0.0;
    level_solution_t level;
    BuildStarterLevel();
    FinishStarterLevel();
    EnterPCycle();
    while (p_cycle < p) {
        indicator.reportProgress(0.0);
        BuildPCycleLevel();
        LoadDofMap(&dof_map);
        SolveEigenProblem(level);
        const double ts = GetTime(0);
        WriteResultsOfLevel(WriteModalResults);
        lib3::FreeModeList();
        indicator.reportProgress(1.0);
        post += GetTime(0) - ts;
        NextPCycle();
    }
    solver_log.solution.add(GetTime(0) - t1 - post);
    solver_log.post_process.add(post);
}

} // namespace

void SolveModalLevels(double t0)
{
    ResetPCycleStateDyn(&entity_dofs);
    const double t1 = GetTime(0);
    solver_log.pre_process.add(t1 - t0);
    if (six_dof_model)
        SolveShellOnlyLevel(t1);
    else
        SolveStarterAndPCycle(t1);
}
