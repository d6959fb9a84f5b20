#pragma once

// The iteration rule of one load increment, shared by both drivers: damped corrections until
// the residual and the correction are below the tolerance (or the correction stayed tiny
// three times running), then, where prescribed motion or self-loading contacts have to be
// reached exactly, "Final steps" with step length 1 until the same holds again.

#include <cstdint>

#include "control/base/messages.h"

struct increment_control_t {
    double damping;
    double tolerance;
    double reset_above;  // a correction above this restarts the count of tiny ones
    double count_below;  // a correction below this is a tiny one

    double step = 0.0;
    int32_t small = 0;
    bool final = false;

    // A new increment: damped steps; final steps only when some motion is prescribed.
    void start(bool prescribed_motion)
    {
        step = damping;
        small = 0;
        final = !prescribed_motion;
    }
    void countCorrection(double error_u)
    {
        if (error_u > reset_above)
            small = 0;
        else if (error_u < count_below)
            ++small;
    }
    bool converged(double error_r, double error_u) const
    {
        return (error_r < tolerance && error_u < tolerance) || small >= 3;
    }
    // True when the increment is done; a first convergence that still has to reach the
    // prescribed motion switches to the final steps instead.
    bool finished(double error_r, double error_u)
    {
        if (!converged(error_r, error_u))
            return false;
        if (final)
            return true;
        Message("Final steps\n");
        step = 1.0;
        final = true;
        small = 0;
        return false;
    }
};
