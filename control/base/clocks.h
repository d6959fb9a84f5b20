#pragma once

#include <cstdint>

// cpu = 0: wall-clock seconds since the clock origin (the first call of either mode);
// cpu != 0: CPU seconds of the process.
double GetTime(int cpu);

struct TimeStat {
    double seconds = 0.0;
    int32_t calls = 0;

    void add(double dt) { seconds += dt; ++calls; }
    void print(const char* label) const;
};

// Per-phase CPU times printed at the end of a solve.
struct TimingTable {
    enum Row {
        MATRIX_WITH_RHS_ASSEMBLY = 0,
        RHS_ONLY_ASSEMBLY = 1,
        SOLVER = 2,
        STRESS_COMPUTATION = 3,
        LINE_SEARCH = 4,
        MATRIX_VECTOR_MULTIPLICATION = 5,
        PRECONDITIONER_APPLICATION = 6,
        STRESS_TRANSFORMATION = 7,
        N_ROWS = 8
    };
    TimeStat rows[N_ROWS];

    void print() const;
};

extern TimingTable timing_table; // the run's phase times; each phase's owner adds to its row
