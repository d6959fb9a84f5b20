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
