#pragma once

#include "control/clocks.h"

// The figures of the XML solver log; each phase adds its own.
struct SolverLog {
    TimeStat wf_write_time; // WFWriteTime, WFWriteTimeCalls: every work-file write
    TimeStat wf_read_time;  // WFReadTime, WFReadTimeCalls: every work-file read
};

extern SolverLog solver_log; // the run's log figures; written out at the end of the run
