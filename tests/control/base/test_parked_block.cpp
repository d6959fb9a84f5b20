/*
 * Stores small arrays as parked blocks, reads them back and checks the offset, size and room left
 * in the block. The fixture prepares a model before a test and releases it afterwards. Blocks
 * share one range of offsets, so the expected places depend on the order of the calls.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "control/base/parked_block.h"
#include "control/base/work_file.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/level_setup.h"

namespace {

class ParkedBlockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Swallows what the setup prints; googletest allows one stdout capture at a time, so it
        // must be ended below.
        testing::internal::CaptureStdout();
        PrepareLevelModel(TwoTetrahedra(), 1);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override { ReleaseLevelModel(); }
};

std::vector<int32_t> Read(const parked_block_t& b, size_t n)
{
    // The filler -7 is in none of the stored arrays, so an element the restore skipped shows up in
    // the comparison.
    std::vector<int32_t> out(n, -7);
    EXPECT_TRUE(RestoreBlock(b, "test block", {{out.data(), BytesOf<int32_t>(static_cast<int64_t>(n))}}));
    return out;
}

// A block keeps its place while it fits, moves to the end when it grows, and reads back
// what the last store wrote.
TEST_F(ParkedBlockTest, KeepsItsPlaceWhileItFits)
{
    parked_block_t b;
    const std::vector<int32_t> four = {1, 2, 3, 4}, two = {5, 6}, six = {7, 8, 9, 10, 11, 12};
    // Two pieces of 8 bytes become one block of 16, which is then read back as a single piece.
    ParkBlock(b, {{four.data(), 8}, {four.data() + 2, 8}});
    const int64_t first = b.offset;
    EXPECT_GE(first, 0);
    EXPECT_EQ(b.room, 16);
    EXPECT_EQ(Read(b, 4), four);

    ParkBlock(b, {{two.data(), 8}});
    EXPECT_EQ(b.offset, first);
    EXPECT_EQ(b.size, 8);
    EXPECT_EQ(Read(b, 2), two);

    // 24 bytes exceed the room of 16, so the block has to move.
    ParkBlock(b, {{six.data(), 24}});
    EXPECT_GT(b.offset, first);
    EXPECT_EQ(b.room, 24);
    EXPECT_EQ(Read(b, 6), six);

    parked_block_t reserved;
    ReserveBlock(reserved, 40);
    const int64_t slot = reserved.offset;
    ParkBlock(reserved, {{six.data(), 24}});
    EXPECT_EQ(reserved.offset, slot);
    EXPECT_EQ(Read(reserved, 6), six);
    parked_block_t after;
    ParkBlock(after, {{two.data(), 8}});
    EXPECT_EQ(after.offset, slot + 40); // behind the whole reservation
}

TEST_F(ParkedBlockTest, ABlockNeverStoredReadsNothing)
{
    parked_block_t b;
    int32_t value = 42;
    EXPECT_FALSE(RestoreBlock(b, "test block", {{&value, 4}}));
    EXPECT_EQ(value, 42);
}

void RestoreAnotherSize()
{
    // EXPECT_EXIT matches its pattern against stderr, so the redirection comes before the fatal
    // call.
    StdoutToStderr();
    parked_block_t b;
    const int32_t values[3] = {1, 2, 3};
    ParkBlock(b, {{values, 12}});
    int32_t out[4];
    RestoreBlock(b, "test block", {{out, 16}});
}

TEST_F(ParkedBlockTest, ARestoreOfAnotherSizeIsFatal)
{
    // In this style the child runs the test again from its start, SetUp included.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RestoreAnotherSize(), ::testing::ExitedWithCode(FatalStatus(25)),
                "Fatal error #25: 'Parked test block holds 12 bytes, 16 asked for'");
}

} // namespace
