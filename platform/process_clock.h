#pragma once

// Wall clock with milliseconds and the CPU time of the whole process (user plus kernel).
double WallClockSeconds();
double ProcessCpuSeconds();
