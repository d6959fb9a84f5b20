#pragma once

// What a conjugate-gradient solve did, as the level solves and the contact library's
// constrained solve report it.

#include <cmath>
#include <cstdint>

#include "control/base/fatal_codes.h"
#include "control/base/fatal_error.h"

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

// A NaN passes every "not above the tolerance" test: an iteration that meets one has no
// answer, whatever its stop rule says.
inline void RequireNumericResidual(double residual)
{
    if (std::isnan(residual))
        FatalError(FATAL_LINEAR_SOLVE, "The residual of the iteration is not a number");
}
