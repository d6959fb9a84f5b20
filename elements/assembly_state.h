#pragma once

// What every caller of the system assembly hands down to the element routines.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "elements/vectors.h"

struct body_load_t;

struct assembly_state_t {
    std::vector<Vec3f>* internal_force = nullptr;  // target of the elements' internal forces, or null
    std::vector<Vec6f>* balancing_load = nullptr;  // target of the balancing load, or null
    const Vec3d* displacements = nullptr;          // one per dof node, or null
    double load_factor = std::numeric_limits<double>::quiet_NaN(); // step argument of the attributes; NaN = none
    uint8_t rhs_only = 0;                          // the right-hand side alone: no stiffness
};

// What the element routines compute from besides the state: the run's settings and data,
// fixed for one assembly, so that an element reads nothing of the program state itself.
struct element_inputs_t {
    int32_t levels = 1;                         // p levels of the run: curved elements take their rule from it
    int32_t nonlinear_stage = 0;                // set: the solids carry the stored stresses below
    const SymMat3f* solid_stresses = nullptr;   // 4 per solid element: the large-deformation state
    size_t solid_stress_count = 0;
    const body_load_t* body_loads = nullptr;    // one load vector per record
    int32_t n_body_loads = 0;
    bool thermal = false;                       // thermal run: temperature loads and point temperatures
    double temp_gradient = std::numeric_limits<double>::quiet_NaN(); // across the shells' thickness; NaN = none
};
