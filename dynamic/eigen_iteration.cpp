#include "dynamic/eigen_iteration.h"

#include "control/base/clocks.h"
#include "control/base/messages.h"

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
