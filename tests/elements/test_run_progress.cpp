#include <gtest/gtest.h>

#include <omp.h>

#include <atomic>
#include <vector>

#include "elements/run_progress.h"

namespace {

// Runs handed out to threads as the element loop hands them out, each after the one before
// it: every run reads what the run it waited for wrote (plain memory, no atomics), so a wait
// that returned early or without ordering the writes shows as a wrong count.
TEST(RunProgress, AWaitReturnsOnlyOnceTheRunIsDoneAndSeesItsWrites)
{
    constexpr int32_t RUNS = 2000;
    for (int32_t threads : {1, 4, 8}) {
        for (int32_t pass = 0; pass < 3; ++pass) {
            RunProgress progress;
            progress.start(RUNS);
            std::vector<int64_t> values(RUNS, -1);
            std::atomic<int32_t> next{0};
#pragma omp parallel num_threads(threads)
            for (int32_t run = next++; run < RUNS; run = next++) {
                if (run > 0)
                    progress.waitFor(run - 1);
                values[run] = run == 0 ? 0 : values[run - 1] + 1;
                progress.finish(run);
            }
            for (int32_t run = 0; run < RUNS; ++run)
                ASSERT_EQ(values[run], run) << threads << " threads";
        }
    }
}

// A second pass over fewer runs starts with none done.
TEST(RunProgress, StartForgetsThePassBefore)
{
    RunProgress progress;
    progress.start(8);
    for (int32_t run = 0; run < 8; ++run)
        progress.finish(run);
    progress.start(4);
    std::atomic<bool> returned{false};
#pragma omp parallel num_threads(2)
    {
        if (omp_get_thread_num() == 0) {
            progress.waitFor(3);
            returned = true;
        } else {
            EXPECT_FALSE(returned.load());
            progress.finish(3);
        }
    }
    EXPECT_TRUE(returned.load());
}

} // namespace
