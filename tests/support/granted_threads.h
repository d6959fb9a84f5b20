#pragma once

#include <omp.h>

#include <gtest/gtest.h>

// A test whose expectations name a team of `threads` threads (its sums' blocks, its owners,
// the team size it reports) skips where the runtime grants fewer, as under OMP_THREAD_LIMIT:
// the code then runs on the smaller team, which the test cannot foresee.
#define SKIP_UNLESS_GRANTED(threads)                                                                    \
    if (omp_get_thread_limit() >= (threads)) {                                                          \
    } else                                                                                              \
        GTEST_SKIP() << "the runtime grants at most " << omp_get_thread_limit() << " threads, the test names " \
                     << (threads)
