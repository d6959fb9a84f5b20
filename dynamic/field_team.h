#pragma once

// One parallel region over the entries of the eigen iterations' fields: each thread works on
// its own static block of entries, and the sums it gathers are added in thread order, so a
// given team size always gives the same bits and one thread gives the serial sums. Short
// fields and /omp:1 stay on the calling thread: a region costs more than it saves there.

#include <omp.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "control/globals.h"

class FieldTeam {
public:
    static constexpr int32_t MAX_THREADS = 64;
    static constexpr int32_t MAX_SUMS = 4;
    static constexpr int64_t SHORTEST_SHARED = 2048;

    // Runs body(team) on every thread of one region over n entries.
    template <class Body>
    static void Run(int64_t n, Body body)
    {
        FieldTeam shared(n);
        const int32_t threads = std::clamp<int32_t>(omp, 1, MAX_THREADS);
#pragma omp parallel num_threads(threads) if (omp_auto != 0 && n >= SHORTEST_SHARED)
        {
            FieldTeam::Member me(shared, omp_get_thread_num(), omp_get_num_threads());
            body(me);
        }
    }

    // A thread's view of the region: its block lo .. hi - 1.
    class Member {
    public:
        Member(FieldTeam& team, int32_t thread, int32_t threads) : _team(team), _thread(thread), _threads(threads)
        {
            const int64_t q = team._n / threads, r = team._n % threads;
            lo = thread * q + std::min<int64_t>(thread, r);
            hi = lo + q + (thread < r ? 1 : 0);
        }
        int64_t lo = 0, hi = 0;

        // The team's sums of every thread's K values, added in thread order; every thread
        // returns the same. A barrier: what the threads wrote before it is seen after it.
        template <int K>
        std::array<double, K> sum(const std::array<double, K>& mine)
        {
            static_assert(K <= MAX_SUMS, "too many sums in one step");
            // Two buffers in turn: a thread can write one again only after every thread has
            // passed the next sum's barrier, and so has read it.
            auto& slots = _team._slots[_turn];
            _turn ^= 1;
            std::copy(mine.begin(), mine.end(), slots[_thread].v);
#pragma omp barrier
            std::array<double, K> total{};
            for (int32_t t = 0; t < _threads; ++t)
                for (int k = 0; k < K; ++k)
                    total[k] += slots[t].v[k];
            return total;
        }
        void barrier()
        {
#pragma omp barrier
        }

    private:
        FieldTeam& _team;
        int32_t _thread, _threads;
        int32_t _turn = 0;
    };

private:
    explicit FieldTeam(int64_t n) : _n(n) {}

    // A cache line per thread, so that the threads' sums do not share one.
    struct alignas(64) slot_t {
        double v[MAX_SUMS];
    };
    int64_t _n;
    slot_t _slots[2][MAX_THREADS];
};

// The K sums of body(lo, hi) over the static blocks of n entries, in one region.
template <int K, class Body>
std::array<double, K> FieldSums(int64_t n, Body body)
{
    std::array<double, K> result{};
    FieldTeam::Run(n, [&](FieldTeam::Member& me) {
        const std::array<double, K> total = me.sum<K>(body(me.lo, me.hi));
#pragma omp master
        result = total;
    });
    return result;
}
