#pragma once

#include <cstdint>

#include "control/base/work_file.h"
#include "elements/vectors.h"

// The solution of 3-dof and mixed models, one block per p level, each parked in the work
// file at its own offset.
struct level_solution_t {
    int64_t offset[6] = {-1, -1, -1, -1, -1, -1}; // work-file offset of each level's block
    int32_t n = 0;             // dof entities of the result
    Vec3d* values = nullptr;   // in memory, or null while parked
};

extern WorkFileArray<Vec6d> shell_solution; // vertex solution of a shell-only model
