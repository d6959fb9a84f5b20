#pragma once

// The linear system of one p level: the block matrices and right-hand sides are cleared,
// the nodal loads added, the elements assembled in two passes of the parallel element loop
// (replacement springs last, their stiffness set in between), a copy of the unconstrained
// vertex system kept in the work file for the reaction forces, the fixes applied and the
// model checked for rigid body modes and for a missing load.

#include <cstdint>

#include "elements/assembly_state.h"

// full != 0: every block of every element into targets cleared first; 0: the vertex system
// at the first level, the blocks of the current level during the p-cycles. Failures are
// fatal; an unconstrained model without the option rbm ends with 17 "Rigid Body mode exists"
// (in a static run: the dynamic solver's runs take free bodies as they come).
void AssembleSystem(uint8_t full, assembly_state_t* state);
// The same with the dynamic solver's element routines and scatter (null: the static ones);
// after_fixes (or null) runs once the fixes are applied, before the rigid-mode check, which
// then neither stops on rigid modes nor warns of a missing load.
void AssembleLevelSystem(uint8_t full, assembly_state_t* state, const dynamic_assembly_t* dynamic,
                         void (*after_fixes)());

// Every replacement spring (spring contact of type 7) without a normal stiffness takes
// replSpring / 3 times the trace of the vertex system's diagonal block at its slave (the
// mean of its end nodes' blocks for an edge slave); a spring of base type 0, 3 or 5 takes
// the same tangential stiffness, any other none.
void SetReplacementSpringStiffness();
