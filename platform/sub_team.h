#pragma once

// A fixed part of a parallel region's threads that meets at barriers of its own while the
// rest of the region does other work: the coarse solve on some threads of a product's team
// and the hierarchic blocks on the others. Which threads form a part is decided before the
// region, so the work each thread does, and with it every bit, does not depend on timing.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/static_blocks.h"

class SubTeam {
public:
    explicit SubTeam(int32_t size) : _size(size < 1 ? 1 : size) {}
    SubTeam(const SubTeam&) = delete;
    SubTeam& operator=(const SubTeam&) = delete;

    int32_t size() const { return _size; }
    // Waits until every thread of the part has arrived; what they wrote before it is seen
    // after it. A short spin bridges the small gaps between the phases of a product; a longer
    // wait sleeps, so that a busy machine's processors go to the threads with work.
    void barrier();

private:
    const int32_t _size;
    alignas(64) std::atomic<int32_t> _arrived{0};
    alignas(64) std::atomic<uint32_t> _generation{0};
    std::mutex _mutex;
    std::condition_variable _woken;
};

// Thread `id` of a part: its share of a loop and the part's barrier.
struct team_share_t {
    SubTeam* team = nullptr;
    int32_t id = 0;

    int32_t size() const { return team->size(); }
    void barrier() const
    {
        if (team->size() > 1)
            team->barrier();
    }
    // The member's static block lo .. hi - 1 of n items (the first n % size blocks one longer).
    int64_t lo(int64_t n) const { return StaticBlockStart(n, size(), id); }
    int64_t hi(int64_t n) const { return StaticBlockStart(n, size(), id + 1); }
};
