#pragma once

// One parallel region over n entries: each thread works on its own static block of them, and
// the sums the threads gather are added in thread order. A sum's bits then depend on the team
// size alone: the same from run to run at a given thread count, whatever order the threads
// finish in, and a team of one gives the serial sum. The blocks are the ones a static
// schedule deals out (the first n % threads blocks one entry longer), so a loop of the same
// schedule beside it touches the same entries on the same thread.

#include <omp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "platform/static_blocks.h"

class ThreadOrderTeam {
public:
    static constexpr int32_t MAX_THREADS = 256;
    static constexpr int32_t MAX_SUMS = 4;

    // Runs body(member) on every thread of one region of `threads` threads (clamped to
    // 1 .. MAX_THREADS) over n entries; one thread runs it on the calling thread.
    template <class Body>
    static void Run(int64_t n, int32_t threads, Body body)
    {
        ThreadOrderTeam shared(n);
        const int32_t team = std::clamp<int32_t>(threads, 1, MAX_THREADS);
#pragma omp parallel num_threads(team) if (team > 1)
        {
            Member me(shared, omp_get_thread_num(), omp_get_num_threads());
            body(me);
        }
    }

    // A thread's view of the region: its block lo .. hi - 1.
    class Member {
    public:
        Member(ThreadOrderTeam& team, int32_t thread, int32_t threads) : _team(team), _thread(thread), _threads(threads)
        {
            lo = StaticBlockStart(team._n, threads, thread);
            hi = StaticBlockStart(team._n, threads, thread + 1);
        }
        int64_t lo = 0, hi = 0;

        int32_t thread() const { return _thread; }
        int32_t threads() const { return _threads; }

        // The team's sums of every thread's K values, added in thread order; every thread
        // returns the same. A barrier: what the threads wrote before it is seen after it.
        template <int K>
        std::array<double, K> sum(const std::array<double, K>& mine)
        {
            return combine<K>(mine, 0.0, [](double a, double b) { return a + b; });
        }
        // The same with the largest of every thread's K values.
        template <int K>
        std::array<double, K> largest(const std::array<double, K>& mine)
        {
            return combine<K>(mine, -std::numeric_limits<double>::infinity(),
                              [](double a, double b) { return std::max(a, b); });
        }

    private:
        template <int K, class Op>
        std::array<double, K> combine(const std::array<double, K>& mine, double start, Op op)
        {
            static_assert(K <= MAX_SUMS, "too many sums in one step");
            // Two buffers in turn: a thread can write one again only after every thread has
            // passed the next step's barrier, and so has read it.
            auto& slots = _team._slots[_turn];
            _turn ^= 1;
            std::copy(mine.begin(), mine.end(), slots[_thread].v);
#pragma omp barrier
            std::array<double, K> total;
            total.fill(start);
            for (int32_t t = 0; t < _threads; ++t)
                for (int k = 0; k < K; ++k)
                    total[k] = op(total[k], slots[t].v[k]);
            return total;
        }

        ThreadOrderTeam& _team;
        int32_t _thread, _threads;
        int32_t _turn = 0;
    };

private:
    explicit ThreadOrderTeam(int64_t n) : _n(n) {}

    // A cache line per thread, so that the threads' sums do not share one.
    struct alignas(64) slot_t {
        double v[MAX_SUMS];
    };
    int64_t _n;
    slot_t _slots[2][MAX_THREADS];
};

// The K sums of body(lo, hi) over the static blocks of n entries, in one region of `threads`.
template <int K, class Body>
std::array<double, K> ThreadOrderSums(int64_t n, int32_t threads, Body body)
{
    std::array<double, K> result{};
    ThreadOrderTeam::Run(n, threads, [&](ThreadOrderTeam::Member& me) {
        const std::array<double, K> total = me.sum<K>(body(me.lo, me.hi));
        if (me.thread() == 0)
            result = total;
    });
    return result;
}
