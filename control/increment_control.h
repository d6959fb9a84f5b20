#pragma once

// The iteration rule of one load increment, shared by both drivers: damped corrections until
// the residual and the correction are below the tolerance (or the correction stayed tiny
// three times running), then, where prescribed motion or self-loading contacts have to be
// reached exactly, "Final steps" with step length 1 until the same holds again. An increment
// that gets no closer for STALLED_ITERATIONS iterations, or that has not converged after its
// bound, cannot converge: it ends the run.

#include <cmath>
#include <cstdint>
#include <limits>

#include "control/base/messages.h"

struct increment_control_t {
    // Iterations without a new lowest errorR or errorU after which an increment has stalled.
    static constexpr int32_t STALLED_ITERATIONS = 100;
    // The most iterations of an increment: a few hundred, more where a small damping takes
    // many steps on purpose (each takes that share of the correction).
    static constexpr int32_t MOST_ITERATIONS = 500;

    double damping;
    double tolerance;
    double reset_above;  // a correction above this restarts the count of tiny ones
    double count_below;  // a correction below this is a tiny one

    double step = 0.0;
    int32_t small = 0;
    bool final = false;
    int32_t iterations = 0;     // evaluations of the increment that did not end it
    int32_t without_progress = 0;
    double lowest_r = std::numeric_limits<double>::infinity();
    double lowest_u = std::numeric_limits<double>::infinity();

    // A new increment: damped steps; final steps only when some motion is prescribed.
    void start(bool prescribed_motion)
    {
        step = damping;
        small = 0;
        final = !prescribed_motion;
        iterations = 0;
        resetProgress();
    }
    void countCorrection(double error_u)
    {
        if (error_u > reset_above)
            small = 0;
        else if (error_u < count_below)
            ++small;
    }
    // A state whose errors are not numbers has no answer, however small its corrections were.
    bool converged(double error_r, double error_u) const
    {
        if (!std::isfinite(error_r) || !std::isfinite(error_u))
            return false;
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
        resetProgress();
        return false;
    }
    // Counts an iteration that did not finish the increment; true when the increment has
    // stalled, reached its bound or lost its errors to a NaN or an infinity.
    bool exhausted(double error_r, double error_u);
    int32_t mostIterations() const;

private:
    // The final steps start from a new step length: their errors are measured afresh.
    void resetProgress()
    {
        without_progress = 0;
        lowest_r = lowest_u = std::numeric_limits<double>::infinity();
    }
};

// The fatal error of an increment that cannot converge (code 43, as the other failures of
// the increments' solves), with its last errors; a model that only a soft spring the solves
// raised holds is singular, and the text says so.
[[noreturn]] void IncrementDoesNotConverge(int32_t increment, int32_t iterations, double error_r, double error_u);
