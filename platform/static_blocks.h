#pragma once

#include <cstdint>

// The first of n items in block k of `parts` contiguous blocks, the first n % parts blocks
// one item longer: the static share of a loop that makes every thread's work, and with it
// every bit, a function of the thread count alone.
inline int64_t StaticBlockStart(int64_t n, int32_t parts, int32_t k)
{
    const int64_t q = n / parts, r = n % parts;
    return k * q + (k < r ? k : r);
}

// The first item of block k of `parts` blocks that hold about equal shares of the work,
// start[i] being the work before item i (start.size() - 1 items, start nondecreasing): item
// boundaries fixed by the thread count and the work alone, like the static blocks.
template <class Starts>
int64_t WorkBlockStart(const Starts& start, int32_t parts, int32_t k)
{
    const int64_t items = static_cast<int64_t>(start.size()) - 1;
    if (k <= 0 || items <= 0)
        return 0;
    if (k >= parts)
        return items;
    const int64_t target = static_cast<int64_t>(start.back()) * k / parts;
    int64_t lo = 0, hi = items;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (static_cast<int64_t>(start[static_cast<size_t>(mid)]) < target)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}
