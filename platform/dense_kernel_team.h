#pragma once

#include <cstdint>

// The level-3 dense kernels (dgemm_, dsyrk_, dtrsm_, dpotrf_) are defined by this program for
// the whole process, the sparse direct solver's kit included: each call of enough work is cut
// into tiles fixed by its sizes alone, which a team of our own shares out, and every tile runs
// OpenBLAS's kernel on one thread. OpenBLAS's own threads spin for each other between steps:
// beside jobs that keep every processor busy, a factorisation on them took 20 to 40 times as
// long as on a quiet machine, on this team 7 times, its threads waiting the runtime's bounded
// way. The tiles do not depend on the team's size, so neither do the kernels' bits.

// The team size of the kernels called outside any parallel region from here on (at least 1).
void SetDenseKernelThreads(int32_t threads);
int32_t DenseKernelThreads();
