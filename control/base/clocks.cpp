/*
 * Supplies wall-clock and process CPU times and prints the accumulated phase times as a table. The
 * wall-clock origin is set lazily by the first GetTime call, so that call decides where elapsed
 * time starts.
 */
#include "control/base/clocks.h"

#include <cstdio>
#include <string>

#include "platform/process_clock.h"

TimingTable timing_table;

namespace {
double clock_origin = -1.0; // wall-clock time of the first GetTime call; negative = not set
}

double GetTime(int cpu)
{
    // A CPU request reads the wall clock only while the origin is unset.
    if (clock_origin < 0.0 || cpu == 0) {
        const double now = WallClockSeconds();
        if (clock_origin < 0.0)
            clock_origin = now;
        if (cpu == 0)
            return now - clock_origin;
    }
    return ProcessCpuSeconds();
}

void TimeStat::print(const char* label) const
{
    const std::string text = std::string(label) + ":";
    std::printf("%-35s %.1fs, %.3gs per call, %d calls\n", text.c_str(), seconds,
                calls ? seconds / calls : 0.0, calls);
}

void TimingTable::print() const
{
    static const char* const labels[N_ROWS] = {
        "Matrix with rhs assembly", "Rhs only assembly", "Solver", "Stress computation",
        "Line search", "Matrix-vector multiplication", "Preconditioner application",
        "Stress transformation"};
    // Row 7 is printed after row 3; labels and rows are still indexed by the enum value.
    static const int order[N_ROWS] = {0, 1, 2, 3, 7, 4, 5, 6};
    for (int row : order)
        rows[row].print(labels[row]);
    std::fflush(stdout);
}
