/*
 * Hands one turn round a team of threads under a single mutex: wait sleeps until the turn is the
 * caller's, and pass and finish move it on through advance. start must run first, as it sizes the
 * flags advance walks.
 */
#include "elements/scatter_turns.h"

void ScatterTurns::start(int32_t team)
{
    std::lock_guard<std::mutex> hold(_lock);
    _finished.assign(static_cast<size_t>(team), 0);
    _turn = 0;
}

void ScatterTurns::wait(int32_t thread)
{
    std::unique_lock<std::mutex> hold(_lock);
    _changed.wait(hold, [this, thread] { return _turn == thread; });
}

void ScatterTurns::advance(int32_t from)
{
    const int32_t team = static_cast<int32_t>(_finished.size());
    // No thread has number -1, so once all have finished the turn matches nobody.
    _turn = -1;
    // k reaches team, so from itself is tried last: with team 4 and from 2 the order is 3, 0, 1,
    // 2, and a lone unfinished thread gets its turn back.
    for (int32_t k = 1; k <= team; ++k) {
        const int32_t next = (from + k) % team;
        if (!_finished[next]) {
            _turn = next;
            break;
        }
    }
    _changed.notify_all();
}

void ScatterTurns::pass(int32_t thread)
{
    std::lock_guard<std::mutex> hold(_lock);
    if (_turn == thread)
        advance(thread);
}

void ScatterTurns::finish(int32_t thread)
{
    std::lock_guard<std::mutex> hold(_lock);
    // Set before advance, or the turn could come straight back to this thread.
    _finished[thread] = 1;
    if (_turn == thread)
        advance(thread);
}
