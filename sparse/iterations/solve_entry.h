#pragma once

#include "elements/vectors.h"

struct level_solution_t;

// The solve step of one level after its assembly: the first level through the coarse
// model, a refined level iteratively; a rigid-body-mode pass when modes have to be
// removed; per-solve data freed.
void SolveLinearSystem(level_solution_t* x);
void SolveLinearSystem6(Vec6d* x);
void FreeSolverData();

// A refined level (n_unknown_nodes entries of x): the whole-system solve when contacts,
// rigid-mode vectors or the option solveRM ask for it, the condensed solve otherwise. With
// zeroStart the values in x are not used as the initial guess.
void SolveRefinedModel(Vec3d* x, double eps, bool zeroStart);
// The hierarchic dofs on the Schur complement, then the vertex rows by back-substitution.
void SolveByCondensation(Vec3d* x, double eps, bool zeroStart);
