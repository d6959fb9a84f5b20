#include <gtest/gtest.h>

#include <omp.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/thread_order_team.h"
#include "tests/support/granted_threads.h"

namespace {

// Terms over some sixty binary orders of magnitude, of both signs: any change in the order of
// the additions shows in the last bits.
std::vector<double> WideTerms(int64_t n, uint32_t seed)
{
    std::vector<double> v(static_cast<size_t>(n));
    uint32_t state = seed;
    for (double& x : v) {
        state = state * 1664525u + 1013904223u;
        const double m = std::ldexp(static_cast<double>(state >> 8), static_cast<int>(state % 60) - 70);
        x = (state & 0x80u) ? -m : m;
    }
    return v;
}

// The blocks a static schedule deals out, each summed in entry order, the blocks in thread order.
std::array<double, 2> BlockwiseSums(const std::vector<double>& a, const std::vector<double>& b, int32_t threads)
{
    const int64_t n = static_cast<int64_t>(a.size());
    const int64_t q = n / threads, r = n % threads;
    std::array<double, 2> total{};
    for (int64_t t = 0; t < threads; ++t) {
        const int64_t begin = t * q + std::min(t, r), end = begin + q + (t < r ? 1 : 0);
        std::array<double, 2> part{};
        for (int64_t i = begin; i < end; ++i) {
            part[0] += a[i];
            part[1] += a[i] * b[i];
        }
        total[0] += part[0];
        total[1] += part[1];
    }
    return total;
}

struct OrderCase {
    int32_t threads;
    int64_t n;
};

class ThreadOrderSumsCases : public ::testing::TestWithParam<OrderCase> {};

// The sums are the static blocks' own sums added in thread order, on every run whatever
// order the threads finish in; they equal the serial sum to rounding, and exactly on one thread.
TEST_P(ThreadOrderSumsCases, BlocksAddInThreadOrderOnEveryRun)
{
    const OrderCase c = GetParam();
    SKIP_UNLESS_GRANTED(c.threads);
    const std::vector<double> a = WideTerms(c.n, 11), b = WideTerms(c.n, 29);
    const std::array<double, 2> expected = BlockwiseSums(a, b, c.threads);
    std::array<double, 2> serial{}, magnitude{};
    for (int64_t i = 0; i < c.n; ++i) {
        serial[0] += a[i];
        serial[1] += a[i] * b[i];
        magnitude[0] += std::fabs(a[i]);
        magnitude[1] += std::fabs(a[i] * b[i]);
    }
    for (int run = 0; run < 20; ++run) {
        const std::array<double, 2> s = ThreadOrderSums<2>(c.n, c.threads, [&](int64_t lo, int64_t hi) {
            std::array<double, 2> mine{};
            for (int64_t i = lo; i < hi; ++i) {
                mine[0] += a[i];
                mine[1] += a[i] * b[i];
            }
            return mine;
        });
        ASSERT_EQ(s, expected) << c.threads << " threads, n " << c.n << ", run " << run;
    }
    for (int k = 0; k < 2; ++k)
        EXPECT_NEAR(expected[k], serial[k], 2.0 * c.n * 1.2e-16 * magnitude[k]);
    if (c.threads == 1) {
        EXPECT_EQ(expected, serial);
    }
}

INSTANTIATE_TEST_SUITE_P(ThreadsAndLengths, ThreadOrderSumsCases,
                         ::testing::Values(OrderCase{1, 10007}, OrderCase{2, 10007}, OrderCase{3, 10007},
                                           OrderCase{8, 10007}, OrderCase{8, 5}, OrderCase{3, 0}));

// A member's block is the one the runtime's static schedule gives the same thread, so a
// plain work-shared loop beside the team touches the same entries; the blocks cover every
// entry once.
TEST(ThreadOrderTeam, BlocksAreTheStaticScheduleOfTheSameThread)
{
    SKIP_UNLESS_GRANTED(8);
    for (int32_t threads : {2, 3, 8})
        for (int64_t n : {int64_t{0}, int64_t{5}, int64_t{1001}}) {
            std::vector<int32_t> member(static_cast<size_t>(n), -1), loop(static_cast<size_t>(n), -1);
            ThreadOrderTeam::Run(n, threads, [&](ThreadOrderTeam::Member& me) {
                EXPECT_EQ(me.threads(), threads);
                for (int64_t i = me.lo; i < me.hi; ++i)
                    member[i] = me.thread();
#pragma omp for schedule(static)
                for (int64_t i = 0; i < n; ++i)
                    loop[i] = omp_get_thread_num();
            });
            EXPECT_EQ(member, loop) << threads << " threads, n " << n;
            for (int32_t owner : member)
                EXPECT_GE(owner, 0);
        }
}

// Many sums and maxima in a row in one region: each is every thread's own value of that
// step, never a value a fast thread wrote for the next one.
TEST(ThreadOrderTeam, StepsInARowEachSeeTheirOwnValues)
{
    const int32_t threads = 4;
    SKIP_UNLESS_GRANTED(threads);
    const int32_t steps = 2000;
    std::vector<int32_t> wrong(threads, 0);
    ThreadOrderTeam::Run(100, threads, [&](ThreadOrderTeam::Member& me) {
        const int32_t t = me.thread();
        for (int32_t s = 0; s < steps; ++s) {
            const double v = (s + 1.0) * (t + 1.0);
            const std::array<double, 2> sums = me.sum<2>({v, -v});
            const double total = (s + 1.0) * threads * (threads + 1) / 2;
            if (sums[0] != total || sums[1] != -total)
                ++wrong[t];
            if (me.largest<1>({t == s % threads ? 1e9 + s : v})[0] != 1e9 + s)
                ++wrong[t];
        }
    });
    for (int32_t t = 0; t < threads; ++t)
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// Inside another team the region runs on the calling thread (no nested teams): one block,
// the serial sum.
TEST(ThreadOrderTeam, InsideATeamTheSumIsTheSerialOne)
{
    const int saved = omp_get_max_active_levels();
    omp_set_max_active_levels(1);
    const std::vector<double> a = WideTerms(5000, 3);
    double serial = 0.0;
    for (double v : a)
        serial += v;
    std::vector<double> got(3, 0.0);
#pragma omp parallel num_threads(3)
    got[omp_get_thread_num()] = ThreadOrderSums<1>(5000, 4, [&](int64_t lo, int64_t hi) {
        double mine = 0.0;
        for (int64_t i = lo; i < hi; ++i)
            mine += a[i];
        return std::array<double, 1>{mine};
    })[0];
    omp_set_max_active_levels(saved);
    for (double g : got)
        EXPECT_EQ(g, serial);
}

} // namespace
