#pragma once

// The eigen iterations' fields share their entries on the run's team (platform's team of
// sums in thread order): a given thread count always gives the same bits and one thread the
// serial sums. Short fields and /omp:1 stay on the calling thread: a region costs more than
// it saves there.

#include <algorithm>
#include <array>
#include <cstdint>

#include "control/globals.h"
#include "platform/thread_order_team.h"

struct FieldTeam {
    static constexpr int64_t SHORTEST_SHARED = 2048;
    using Member = ThreadOrderTeam::Member;

    static int32_t Threads(int64_t n) { return omp_auto != 0 && n >= SHORTEST_SHARED ? std::max(omp, 1) : 1; }

    // Runs body(member) on every thread of one region over n entries.
    template <class Body>
    static void Run(int64_t n, Body body)
    {
        ThreadOrderTeam::Run(n, Threads(n), body);
    }
};

// The K sums of body(lo, hi) over the static blocks of n entries, in one region.
template <int K, class Body>
std::array<double, K> FieldSums(int64_t n, Body body)
{
    return ThreadOrderSums<K>(n, FieldTeam::Threads(n), body);
}
