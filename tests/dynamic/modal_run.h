#pragma once

// The dynamic solver's run in this process on a model written by the test-side model
// writer: the p-cycle path (starter level, p-cycle 1, eigen solve unless the settings stop
// before it) or the shell-only
// level, with the option settings given; the mode table and the found modes are left for
// the test, ReleaseModalRun frees them with the model.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contact/contact_library.h"
#include "control/globals.h"
#include "control/level_solution.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "control/model/node_fixes.h"
#include "control/staging/level_staging.h"
#include "dynamic/dynamic_levels.h"
#include "dynamic/eigen_driver.h"
#include "dynamic/eigen_state.h"
#include "dynamic/mass_diagonal.h"
#include "dynamic/modal_vectors.h"
#include "platform/crt_rand.h"
#include "sparse/coarse/coarse_model.h"
#include "sparse/globals.h"
#include "sparse/iterations/soft_spring.h"
#include "sparse/level/entity_dofs.h"
#include "sparse/supercomponents.h"
#include "tests/support/level_setup.h"
#include "tests/support/model_loader.h"

struct modal_settings_t {
    int32_t type = ST_DYNAMIC;
    int32_t modes = 5;
    float fmin = 0.0f, fmax = -1.0f;
    double eps = -1.0;
    int32_t solver_choice = 2;
    int32_t threads = 1;
    bool solve = true; // false: the run stops with the p-cycle level assembled
};

// The model read and its levels set up as main does before the eigen solve; returns the
// console output of the whole run.
inline std::string RunModal(const ModelFile& m, const modal_settings_t& s, void (*before_levels)() = nullptr)
{
    testing::internal::CaptureStdout();
    // Every run draws its start vectors from the generator's first value, as a new process does.
    crt_random = CrtRandom{};
    solution_type = s.type;
    LoadModel(m);
    solution_type = s.type;
    p = 2;
    p_cycle = 0;
    p_stage = 1;
    solver = s.solver_choice;
    omp = s.threads;
    spring = SoftSpring();
    nModesOutput = s.modes;
    fMin = s.fmin;
    fMax = s.fmax;
    epsfreq = s.eps;
    accurate_first_modes = s.type != ST_DYNAMIC;
    restartIteration = -1;
    k_shift = 0.0;
    mass_diag_pos = -1;
    ReadBoundaryConditions();
    FindSupercomponents();
    if (before_levels)
        before_levels();
    ResetPCycleStateDyn(&entity_dofs);
    if (six_dof_model) {
        BuildShellOnlyLevel();
        SolveEigenProblem6();
    } else {
        BuildStarterLevel();
        FinishStarterLevel();
        EnterPCycle();
        BuildPCycleLevel();
        LoadDofMap(&dof_map);
        level_solution_t level;
        if (s.solve)
            SolveEigenProblem(level);
    }
    return testing::internal::GetCapturedStdout();
}

inline void ReleaseModalRun()
{
    lib3::FreeModeList();
    lib6::FreeModeList();
    output_modes = nullptr;
    output_modes6 = nullptr;
    FreeLevelMatrices();
    FreeNodeFixes();
    DiscardCourseFactor();
    FreeDofMap(&dof_map);
    FreeEntityDofs(&entity_dofs);
    lib3::rigidModes.useVectors = 0;
    lib6::rigidModes.useVectors = 0;
    spring = SoftSpring();
    solution_type = ST_STRESS;
    prestress = 0;
    // The modal fields' length follows the dof nodes and the level of a mixed model.
    p_cycle = 0;
    entity_dof_nodes.clear();
    dof_node_entities.clear();
    ReleaseLevelModel();
}

// The output values of the run (Hz, or load factors).
inline std::vector<double> OutputValues()
{
    std::vector<double> v;
    for (int32_t i = 0; i < nModesOutput; ++i)
        v.push_back(six_dof_model ? output_modes6[i].value : output_modes[i].value);
    return v;
}
