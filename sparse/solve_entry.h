#pragma once

#include "elements/vectors.h"

struct level_solution_t;

// The solve step of one level after its assembly: the first level through the coarse
// model; a rigid-body-mode pass when modes have to be removed; per-solve data freed.
void SolveLinearSystem(level_solution_t* x);
void SolveLinearSystem6(Vec6d* x);
void FreeSolverData();
