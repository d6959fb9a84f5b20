/*
 * Blocks each arriving thread on a condition variable until the last one of the team advances the
 * generation.
 */
#include "elements/team_barrier.h"

void TeamBarrier::start(int32_t team)
{
    std::lock_guard<std::mutex> hold(_lock);
    _team = team;
    _waiting = 0;
}

void TeamBarrier::wait()
{
    std::unique_lock<std::mutex> hold(_lock);
    // A late waker compares generations, since the count may already belong to the next round.
    const uint64_t generation = _generation;
    if (++_waiting == _team) {
        _waiting = 0;
        ++_generation;
        _passed.notify_all();
        return;
    }
    _passed.wait(hold, [this, generation] { return _generation != generation; });
}
