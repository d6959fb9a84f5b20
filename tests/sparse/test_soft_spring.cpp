#include "sparse/soft_spring.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "control/globals.h"
#include "tests/support/fatal_exit.h"

namespace {

class FatalPath : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FatalPath, PreconditionerFailureCodeFollowsTheSolveMode)
{
    EXPECT_EXIT(
        {
            StdoutToStderr();
            PreconditionerFailure();
        },
        ::testing::ExitedWithCode(FatalStatus(16)), "Fatal error #16: 'Non positive definite preconditioner'");
    EXPECT_EXIT(
        {
            StdoutToStderr();
            solve_mode = 3;
            PreconditionerFailure();
        },
        ::testing::ExitedWithCode(FatalStatus(43)), "Fatal error #43");
    EXPECT_EXIT(
        {
            StdoutToStderr();
            solution_type = ST_DYNAMIC;
            nonlinear_stage = 1;
            PreconditionerFailure();
        },
        ::testing::ExitedWithCode(FatalStatus(40)), "Fatal error #40");
}

TEST_F(FatalPath, DivergingCgmRaisesTheSpringFourTimesThenStops)
{
    EXPECT_EXIT(
        {
            StdoutToStderr();
            for (int i = 0; i < 4; ++i)
                if (DivergingCGM() != 0x10000)
                    std::exit(3);
            if (spring.step() != 3)
                std::exit(4);
            DivergingCGM();
        },
        ::testing::ExitedWithCode(FatalStatus(16)), "Fatal error #16: 'Diverging CGM'");
    EXPECT_EXIT(
        {
            StdoutToStderr();
            spring.setValue(1e-6);
            DivergingCGM();
        },
        ::testing::ExitedWithCode(FatalStatus(16)), "Diverging CGM");
}

} // namespace
