#include "dynamic/eigen_driver.h"

#include <cfloat>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/globals.h"
#include "dynamic/eigen_state.h"
#include "tests/support/fatal_exit.h"

namespace {

struct range_case_t {
    int modes;
    float fmin, fmax;
    int modes_after;
    float fmin_after, fmax_after;
};

class FrequencyRange : public ::testing::TestWithParam<range_case_t> {};

TEST_P(FrequencyRange, IsCorrected)
{
    const range_case_t c = GetParam();
    int modes = c.modes;
    float lo = c.fmin, hi = c.fmax;
    testing::internal::CaptureStdout();
    CorrectFrequencyRange(lo, hi, modes);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(modes, c.modes_after);
    EXPECT_EQ(lo, c.fmin_after);
    EXPECT_EQ(hi, c.fmax_after);
    char line[160];
    std::snprintf(line, sizeof line, "Frequency range after correction: nModesOutput = %d   fMin = %.4g   fMax = %.4g\n",
                  c.modes_after, c.fmin_after, c.fmax_after);
    EXPECT_EQ(out, line);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrequencyRange,
                         ::testing::Values(range_case_t{5, 0.0f, -1.0f, 5, 0.0f, FLT_MAX},   // the defaults
                                           range_case_t{5, -3.0f, 100.0f, 5, 0.0f, 100.0f},  // negative fMin
                                           range_case_t{5, 50.0f, 10.0f, 5, 50.0f, FLT_MAX}, // fMax below fMin
                                           range_case_t{0, 0.0f, -1.0f, 1, 0.0f, FLT_MAX},   // no count, open
                                           range_case_t{-2, 20.0f, 10.0f, 1, 0.0f, FLT_MAX}, // no count, empty
                                           range_case_t{0, 10.0f, 200.0f, 100, 10.0f, 200.0f}));

TEST(ModesToCompute, IsOnePlusTheTruncatedTenPercentMore)
{
    const std::vector<std::pair<int, int>> cases = {{0, 1}, {1, 2}, {5, 6}, {9, 10}, {10, 12}, {20, 23}, {100, 111}};
    for (const auto& [wanted, computed] : cases)
        EXPECT_EQ(ModesToCompute(wanted), computed) << wanted;
}

TEST(RigidCut, CutsBelowTheHighestJumpOfFourOrders)
{
    EXPECT_EQ(RigidCutCount({0.01f, 0.02f, 150.0f, 400.0f}, false), 0);
    EXPECT_EQ(RigidCutCount({1e-6f, 2e-6f, 0.5f, 40.0f}, false), 2);
    // The highest jump wins; a zero below a jump does not make it one.
    EXPECT_EQ(RigidCutCount({1e-9f, 1e-4f, 1e3f, 2e3f}, false), 2);
    EXPECT_EQ(RigidCutCount({0.0f, 0.0f, 5.0f, 9.0f}, false), 0);
    // Six zero rigid modes of the analytic path and the elastic ones: nothing to cut.
    EXPECT_EQ(RigidCutCount({0, 0, 0, 0, 0, 0, 12.0f, 30.0f}, false), 0);
    // Load factors of both signs are compared by magnitude; the shell path compares the
    // signed values and passes over a negative neighbour.
    EXPECT_EQ(RigidCutCount({-1e-6f, 2.0f}, false), 1);
    EXPECT_EQ(RigidCutCount({-1e-6f, 2.0f}, true), 0);
    EXPECT_EQ(RigidCutCount({1e-6f, 2.0f}, true), 1);
    EXPECT_EQ(RigidCutCount({}, false), 0);
}

TEST(CompareModes, ByMagnitude)
{
    lib3::mode_summary_t a{}, b{};
    a.value = -3.0f;
    b.value = 2.0f;
    EXPECT_EQ(CompareModesByAbsValue(&a, &b), 1);
    EXPECT_EQ(CompareModesByAbsValue(&b, &a), -1);
    b.value = 3.0f;
    EXPECT_EQ(CompareModesByAbsValue(&a, &b), 0);
}

class NegativeEigenvalue : public ::testing::Test {
protected:
    void SetUp() override
    {
        solution_type = ST_DYNAMIC;
        prestress = 0;
        k_shift = 0.0;
    }
    void TearDown() override
    {
        prestress = 0;
        k_shift = 0.0;
    }
};

TEST_F(NegativeEigenvalue, IsWarning8AndZeroInAModalRun)
{
    testing::internal::CaptureStdout();
    const double lambda = CorrectEigenvalue(-2.5, 1e-3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "----- Warning #8: 'Negative eigenvalue -2.5'.\n");
    EXPECT_EQ(lambda, 0.0);
}

TEST_F(NegativeEigenvalue, IsFatal40WithAPrestress)
{
    prestress = 1;
    EXPECT_EXIT(
        {
            StdoutToStderr();
            CorrectEigenvalue(-2.5, 1e-3);
        },
        ::testing::ExitedWithCode(FatalStatus(40)), "Negative eigenvalue");
}

TEST_F(NegativeEigenvalue, BucklingKeepsTheSign)
{
    solution_type = ST_BUCKLING;
    EXPECT_EQ(CorrectEigenvalue(-4.0, 1e-3), -4.0);
}

// Only what the shift's rounding holds is zero: a mode of 1e-4 of the shift is a mode (taken
// as 0 below the tolerance times the value, a cantilever's first pair at a large shift was
// written as 0 Hz), and one the rounding leaves known to less than the tolerance ends the run.
TEST_F(NegativeEigenvalue, TheShiftComesOffAndOnlyItsRoundingIsZero)
{
    k_shift = 10.0;
    EXPECT_DOUBLE_EQ(CorrectEigenvalue(110.0, 1e-3), 100.0);
    EXPECT_NEAR(CorrectEigenvalue(10.001, 1e-3), 0.001, 1e-12);
    EXPECT_EQ(CorrectEigenvalue(10.0 + 1e-10, 1e-3), 0.0);
    EXPECT_EXIT(
        {
            StdoutToStderr();
            CorrectEigenvalue(10.0 + 1e-7, 1e-3);
        },
        ::testing::ExitedWithCode(FatalStatus(40)), "The stiffness shift of 10 is too large for the tolerance asked");
}

} // namespace
