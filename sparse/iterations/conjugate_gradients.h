#pragma once

// The conjugate-gradient solvers of the refined p levels. Both stop on their tolerance or
// end through DivergingCGM (too large a residual, 15000 iterations, more than five sign
// changes of the step): that raises the soft spring and asks for a retry, or ends the run.
// A solve that stopped at a limit is never reported as converged.

#include <cstdint>

#include "elements/vectors.h"
#include "sparse/iterations/cg_result.h"

// The whole system of the level (n_unknown_nodes dofs), two-level preconditioner; x holds
// the initial guess and receives the solution.
cg_result_t SolvePCG(Vec3d* x, double eps);
// The hierarchic dofs on the Schur complement with the block-diagonal preconditioner; the
// vertex part of x is overwritten with K11^-1 f_v, the hierarchic part is the initial
// guess and receives the solution. Never switches contacts.
cg_result_t SolveCondensedPCG(Vec3d* x, double eps);
// Prints the relative residual the last solve stopped on ("Normalized residual") and the
// preconditioned residual of the level's solution x (n dofs).
void CheckResidual(const Vec3d* x, int32_t n);

