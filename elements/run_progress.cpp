#include "elements/run_progress.h"

void RunProgress::start(int32_t runs)
{
    if (runs > _size) {
        _done = std::make_unique<std::atomic<bool>[]>(static_cast<size_t>(runs));
        _size = runs;
    }
    for (int32_t r = 0; r < runs; ++r)
        _done[r].store(false, std::memory_order_relaxed);
}

void RunProgress::finish(int32_t run)
{
    _done[run].store(true);
    // A sleeper counted itself before it looked at the flags, under the lock: either it saw
    // this run done or it is woken here.
    if (_sleepers.load() > 0) {
        { std::lock_guard<std::mutex> hold(_lock); }
        _finished.notify_all();
    }
}

void RunProgress::waitFor(int32_t run)
{
    if (_done[run].load(std::memory_order_acquire))
        return;
    std::unique_lock<std::mutex> hold(_lock);
    _sleepers.fetch_add(1);
    _finished.wait(hold, [&] { return _done[run].load(); });
    _sleepers.fetch_sub(1);
}
