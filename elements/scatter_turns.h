#pragma once

// The order in which the threads of the element loop scatter: turns go round the team in
// thread order, one batch of a thread's elements a turn, so that every shared entry sums
// its contributions in the same order on every run with the same thread count. A thread
// waits for its turn asleep, never spinning, so a loaded machine loses no time to it.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

class ScatterTurns {
public:
    // Turns for threads 0 .. team - 1, the first one thread 0's.
    void start(int32_t team);
    // Blocks until it is thread's turn.
    void wait(int32_t thread);
    // thread's turn is over: the next thread of the team that has not finished takes it.
    void pass(int32_t thread);
    // thread scatters nothing more; a turn that comes to it goes on at once.
    void finish(int32_t thread);

private:
    void advance(int32_t from);

    std::mutex _lock;
    std::condition_variable _changed;
    std::vector<char> _finished;
    int32_t _turn = 0;
};
