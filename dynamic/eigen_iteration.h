#pragma once

// What the Rayleigh-quotient and the buckling iterations share around one mode: the set-up
// and the closing line of a converged mode.

#include <cstdint>

#include "dynamic/eigen_operators.h"
#include "dynamic/eigen_state.h"

void PrintRestartPeriod(int32_t period, double epsilon);

// x deflated against the found modes, the mode's preconditioner blocks prepared and the
// restart period printed; returns the period.
template <class V>
int32_t StartModeIteration(EigenOperators<V>& ops, V* x, V* work, double epsilon)
{
    ops.deflate(x, work);
    ops.beginMode();
    const int32_t period = RestartPeriod();
    PrintRestartPeriod(period, epsilon);
    return period;
}

// "iter ..." with the steps taken, the eigenvalue, the last ratio and step norm, and the
// wall-clock time since t0 in all and per step.
void PrintModeConverged(int32_t steps, double lambda, double ratio, double rn, double t0);
