/*
 * Checks the clocks, the printed timing table and the memory figures of the process. The clock
 * test needs a fresh process because the time origin is set by the first call, while the table is
 * compared as exact text and the memory figures by sign and order.
 */
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "control/base/clocks.h"
#include "platform/process_memory.h"

namespace {

// The first call of a process must be the test's own: it runs in a process started afresh.
TEST(Clocks, WallClockStartsAtTheFirstCall)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports its verdict through the exit status, since a failed expectation inside it
    // would not be counted by the parent.
    EXPECT_EXIT(
        {
            const double first = GetTime(0);
            std::exit(first >= 0.0 && first < 1.0 && GetTime(1) >= 0.0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(TimingTable, PrintsEveryRowInItsOrder)
{
    TimingTable table;
    // Two additions give 2.0 s over 2 calls, so 1 s per call. Rows without calls must print 0 per
    // call rather than divide by zero.
    table.rows[TimingTable::SOLVER].add(1.5);
    table.rows[TimingTable::SOLVER].add(0.5);
    ::testing::internal::CaptureStdout();
    table.print();
    const std::string text = ::testing::internal::GetCapturedStdout();
    const std::string expected =
        "Matrix with rhs assembly:           0.0s, 0s per call, 0 calls\n"
        "Rhs only assembly:                  0.0s, 0s per call, 0 calls\n"
        "Solver:                             2.0s, 1s per call, 2 calls\n"
        "Stress computation:                 0.0s, 0s per call, 0 calls\n"
        "Stress transformation:              0.0s, 0s per call, 0 calls\n"
        "Line search:                        0.0s, 0s per call, 0 calls\n"
        "Matrix-vector multiplication:       0.0s, 0s per call, 0 calls\n"
        "Preconditioner application:         0.0s, 0s per call, 0 calls\n";
    EXPECT_EQ(text, expected);
}

TEST(MemoryFigures, MeasureTheProcess)
{
    // The amounts depend on the machine, so only signs and the order of peak and present values
    // are compared.
    EXPECT_GT(GetWorkingSetSize(), 0);
    EXPECT_GE(GetPeakWorkingSetSize(), GetWorkingSetSize());
    EXPECT_GE(GetPeakVirtualMemorySize(), GetVirtualMemorySize());
    EXPECT_GT(AvailableMemoryBytes(), 0);
}

} // namespace
