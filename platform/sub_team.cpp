#include "platform/sub_team.h"

namespace {

// Turns of the spin before a waiting thread of a part sleeps: 50-80 microseconds, a tenth of
// the runtime's own spin (platform/wait_policy.cpp); a part waits at its barriers only while
// the other part's work of one product step runs.
constexpr int32_t SPIN_TURNS = 4000;

inline void Pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

void SubTeam::barrier()
{
    const uint32_t generation = _generation.load(std::memory_order_acquire);
    if (_arrived.fetch_add(1, std::memory_order_acq_rel) + 1 == _size) {
        _arrived.store(0, std::memory_order_relaxed);
        {
            const std::lock_guard<std::mutex> lock(_mutex);
            _generation.store(generation + 1, std::memory_order_release);
        }
        _woken.notify_all();
        return;
    }
    for (int32_t turn = 0; turn < SPIN_TURNS; ++turn) {
        if (_generation.load(std::memory_order_acquire) != generation)
            return;
        Pause();
    }
    std::unique_lock<std::mutex> lock(_mutex);
    _woken.wait(lock, [&] { return _generation.load(std::memory_order_acquire) != generation; });
}
