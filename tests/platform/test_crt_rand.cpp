#include "platform/crt_rand.h"

#include <gtest/gtest.h>

namespace {

// The generator of the original runtime: its first values are fixed, and every value
// stays within 15 bits, so rand / 32767 never exceeds 1.
TEST(CrtRandom, FirstValuesAndRange)
{
    CrtRandom r;
    EXPECT_EQ(r.next(), 41);
    EXPECT_EQ(r.next(), 18467);
    EXPECT_EQ(r.next(), 6334);
    for (int i = 0; i < 100000; ++i) {
        const int32_t v = r.next();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, CrtRandom::MAX);
    }
}

} // namespace
