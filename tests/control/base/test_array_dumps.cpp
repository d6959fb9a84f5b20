/*
 * Pins down the exact text of the array printers: column widths, line breaks, titles and the
 * layout of matrices and symmetric blocks. Each case prints into captured standard output and
 * compares the whole text or, for the large matrix, its length and last entry, so a change of a
 * single space fails.
 */
#include <string>

#include <gtest/gtest.h>

#include "control/base/array_dumps.h"

namespace {

// Captures standard output around one call. Captures cannot be nested, so the callable must not
// start one itself.
template <class F>
std::string Printed(F print)
{
    ::testing::internal::CaptureStdout();
    print();
    return ::testing::internal::GetCapturedStdout();
}

TEST(ArrayDumps, IntArrayBreaksAfterEveryFifthValue)
{
    const int32_t v[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -11};
    // The arguments after the array are the count and the first index: seven values from index 2
    // are 2 to 8. Breaks count the printed values, not the array positions.
    EXPECT_EQ(Printed([&] { PrintIntArray("ints", v, 7, 2); }),
              "ints\n"
              "         2         3         4         5         6\n"
              "         7         8\n");
    // A multiple of five ends without an empty line; no title prints no title line.
    EXPECT_EQ(Printed([&] { PrintIntArray(nullptr, v, 5, 7); }),
              "         7         8         9        10       -11\n");
    EXPECT_EQ(Printed([&] { PrintIntArray("empty", v, 0, 0); }), "empty\n");
}

TEST(ArrayDumps, DoubleArraysAndVectors)
{
    const double d[4] = {1.0, -2.5, 1e-7, 123456789.0};
    // The last argument is the number of values per line, so the fourth starts a new one. Columns
    // are 15 wide with six significant digits, which turns 123456789 into 1.23457e+08.
    EXPECT_EQ(Printed([&] { PrintDoubleArray("d", d, 4, 3); }),
              "d\n"
              "              1           -2.5          1e-07\n"
              "    1.23457e+08\n");
    const Vec3d v[2] = {{1, 2, 3}, {4, 5, 6}};
    EXPECT_EQ(Printed([&] { PrintArrayVec3d(nullptr, v, 2); }),
              "              1              2              3\n"
              "              4              5              6\n");
    // A null array is allowed with a count of zero, and the title still appears.
    EXPECT_EQ(Printed([&] { PrintArrayVec3d("none", nullptr, 0); }), "none\n");
    const Vec6d w[1] = {{1, 2, 3, 4, 5, 6}};
    EXPECT_EQ(Printed([&] { PrintArrayVec6d(nullptr, w, 1); }),
              "              1              2              3              4              5"
              "              6\n");
    Mat3d m{{1, 2, 3, 4, 5, 6, 7, 8, 9}};
    EXPECT_EQ(Printed([&] { PrintArrayMat3d(nullptr, &m, 1); }),
              "              1              2              3\n"
              "              4              5              6\n"
              "              7              8              9\n");
    Mat6d big{};
    // The last of the 36 entries, row 5 and column 5 when stored by rows, so it must end the
    // output.
    big.a[35] = 1.0;
    const std::string six = Printed([&] { PrintArrayMat6d(nullptr, &big, 1); });
    // Six rows of six 15-character columns plus a newline each make 546 characters.
    EXPECT_EQ(six.size(), 6u * (6u * 15u + 1u));
    EXPECT_EQ(six.substr(six.size() - 16), "              1\n");
}

TEST(ArrayDumps, SymmetricBlocksPrintBothTriangles)
{
    // The three diagonal entries are stored first, then (0,1), (0,2) and (1,2). The value 4
    // therefore appears in row 0, column 1 and again in row 1, column 0.
    const SymMat3d s{1, 2, 3, 4, 5, 6};
    const std::string expected = "s\n"
                                 "              1              4              5\n"
                                 "              4              2              6\n"
                                 "              5              6              3\n";
    EXPECT_EQ(Printed([&] { PrintArraySymMat3d("s", &s, 1); }), expected);
    const SymMat3f f{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(Printed([&] { PrintArraySymMat3f("s", &f, 1); }), expected);

    SymMat6d p;
    // This type stores its upper triangle row by row, unlike the 3x3 blocks: row 0 takes values 0
    // to 5 and row 1 starts at 6. Value 7 is entry (1,2) and is printed again at (2,1).
    for (int i = 0; i < 21; ++i)
        p.a[i] = i;
    EXPECT_EQ(Printed([&] { PrintArraySymMat6d(nullptr, &p, 1); }),
              "            0            1            2            3            4            5\n"
              "            1            6            7            8            9           10\n"
              "            2            7           11           12           13           14\n"
              "            3            8           12           15           16           17\n"
              "            4            9           13           16           18           19\n"
              "            5           10           14           17           19           20\n");
}

} // namespace
