#pragma once

#include <cstdint>

#include "control/base/parked_block.h"
#include "control/base/work_file.h"
#include "elements/vectors.h"

// The solution of 3-dof and mixed models, one block per p level, each parked in the work
// file in its own place: block 0 the vertex rows, block i the dof nodes level i adds
// (control/level_staging.h).
struct level_solution_t {
    parked_block_t offset[6];  // each level's block in the work file
    int32_t n = 0;             // dof entities of the result
    Vec3d* values = nullptr;   // in memory, or null while parked
};

extern WorkFileArray<Vec6d> shell_solution; // vertex solution of a shell-only model
