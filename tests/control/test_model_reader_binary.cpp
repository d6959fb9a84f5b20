#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "control/base/binary_reader.h"
#include "tests/support/byte_streams.h"
#include "tests/support/fatal_exit.h"

namespace {

// A read stream over bytes held by the test.

TEST(BinaryReader, ReadsValuesAsStoredUpToTheEndOfTheFile)
{
    const int32_t ints[2] = {-7, 123456};
    const Vec3d point = {1.5, -2.25, 1e300};
    ByteStream s(std::string("\x02", 1) + ValueBytes(1.25f) + ValueBytes(ints) + ValueBytes(point) + ValueBytes(-0.5));
    EXPECT_EQ(ReadBool(s.get()), 2); // unchanged, not reduced to 1
    EXPECT_EQ(ReadFloatAsDouble(s.get()), 1.25);
    int32_t got[2];
    EXPECT_EQ(ReadInts(s.get(), got, 2), got);
    EXPECT_EQ(got[0], -7);
    EXPECT_EQ(got[1], 123456);
    Vec3d p;
    ReadVec3dArray(s.get(), &p, 1);
    EXPECT_EQ(p.x, 1.5);
    EXPECT_EQ(p.z, 1e300);
    // The last value ends exactly at the end of the file: a complete read.
    EXPECT_EQ(ReadDouble(s.get()), -0.5);
    EXPECT_EQ(ReadInts(s.get(), got, 0), got);
}

TEST(BinaryReaderDeathTest, ReadPastTheEndIsFatal13)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            ByteStream s(std::string(11, '\0'));
            Read12ByteRecords(s.get(), nullptr, 0);
            char buffer[12];
            Read12ByteRecords(s.get(), buffer, 1);
        },
        ::testing::ExitedWithCode(FatalStatus(13)), "");
}

} // namespace
