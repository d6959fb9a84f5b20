/*
 * Checks the in-place permutation of records, the logging of allocations and the filling of
 * integer arrays. The permutation tests run forward and inverse moves on the same input and then
 * undo one with the other, while invalid permutations must end the process, which is observed in a
 * child.
 */
#include <string>

#include <gtest/gtest.h>

#include "control/base/allocation.h"
#include "control/globals.h"
#include "tests/support/fatal_exit.h"

namespace {

struct Permutation {
    const char* records;
    // Forward, record i moves to place perm[i]; inverse, place i receives record perm[i]. With {1,
    // 2, 0}, A goes to place 1, B to 2 and C to 0, giving CAB, while the inverse reads B, C, A.
    std::vector<int32_t> perm;
    const char* forward;
    const char* inverse;
};

class PermuteCases : public ::testing::TestWithParam<Permutation> {};

TEST_P(PermuteCases, MovesRecordsAndKeepsThePermutation)
{
    const Permutation& c = GetParam();
    const int32_t n = static_cast<int32_t>(c.perm.size());
    std::string fwd = c.records, inv = c.records;
    std::vector<int32_t> perm = c.perm;
    PermuteInPlace(fwd.data(), 1, n, perm.data());
    EXPECT_EQ(fwd, c.forward);
    // The routine receives a writable pointer to the permutation, so its contents must be back in
    // place afterwards for the next call.
    EXPECT_EQ(perm, c.perm);
    InversePermuteInPlace(inv.data(), 1, n, perm.data());
    EXPECT_EQ(inv, c.inverse);
    EXPECT_EQ(perm, c.perm);
    // One undoes the other.
    PermuteInPlace(inv.data(), 1, n, perm.data());
    EXPECT_EQ(inv, c.records);
}

INSTANTIATE_TEST_SUITE_P(Records, PermuteCases,
                         ::testing::Values(Permutation{"ABC", {1, 2, 0}, "CAB", "BCA"},
                                           Permutation{"ABCD", {0, 1, 2, 3}, "ABCD", "ABCD"},
                                           Permutation{"ABCDE", {1, 0, 4, 2, 3}, "BADEC", "BAECD"}));

TEST(Permute, WideRecords)
{
    int64_t values[3] = {10, 20, 30};
    int32_t perm[3] = {2, 0, 1};
    PermuteInPlace(values, sizeof(int64_t), 3, perm);
    EXPECT_EQ(values[0], 20);
    EXPECT_EQ(values[1], 30);
    EXPECT_EQ(values[2], 10);
}

void PermuteTwo(int32_t first, int32_t second, bool inverse)
{
    char r[2] = {'a', 'b'};
    int32_t perm[2] = {first, second};
    if (inverse)
        InversePermuteInPlace(r, 1, 2, perm);
    else
        PermuteInPlace(r, 1, 2, perm);
}

TEST(Permute, BadPermutationsAreFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Index 0 occurs twice here; below, 2 is out of range for two records. The empty pattern
    // accepts any error output, so the exit status decides.
    EXPECT_EXIT(PermuteTwo(0, 0, false), ::testing::ExitedWithCode(FatalStatus(1)), "");
    EXPECT_EXIT(PermuteTwo(2, 0, true), ::testing::ExitedWithCode(FatalStatus(1)), "");
}

TEST(Allocate, LogsUnderInfo)
{
    info = 1;
    ::testing::internal::CaptureStdout();
    // The size is logged in hexadecimal: 32 bytes appear as 20.
    void* block = Allocate(0x20, "things");
    const std::string text = ::testing::internal::GetCapturedStdout();
    info = 0;
    free(block);
    // The location differs from run to run, so only the start of the line is compared.
    EXPECT_EQ(text.rfind("Allocate things: size = 20  location = ", 0), 0u) << text;

    ::testing::internal::CaptureStdout();
    // With info back at 0 nothing may be logged, and a null block makes this a first allocation.
    block = Reallocate(nullptr, 16, "things");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    free(block);
}

TEST(IntArrays, FillAndZero)
{
    int32_t a[4] = {1, 2, 3, 4};
    const int32_t v = -7;
    // The value is passed by address and the count is 3, so the fourth element must keep its 4.
    FillIntArray(a, 3, &v);
    EXPECT_EQ(a[2], -7);
    EXPECT_EQ(a[3], 4);
    ZeroIntArray(a, 4);
    EXPECT_EQ(a[0] | a[1] | a[2] | a[3], 0);
}

} // namespace
