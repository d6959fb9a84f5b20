/*
 * Decides when a load increment is given up and ends the run with its last errors.
 * IterateIncrements calls exhausted() only for an evaluation that did not finish the increment,
 * and calls IncrementDoesNotConverge() once it returns true.
 */
#include "control/increment_control.h"

#include <algorithm>
#include <cmath>

#include "control/base/fatal_error.h"
#include "sparse/iterations/soft_spring.h"

bool increment_control_t::exhausted(double error_r, double error_u)
{
    ++iterations;
    // A new low of either error counts as progress; an equal value does not.
    if (error_r < lowest_r || error_u < lowest_u)
        without_progress = 0;
    else
        ++without_progress;
    lowest_r = std::min(lowest_r, error_r);
    lowest_u = std::min(lowest_u, error_u);
    // No later iteration gets closer from a state that is not a number.
    if (!std::isfinite(error_r) || !std::isfinite(error_u))
        return true;
    // The bound is exceeded, not reached: with 500, the call that counts iteration 501 returns
    // true.
    return without_progress >= STALLED_ITERATIONS || iterations > mostIterations();
}

int32_t increment_control_t::mostIterations() const
{
    // Damping 0.05 gives 50 / 0.05 = 1000 iterations; 0.5 gives 100, so 500 holds. The 1e8 cap
    // keeps the cast within int32_t.
    const double by_damping = damping > 0.0 ? 50.0 / damping : 0.0;
    return by_damping > MOST_ITERATIONS ? static_cast<int32_t>(std::min(by_damping, 1e8)) : MOST_ITERATIONS;
}

void IncrementDoesNotConverge(int32_t increment, int32_t iterations, double error_r, double error_u)
{
    if (!spring.isOff() && !spring.hasValue())
        FatalError(FATAL_NONLINEAR_SOLVE,
                   "Load increment %d has not converged in %d iterations: errorR = %.3g  errorU = %.3g; the "
                   "stiffness is singular, a soft spring of %.3g holds the model",
                   increment, iterations, error_r, error_u, spring.value());
    FatalError(FATAL_NONLINEAR_SOLVE,
               "Load increment %d has not converged in %d iterations: errorR = %.3g  errorU = %.3g", increment,
               iterations, error_r, error_u);
}
