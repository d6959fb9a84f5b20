#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "control/base/zero_fill.h"

namespace {

struct zero_case_t {
    int64_t count;
    int32_t threads;
};

// Every item is cleared and nothing past the last one is touched, whether one thread clears
// the block or a team clears it in chunks (a block under 8 MB, one of a few chunks and an
// odd tail, one of many chunks; teams of 1, 3 and 8).
TEST(ZeroFill, ClearsEveryItemAndNothingBeyond)
{
    const zero_case_t cases[] = {{1, 1},       {1, 8},        {1000003, 1}, {1000003, 3},
                                 {1048577, 3}, {1048577, 8},  {5000011, 8}, {5000011, 1}};
    for (const zero_case_t& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.count << " items on " << c.threads);
        std::vector<double> values(static_cast<size_t>(c.count) + 8, -1.5);
        ZeroFill(values.data(), c.count, c.threads);
        EXPECT_TRUE(std::all_of(values.begin(), values.begin() + c.count, [](double v) { return v == 0.0; }));
        EXPECT_TRUE(std::all_of(values.begin() + c.count, values.end(), [](double v) { return v == -1.5; }));
    }
}

TEST(ZeroFill, NullOrEmptyDoesNothing)
{
    ZeroFill(static_cast<double*>(nullptr), 100, 4);
    double one = 2.0;
    ZeroFill(&one, 0, 4);
    ZeroFill(&one, -1, 4);
    EXPECT_EQ(one, 2.0);
}

} // namespace
