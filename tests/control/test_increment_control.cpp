#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "control/increment_control.h"

namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
constexpr double INFINITE = std::numeric_limits<double>::infinity();

increment_control_t StartedIncrement()
{
    increment_control_t c{1.0, 1e-4, 1e-2, 1e-6};
    c.start(false);
    return c;
}

// An increment whose corrections were tiny three times running has converged, unless its
// residual or correction is not a number: a NaN passed every test it was not greater than,
// and an overflowing state ended "converged" after three tiny steps.
TEST(IncrementControl, ANonNumericStateNeverConverges)
{
    struct Case {
        double error_r, error_u;
        bool finished;
    };
    const Case cases[] = {{1e-8, 1e-8, true},         {NOT_A_NUMBER, 1e-8, false}, {1e-8, NOT_A_NUMBER, false},
                          {INFINITE, 1e-8, false},    {1e-8, -INFINITE, false},    {NOT_A_NUMBER, NOT_A_NUMBER, false}};
    for (const Case& c : cases) {
        increment_control_t control = StartedIncrement();
        for (int k = 0; k < 3; ++k)
            control.countCorrection(1e-9);
        EXPECT_EQ(control.finished(c.error_r, c.error_u), c.finished) << c.error_r << " " << c.error_u;
    }
}

// Such a state cannot get closer: the increment is given up at once, not after the hundred
// iterations without progress of a stalled one.
TEST(IncrementControl, ANonNumericStateEndsTheIncrementAtOnce)
{
    for (const double bad : {NOT_A_NUMBER, INFINITE}) {
        increment_control_t control = StartedIncrement();
        EXPECT_FALSE(control.exhausted(0.5, 0.5));
        EXPECT_TRUE(control.exhausted(bad, 0.4));
        control = StartedIncrement();
        EXPECT_TRUE(control.exhausted(0.4, bad));
    }
}

// Steps that overshoot the state as far as they move it swing about its end: once no
// iteration has come closer for the stalled count, the increment is given up.
TEST(IncrementControl, AnIncrementThatSwingsEnds)
{
    increment_control_t control = StartedIncrement();
    EXPECT_FALSE(control.exhausted(0.5, 0.5));
    // Swinging between two states both further than the first.
    int32_t stalled = 0;
    do
        ++stalled;
    while (!control.exhausted(stalled % 2 ? 0.7 : 0.6, stalled % 2 ? 0.6 : 0.7));
    EXPECT_EQ(stalled, increment_control_t::STALLED_ITERATIONS);
}

} // namespace
