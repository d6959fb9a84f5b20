#include "platform/prefaulted_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

namespace {

// The advice must never change what a block holds: a pattern written before (partly into
// pages already faulted in, partly not) reads back the same, over blocks that start and end
// off page boundaries, and blocks too small, empty or absent are accepted.
TEST(PrefaultBlock, KeepsContentsAndAcceptsAnyBlock)
{
    for (const size_t bytes : {size_t(1000), size_t(5) << 20, (size_t(9) << 20) + 4321}) {
        unsigned char* block = static_cast<unsigned char*>(std::malloc(bytes + 3));
        ASSERT_NE(block, nullptr);
        unsigned char* start = block + 3;
        for (size_t i = 0; i < bytes; i += 1999)
            start[i] = static_cast<unsigned char>(i % 251 + 1);
        PrefaultBlock(start, bytes);
        for (size_t i = 0; i < bytes; i += 1999)
            ASSERT_EQ(start[i], static_cast<unsigned char>(i % 251 + 1)) << bytes << " at " << i;
        start[bytes - 1] = 7;
        EXPECT_EQ(start[bytes - 1], 7);
        std::free(block);
    }
    PrefaultBlock(nullptr, size_t(64) << 20);
    char one = 5;
    PrefaultBlock(&one, 0);
    EXPECT_EQ(one, 5);
}

} // namespace
