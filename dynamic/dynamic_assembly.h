#pragma once

// The level assembly of the dynamic solver: the static assembly's framework and scatter,
// with the element routines that also give the lumped masses, the rotary inertias of the
// shells and the geometric stiffness of a prestress. The masses are summed per dof node
// into mass_diag (and mass_diag6 in shell-only models), which must be sized for every dof
// node; in buckling runs the geometric stiffness, negated, goes to the second value arrays
// of the blocks, in prestressed modal runs into the stiffness itself. A frequency-response
// run also builds its right-hand sides (dynamic/response_rhs.h).

#include <cstdint>
#include <utility>

#include "elements/assembly_state.h"
#include "elements/block_scatter.h"

// withMatrix as AssembleSystem's full (the run passes false: the starter and shell-only
// levels scatter into the vertex system, the p-cycle level into the hierarchic blocks).
// Prints "tot_mass" on the p-cycle level or with withMatrix.
void AssembleSystemDyn(bool withMatrix, assembly_state_t* state);

// The static scatters with the masses of the element's functions: AssembleMatrixDyn
// everything; AssembleK12Dyn the vertex system (masses only in shell-only models and in
// models without 3-dof nodes: the others take theirs at the p-cycle); AssembleK22Dyn the
// hierarchic blocks with the masses of the vertex and quadratic edge functions.
void AssembleMatrixDyn(const element_scatter_t& s);
void AssembleK12Dyn(const element_scatter_t& s);
void AssembleK22Dyn(const element_scatter_t& s);

// The total mass: xx summed over every mass_diag block, with the concentrated masses attached
// to the model.
double TotalMass();

// 0: dof node i is a k11 row; 1: a row of k22; 2: beyond.
int32_t BlockOfIndex(int32_t i);
// Adds block as the (i, j) block of the stiffness (its transpose at (j, i) when j < i);
// returns the block classes of the smaller and the larger dof node. No place for the pair
// is fatal 1.
std::pair<int32_t, int32_t> AddToStiffnessMatrix(int32_t i, int32_t j, const Mat3d& block);
