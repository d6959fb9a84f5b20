#pragma once

// Which runs of elements of one pass are scattered, for the threads whose runs must follow
// them. A thread that finds a run unfinished sleeps until it is done, never spins: on a
// loaded machine a spinning wait takes the processor from the threads that still work.
// Finishing a run orders every write before it ahead of every access after the wait for it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

class RunProgress {
public:
    // Before the threads start: runs 0 .. runs - 1, none done.
    void start(int32_t runs);
    void finish(int32_t run);
    // Returns when run is done.
    void waitFor(int32_t run);

private:
    std::unique_ptr<std::atomic<bool>[]> _done;
    int32_t _size = 0;
    std::atomic<int32_t> _sleepers{0};
    std::mutex _lock;
    std::condition_variable _finished;
};
