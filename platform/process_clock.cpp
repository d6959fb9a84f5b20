#include "platform/process_clock.h"

#include <ctime>

double WallClockSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Whole milliseconds, as the original runtime's time-with-milliseconds call gives them.
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec / 1000000) / 1000.0;
}

double ProcessCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
