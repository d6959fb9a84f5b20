#pragma once

// A barrier for the threads of one parallel region whose waiting threads sleep, never
// spin: on a loaded machine a spinning wait takes the processor from the threads that are
// still working. Passing it orders every write before it ahead of every access after it.

#include <condition_variable>
#include <cstdint>
#include <mutex>

class TeamBarrier {
public:
    // For a team of threads; before any thread waits.
    void start(int32_t team);
    // Returns when every thread of the team has called it.
    void wait();

private:
    std::mutex _lock;
    std::condition_variable _passed;
    int32_t _team = 1;
    int32_t _waiting = 0;
    uint64_t _generation = 0;
};
