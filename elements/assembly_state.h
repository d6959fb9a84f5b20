#pragma once

// What every caller of the system assembly hands down to the element routines.

#include <cstdint>
#include <limits>
#include <vector>

#include "elements/vectors.h"

struct assembly_state_t {
    std::vector<Vec3f>* internal_force = nullptr;  // target of the elements' internal forces, or null
    std::vector<Vec6f>* balancing_load = nullptr;  // target of the balancing load, or null
    const Vec3d* displacements = nullptr;          // one per dof node, or null
    double load_factor = std::numeric_limits<double>::quiet_NaN(); // step argument of the attributes; NaN = none
    uint8_t rhs_only = 0;                          // the right-hand side alone: no stiffness
};
