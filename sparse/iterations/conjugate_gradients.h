#pragma once

// The conjugate-gradient solvers of the refined p levels. Both stop on their tolerance or
// end through DivergingCGM (too large a residual, 15000 iterations, more than five sign
// changes of the step): that raises the soft spring and asks for a retry, or ends the run.
// A solve that stopped at a limit is never reported as converged.

#include <cstdint>

#include "elements/vectors.h"

// Result of a solve that diverged and raised the soft spring: the coarse model must be
// factorised again with it before a retry.
constexpr int32_t SPRING_RAISED = 0x10000;

// What a conjugate-gradient solve of a level did.
struct cg_result_t {
    bool converged = false;      // stopped on its tolerance (at once for a zero right-hand side)
    bool spring_raised = false;  // diverged and raised the soft spring: factorise again, then retry
    int32_t iterations = 0;
    double residual = 0.0;       // the relative residual it stopped at
    int32_t switching_mask = 0;  // contacts the pass after a converged solve switched; 0 = none
};

// The whole system of the level (n_unknown_nodes dofs), two-level preconditioner; x holds
// the initial guess and receives the solution.
cg_result_t SolvePCG(Vec3d* x, double eps);
// The hierarchic dofs on the Schur complement with the block-diagonal preconditioner; the
// vertex part of x is overwritten with K11^-1 f_v, the hierarchic part is the initial
// guess and receives the solution. Never switches contacts.
cg_result_t SolveCondensedPCG(Vec3d* x, double eps);
// Prints the relative residuals of the level's solution x (n dofs).
void CheckResidual(const Vec3d* x, int32_t n);

double MaxAbsArrayVec3d(const Vec3d* v, int32_t n);
double MaxAbsDiff(const Vec3d* a, const Vec3d* b, int32_t n);
