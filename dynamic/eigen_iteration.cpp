#include "dynamic/eigen_iteration.h"

#include <algorithm>
#include <cmath>

#include "control/base/clocks.h"
#include "control/base/messages.h"

namespace {

// The bound stays at 1e-3 (a value's error of about 1e-6) for tighter tolerances, where the
// value's change decides: the residuals stall near there, at the rounding of the products in
// stiff models (3e-4 on a bonded column).
constexpr double SMALLEST_SQUARED_RESIDUAL = 1e-6;

constexpr int32_t LONGEST_CYCLE = 2560;
constexpr double GROWTH_SHARE = 0.5;
constexpr int32_t STALLED_CYCLE = 100;
constexpr double STALLED_FALL = 0.01;

} // namespace

void PrintRestartPeriod(int32_t period, double epsilon)
{
    Message("restartIteration = %d   epsilon = %.3g\n", period, epsilon);
}

void PrintModeConverged(int32_t steps, double lambda, double ratio, double rn, double t0)
{
    const double t = GetTime(0) - t0;
    Message("iter %d   lambda = %.5g   ratio = %.3g   rn = %.3g\ntime = %.1fs  time per iteration = %.1fs\n", steps,
            lambda, ratio, rn, t, t / steps);
}

double ResidualBound(double epsilon) { return std::sqrt(std::max(epsilon, SMALLEST_SQUARED_RESIDUAL)); }

double UnshiftedScale(double shifted_lambda)
{
    return std::max(std::fabs(shifted_lambda - k_shift), SHIFT_ROUNDING * std::fabs(shifted_lambda));
}

bool AcceptsMode(double ratio, bool against_the_drive, double residual, double epsilon)
{
    return residual <= ResidualBound(epsilon) && (ratio <= epsilon || against_the_drive);
}

int32_t NextPeriod(int32_t period, double residual, double cycle_start)
{
    return residual > GROWTH_SHARE * cycle_start ? std::min(2 * period, LONGEST_CYCLE) : period;
}

bool CycleStalled(int32_t cycle, double residual, double cycle_start)
{
    return cycle >= STALLED_CYCLE && residual > (1.0 - STALLED_FALL) * cycle_start;
}

bool AcceptsStalledMode(double cycle_change, double epsilon)
{
    return epsilon < SMALLEST_SQUARED_RESIDUAL && cycle_change <= epsilon;
}
