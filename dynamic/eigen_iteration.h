#pragma once

// What the Rayleigh-quotient and the buckling iterations share around one mode: the set-up,
// the acceptance of a mode, what an iteration ended with and the closing line of a converged
// mode.

#include <cstdint>

#include "dynamic/eigen_operators.h"
#include "dynamic/eigen_state.h"

void PrintRestartPeriod(int32_t period, double epsilon);

// What one mode's iteration ended with.
struct mode_iteration_t {
    double lambda = 0.0;    // the eigenvalue (the load factor in buckling runs)
    bool converged = false; // accepted by AcceptsMode; false after the step limit
    int32_t steps = 0;      // steps taken over all cycles
    double ratio = 1.0;     // the value's latest relative change
    double residual = 1.0;  // the relative residual of the latest iterate
};

// A mode's value falls slowly on a pencil that converges slowly (a thin wall): a change below
// the tolerance in one step does not make it an answer, its relative residual
// ||K x - lambda M x|| / (lambda ||M x||) must be small as well. The value's error goes with
// the square of the residual over the gap to the next mode, so the bound is the square root of
// the tolerance (not below 1e-3).
double ResidualBound(double epsilon);

// What of a shifted value lambda is the shift's rounding: the value without the shift is
// known to this share of lambda only.
constexpr double SHIFT_ROUNDING = 1e-10;

// The scale of a mode's value for its relative change and residual: lambda without the
// stiffness shift, not below the shift's rounding (a rigid motion of a shifted model, whose
// value without the shift is that rounding). Judged against the shift itself, a large shift
// let modes stop far from their values (0, 616.6 and 755.2 Hz for the 83.4 Hz pair and
// 499.5 Hz of a cantilever).
double UnshiftedScale(double shifted_lambda);

// A step's verdict on the mode: the residual meets its bound, and the value's change meets the
// tolerance or lies below rounding (the value moved against the direction the iteration
// drives it, which exact arithmetic never does).
bool AcceptsMode(double ratio, bool against_the_drive, double residual, double epsilon);

// The verdict at the end of a long cycle that did not lower the residual: on stiff springs or
// bonds it stalls above its bound, ruled by the stiffest directions, while the value is right.
// Below the tolerances where the value's change decides, the mode is an answer when its value
// changed by no more than the tolerance over the whole cycle (cycle_change, relative).
bool AcceptsStalledMode(double cycle_change, double epsilon);

// The restart period after a cycle whose residual in the preconditioner's norm went from
// cycle_start to residual: twice as long (to a limit) when it did not halve, whatever the
// value did. What is left then lies along directions the preconditioner holds apart (stiff
// springs between hierarchic dofs, the through-thickness directions of a thin wall), which a
// restart every few steps never reaches.
int32_t NextPeriod(int32_t period, double residual, double cycle_start);

// A cycle of `cycle` steps, long enough to tell, that lowered the residual by less than a
// hundredth of its start.
bool CycleStalled(int32_t cycle, double residual, double cycle_start);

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
