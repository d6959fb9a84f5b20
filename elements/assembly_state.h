#pragma once

// What every caller of the system assembly hands down to the element routines.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "elements/vectors.h"

struct body_load_t;
struct element_scatter_t;
struct solid_prestress_t;

struct assembly_state_t {
    std::vector<Vec3f>* internal_force = nullptr;  // target of the elements' internal forces, or null
    std::vector<Vec6f>* balancing_load = nullptr;  // target of the balancing load, or null
    const Vec3d* displacements = nullptr;          // one per dof node, or null
    // Load increments: per dof node, the displacement whose forces the springs subtract from
    // their loads (the mesh moves with both their ends), or null; 6-dof in shell-only models.
    const Vec3d* spring_displacements = nullptr;
    const Vec6d* spring_displacements6 = nullptr;
    double load_factor = std::numeric_limits<double>::quiet_NaN(); // step argument of the attributes; NaN = none
    uint8_t rhs_only = 0;                          // the right-hand side alone: no stiffness
    // Found by the assembly: a static run without load (it warns), solved at the first level alone.
    bool no_load = false;
    // Found by the p4 cycle: its elements changed the vertex system, whose factor is then stale.
    bool vertex_system_changed = false;
};

// What the element routines compute from besides the state: the run's settings and data,
// fixed for one assembly, so that an element reads nothing of the program state itself.
struct element_inputs_t {
    int32_t levels = 1;                         // p levels of the run: curved elements take their rule from it
    int32_t nonlinear_stage = 0;                // set: the solids carry the stored stresses below
    const SymMat3f* solid_stresses = nullptr;   // 4 per solid element: the large-deformation state
    size_t solid_stress_count = 0;
    const SymMat3f* solid_thermal_stresses = nullptr; // the same layout: their thermal part, forces only (or none)
    const body_load_t* body_loads = nullptr;    // one load vector per record
    int32_t n_body_loads = 0;
    bool thermal = false;                       // thermal run: temperature loads and point temperatures
    double temp_gradient = std::numeric_limits<double>::quiet_NaN(); // across the shells' thickness; NaN = none
    bool six_dof_model = false;                 // shell-only model: six values per k11 row
    bool drilling_tie = false;                  // mixed model: the shells' drilling rotations tied to their membrane's turn
    bool scattered_loads = true;                // force-type loads reach the right-hand sides (not in dynamic and buckling runs)
    // The level being assembled: which modes the face and edge loads reach.
    int32_t p_cycle = 0;                        // current p level, 0 for p = 1
    int32_t p_stage = 1;                        // 1 first level, 0 after the hand-over, -1 during the p-cycles
    int32_t vertex_system = 0;                  // vertex rows and active edges: a p-cycle's own dofs lie past them
    const struct dynamic_assembly_t* dynamic = nullptr; // the dynamic solver's elements and scatter; null = static
};

// What the dynamic solver's assembly changes in the element loop: its element routines
// (lumped masses, rotary inertias and the geometric stiffness of a prestress) and a scatter
// that adds the masses to its own mass diagonal besides the static scatter's work.
struct dynamic_assembly_t {
    const solid_prestress_t* solid_prestress = nullptr; // prestressed runs: the solids' stress state, else null
    const Vec6f* shell_motion = nullptr;   // prestressed runs: translation and rotation per 6-dof entity
    size_t shell_motion_count = 0;
    const int32_t* class_index_map = nullptr; // mixed models: an entity's place in its class
    size_t class_map_count = 0;
    // In place of the static scatter of an element (full as for AssembleSystem); the
    // element's lumped masses and rotary inertias are in s.
    void (*scatter)(const element_scatter_t& s, uint8_t full) = nullptr;
};
