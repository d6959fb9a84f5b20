/*
 * Checks the block-sparse constraints matrix C and the pieces around it against hand-computed or
 * dense results. Rows map a column number to a 3x3 or 6x6 block; the first tests merge, multiply
 * and apply them, and do similar work on scalar rows. FillSample then builds one small C that the
 * storage, listing and transposed-form tests share, sending it through a work file and back, to
 * stdout, or into its transpose, whose rows are read as columns of C. The last part swaps global
 * node and coordinate data for fixture members to test the projector that removes fixed
 * directions.
 */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contact/contact_library.h"
#include "control/base/work_file.h"
#include "control/model/loads.h"
#include "control/model/model.h"
#include "control/model/node_fixes.h"
#include "tests/contact/constraint_support.h"
#include "tests/support/child_process.h"
#include "tests/support/fatal_exit.h"

namespace {

using constraint_support::Dense;

// Entries are given row by row; a shorter list leaves the rest zero, and one longer than nine
// would write past the block.
Mat3d M3(std::initializer_list<double> v)
{
    Mat3d m{};
    std::copy(v.begin(), v.end(), m.a);
    return m;
}

Mat3d Identity3(double s = 1.0) { return M3({s, 0, 0, 0, s, 0, 0, 0, s}); }

// ---- rows

TEST(ConstraintsRow, MergeInsertsAddsAndKeepsCancelledBlocks)
{
    lib3::ConstraintsRow row, other;
    row[2] = Identity3(1.0);
    row[7] = Identity3(2.0);
    other[1] = Identity3(3.0);
    other[2] = Identity3(0.5);
    other[9] = Identity3(4.0);
    // Columns 1 and 9 exist in other alone and are inserted scaled, -2 * 3 = -6 and -2 * 4 = -8;
    // column 7 exists in row alone and keeps its 2.
    row.addScaled(other, -2.0);
    ASSERT_EQ(row.size(), 4u);
    EXPECT_EQ(row[1].a[0], -6.0);
    EXPECT_EQ(row[2].a[4], 0.0); // 1 - 2 * 0.5 stays as an explicit zero block
    EXPECT_EQ(row[7].a[8], 2.0);
    EXPECT_EQ(row[9].a[0], -8.0);
    row.scale(0.5);
    EXPECT_EQ(row[1].a[0], -3.0);
    EXPECT_EQ(row[7].a[8], 1.0);
}

TEST(ConstraintsRow, ProductsAndApplyMatchDenseBlocks)
{
    const Mat3d f = M3({1, 2, 0, 0, 1, -1, 3, 0, 2});
    const Mat3d b = M3({0.5, -1, 2, 1, 0, 0, 0, 4, 1});
    lib3::ConstraintsRow other;
    other[3] = b;
    lib3::ConstraintsRow right, left;
    // The right product puts f behind the block of other, the left product puts it in front. f and
    // b do not commute, so a swapped order would show.
    right.addRightProduct(other, f);
    left.addLeftProduct(f, other);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double bf = 0.0, fb = 0.0;
            for (int k = 0; k < 3; ++k) {
                bf += b.a[3 * i + k] * f.a[3 * k + j];
                fb += f.a[3 * i + k] * b.a[3 * k + j];
            }
            EXPECT_DOUBLE_EQ(right[3].a[3 * i + j], bf);
            EXPECT_DOUBLE_EQ(left[3].a[3 * i + j], fb);
        }

    lib3::ConstraintsRow row;
    row[0] = Identity3(2.0);
    row[2] = b;
    // Column 1 has no block, so the 9s must not enter. Column 2 adds b * (1, -1, 0.5) = (2.5, 1,
    // -3.5) to 2 * (1, 2, 3), giving (4.5, 5, 2.5).
    const std::vector<Vec3d> x = {{1, 2, 3}, {9, 9, 9}, {1, -1, 0.5}};
    const Vec3d all = row.apply(x.data(), 3);
    EXPECT_DOUBLE_EQ(all.x, 2 + 0.5 + 1 + 1);
    EXPECT_DOUBLE_EQ(all.y, 4 + 1);
    EXPECT_DOUBLE_EQ(all.z, 6 - 4 + 0.5);
    const Vec3d first = row.apply(x.data(), 2); // the block of column 2 lies beyond the count
    EXPECT_DOUBLE_EQ(first.x, 2.0);
    EXPECT_DOUBLE_EQ(first.z, 6.0);
}

TEST(ConstraintsRow, SixDofRowsMergeWholeBlocks)
{
    lib6::ConstraintsRow row, other;
    Mat6d b{};
    for (int i = 0; i < 36; ++i)
        b.a[i] = i;
    other[4] = b;
    row.addScaled(other, 2.0);
    row.addScaled(other, -1.0);
    for (int i = 0; i < 36; ++i)
        EXPECT_EQ(row[4].a[i], i);
}

TEST(ZeroSmallEntries, ThresholdsPerBlockRowAreStrict)
{
    Mat3d b = M3({1e-3, 2e-3, -5e-4, 0.1, 0.05, -0.2, 1, 1, 1});
    // One threshold per block row: 0.05 falls under the 0.1 of the second row and is cleared,
    // while -0.2 is judged by its magnitude and stays. The result is false here because nonzero
    // entries are left in the block.
    const double thresholds[3] = {2e-3, 0.1, 0.5};
    EXPECT_FALSE(lib3::ZeroSmallEntries(&b, thresholds));
    EXPECT_EQ(b.a[0], 0.0);
    EXPECT_EQ(b.a[1], 2e-3); // equal to its threshold: kept
    EXPECT_EQ(b.a[2], 0.0);
    EXPECT_EQ(b.a[3], 0.1);
    EXPECT_EQ(b.a[4], 0.0);
    EXPECT_EQ(b.a[5], -0.2);
    Mat3d small = Identity3(1e-9);
    EXPECT_TRUE(lib3::ZeroSmallEntries(&small, thresholds));
}

// ---- scalar rows

TEST(ScalarRows, MergeFormsAndDot)
{
    ScalarRow a;
    a[1] = 1.0;
    a[4] = 2.0;
    ScalarRow b;
    b[0] = 3.0;
    b[4] = -1.0;
    // The three factors add up to 2.25 times b: column 0 becomes 6.75 and column 4 becomes 2 -
    // 2.25 = -0.25.
    a.addScaled(b, 2);      // int factor
    a.addScaled(b, 0.5f);   // float factor
    a.addScaled(b, -0.25);  // double factor
    EXPECT_EQ(a.size(), 3u);
    EXPECT_DOUBLE_EQ(a[0], 3.0 * 2.25);
    EXPECT_DOUBLE_EQ(a[4], 2.0 - 2.25);
    a.scale(2.0);
    EXPECT_DOUBLE_EQ(a[1], 2.0);
    // Just the columns present in both rows count: a[1] has no partner in b, and 13.5 * 3 + 0.5 =
    // 41 remains.
    EXPECT_DOUBLE_EQ(DotScalarRows(a, b), 13.5 * 3.0 + (-0.5) * (-1.0));
    ScalarRow cancel;
    cancel[4] = 1.0;
    // The row is its own argument here, so the merge has to work when source and target are one
    // object.
    cancel.addScaled(cancel, -1.0);
    EXPECT_EQ(cancel.size(), 1u);
    EXPECT_EQ(cancel[4], 0.0);
}

TEST(ScalarRows, MatrixProductsMatchDense)
{
    // m over variables 0..3, p maps those variables to 0..2.
    ScalarMatrix m;
    m[0][0] = 1.0;
    m[0][2] = -2.0;
    m[1][1] = 4.0;
    m[3][0] = 0.5;
    m[3][3] = 1.5;
    m[5][2] = 1.0; // its product with v below is exactly 0
    ScalarRow v;
    v[0] = 2.0;
    v[1] = 1.0;
    v[3] = -1.0;
    ScalarRow mv;
    // Row 5 has just column 2, which v lacks, so mv gets no entry for it; row 3 gives 0.5 * 2 -
    // 1.5 = -0.5.
    m.multiply(v, mv);
    EXPECT_EQ(mv.size(), 3u);
    EXPECT_DOUBLE_EQ(mv[0], 2.0);
    EXPECT_DOUBLE_EQ(mv[1], 4.0);
    EXPECT_DOUBLE_EQ(mv[3], 1.0 - 1.5);
    EXPECT_EQ(mv.count(5), 0u);

    ScalarMatrix p;
    p[0][0] = 1.0;
    p[0][2] = 1.0;
    p[2][1] = 3.0;
    p[3][2] = -1.0;
    ScalarRow combined;
    // v[1] = 1 meets no row of p and adds nothing. Column 2 gets 2 * 1 + (-1) * (-1) = 3; column 1
    // stays absent because it occurs in p2 alone, which v does not pick.
    p.combineRows(v, combined); // 2 p0 - p3
    EXPECT_DOUBLE_EQ(combined[0], 2.0);
    EXPECT_DOUBLE_EQ(combined[2], 3.0);
    EXPECT_EQ(combined.count(1), 0u);

    ScalarMatrix mp = m;
    mp.multiplyRight(p);
    for (const auto& row : m) {
        std::vector<double> dense(3, 0.0);
        for (const auto& e : row.second) {
            const auto pr = p.find(e.first);
            if (pr != p.end())
                for (const auto& q : pr->second)
                    dense[q.first] += e.second * q.second;
        }
        for (int j = 0; j < 3; ++j) {
            // operator[] creates a missing row as an empty one, so a row that vanished in the
            // product compares as zeros. Row 1 is such a case: its one column, 1, has no row in p.
            const auto found = mp[row.first].find(j);
            EXPECT_DOUBLE_EQ(found == mp[row.first].end() ? 0.0 : found->second, dense[j]) << row.first << "," << j;
        }
    }

    ScalarMatrix sum;
    sum[3][0] = 1.0;
    sum.addScaled(m, -1);
    EXPECT_EQ(sum.size(), m.size());
    EXPECT_DOUBLE_EQ(sum[3][0], 0.5);
    EXPECT_DOUBLE_EQ(sum[0][2], 2.0);
}

// ---- storage

// C of 4 dof nodes: node 3 tied to node 0 with a distance, node 1 dependent in y only.
template <class CM>
void FillSample(CM& c, int ndof)
{
    const int32_t n = 4;
    c.masks.assign(n, 0);
    c.distances.assign(static_cast<size_t>(ndof) * n, 0.0);
    auto identity = [ndof](double s) {
        // The block type is taken from c.rows, so one lambda serves 3x3 and 6x6 blocks. decltype
        // does not evaluate its operand, so this inserts nothing into rows.
        typename std::remove_reference_t<decltype(c.rows[0][0])> b{};
        for (int i = 0; i < ndof; ++i)
            b.a[ndof * i + i] = s;
        return b;
    };
    c.rows[3][0] = identity(1.0);
    c.masks[3] = ((1 << ndof) - 1) | ROW_STORED;
    for (int k = 0; k < ndof; ++k)
        c.distances[ndof * 3 + k] = 0.1 * (k + 1);
    // Node 1 keeps its own components through an identity that lacks the y entry; its y is 0.3 x0
    // + 0.7 z2 - 0.5. The value 2 in its mask is the bit of that one dependent component.
    auto own = identity(1.0);
    own.a[ndof * 1 + 1] = 0.0;
    c.rows[1][1] = own;
    c.rows[1][0] = identity(0.0);
    c.rows[1][0].a[ndof * 1 + 0] = 0.3;
    c.rows[1][2] = identity(0.0);
    c.rows[1][2].a[ndof * 1 + 2] = 0.7;
    c.masks[1] = 2 | ROW_STORED;
    c.distances[ndof * 1 + 1] = -0.5;
}

template <class CM>
void ExpectEqualMatrices(const CM& a, const CM& b)
{
    EXPECT_EQ(a.masks, b.masks);
    EXPECT_EQ(a.distances, b.distances);
    EXPECT_EQ(a.transposed, b.transposed);
    ASSERT_EQ(a.rows.size(), b.rows.size());
    for (auto i = a.rows.begin(), j = b.rows.begin(); i != a.rows.end(); ++i, ++j) {
        EXPECT_EQ(i->first, j->first);
        ASSERT_EQ(i->second.size(), j->second.size());
        for (auto k = i->second.begin(), l = j->second.begin(); k != i->second.end(); ++k, ++l) {
            EXPECT_EQ(k->first, l->first);
            EXPECT_EQ(0, std::memcmp(k->second.a, l->second.a, sizeof(k->second.a)));
        }
    }
}

// Works on a newly created file in a scratch folder; where_ carries the position and size that one
// store leaves for the next store or restore.
class ConstraintsStorageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        file_.create(folder_.file("store").c_str());
        where_.file = &file_;
    }

    // Declared before file_ and so destroyed after it: members go in reverse order, and the file
    // object ends before its folder does.
    ScratchDir folder_;
    WorkFile file_;
    ConstraintsStorage where_;
};

TEST_F(ConstraintsStorageTest, EmptyImageIsThirteenBytesAndRestoresEmpty)
{
    int32_t before = 77;
    file_.write(&before, 4, 1); // something stored ahead of it
    lib3::ConstraintsMatrix c;
    c.store(where_, false);
    EXPECT_EQ(where_.position, 4);
    // With no rows, blocks or dof nodes, 9 bytes remain plus the 4(R + 1) term, which still gives
    // 4 for R = 0.
    EXPECT_EQ(where_.size, 13);
    EXPECT_EQ(file_.tell(), 4 + 13);
    lib3::ConstraintsMatrix back;
    FillSample(back, 3);
    back.restore(where_);
    EXPECT_TRUE(back.isEmpty());
    EXPECT_TRUE(back.rows.empty());
    EXPECT_EQ(back.nnz(), 0);
}

TEST_F(ConstraintsStorageTest, ImagesOfBothDofCountsRoundTrip)
{
    lib3::ConstraintsMatrix c3;
    FillSample(c3, 3);
    c3.transposed = 1;
    EXPECT_EQ(c3.nnz(), 4);
    // The sample has R = 2 rows, 4 blocks and 4 dof nodes, which makes 461 bytes. Of the 80 bytes
    // per block, 72 are the nine doubles; the 28 per dof node are a 4-byte mask and three
    // distances.
    c3.store(where_, false);
    // 9 + 4R + 4(R+1) + 80 per block + 28 per dof node
    EXPECT_EQ(where_.size, 9 + 8 + 12 + 4 * 80 + 4 * 28);
    lib3::ConstraintsMatrix back3;
    back3.restore(where_);
    ExpectEqualMatrices(c3, back3);

    ConstraintsStorage where6;
    where6.file = &file_;
    lib6::ConstraintsMatrix c6;
    FillSample(c6, 6);
    c6.store(where6, false);
    EXPECT_EQ(where6.position, where_.size);
    EXPECT_EQ(where6.size, 9 + 8 + 12 + 4 * 296 + 4 * 52);
    lib6::ConstraintsMatrix back6;
    back6.restore(where6);
    ExpectEqualMatrices(c6, back6);
}

TEST_F(ConstraintsStorageTest, SlotIsReusedWhileTheImageFits)
{
    lib3::ConstraintsMatrix c;
    FillSample(c, 3);
    c.store(where_, false);
    const int64_t first = where_.position;
    const int32_t first_size = where_.size;

    // A larger image goes to the end of the file.
    c.rows[2][3] = Identity3(0.0); // an invalid C for a solver, but a valid image
    c.store(where_, false);
    const int64_t second = where_.position;
    EXPECT_EQ(second, first + first_size);
    EXPECT_EQ(where_.size, first_size + 4 + 4 + 80);

    // A smaller one returns to the new slot and keeps the slot's size.
    const int32_t second_size = where_.size;
    lib3::ConstraintsMatrix small;
    FillSample(small, 3);
    small.rows.erase(3);
    small.masks[3] = 0;
    // Without row 3 the image is 4 + 4 + 80 bytes shorter than the first one. The slot keeps the
    // larger recorded size, so a later image may grow up to it without moving, and restore must
    // still yield the shorter C.
    small.store(where_, false);
    EXPECT_EQ(where_.position, second);
    EXPECT_EQ(where_.size, second_size);
    lib3::ConstraintsMatrix back;
    back.restore(where_);
    ExpectEqualMatrices(small, back);

    // forceAppend always starts a new image.
    small.store(where_, true);
    EXPECT_GT(where_.position, second);
}

TEST_F(ConstraintsStorageTest, RestoreOfANeverStoredSlotClears)
{
    lib6::ConstraintsMatrix c;
    FillSample(c, 6);
    c.transposed = 1;
    // The slot has its default position and size and nothing was written for it; the matrix is
    // filled beforehand to show that masks, rows, distances and the transposed flag are reset.
    c.restore(where_);
    EXPECT_TRUE(c.isEmpty());
    EXPECT_TRUE(c.rows.empty());
    EXPECT_TRUE(c.distances.empty());
    EXPECT_EQ(c.transposed, 0);
}

void StoreMismatchedDistances(const std::string& path)
{
    StdoutToStderr();
    WorkFile file;
    file.create(path.c_str());
    ConstraintsStorage where;
    where.file = &file;
    lib3::ConstraintsMatrix c;
    c.masks.assign(2, 0);
    // Two dof nodes with 3 dofs need 6 distances; with 3 the bytes written differ from the size
    // computed beforehand.
    c.distances.assign(3, 0.0);
    c.store(where, false);
}

TEST(ConstraintsStorageDeath, SizeEstimateMismatchIsFatal)
{
    // Forked where it stands, so the folder (this process's) is removed after the child ends.
    GTEST_FLAG_SET(death_test_style, "fast");
    ScratchDir folder;
    EXPECT_EXIT(StoreMismatchedDistances(folder.file("w")), ::testing::ExitedWithCode(FatalStatus(1)),
                "Fatal error #1: 'Error storing the constraints matrix. Incorrect storage size estimate'");
}

// ---- listing

std::string Listing(const lib3::ConstraintsMatrix& c, const char* title, int32_t count)
{
    ::testing::internal::CaptureStdout();
    c.print(title, count);
    return ::testing::internal::GetCapturedStdout();
}

// One line of PrintDoubleArray.
std::string Values(double a, double b, double c)
{
    char line[64];
    std::snprintf(line, sizeof line, "%15.6g%15.6g%15.6g\n", a, b, c);
    return line;
}

TEST(ConstraintsMatrixPrint, ListsMaskedRowsBelowTheCount)
{
    lib3::ConstraintsMatrix c;
    FillSample(c, 3);
    c.masks[2] = 4 | ROW_STORED; // masked, but no stored row
    // Count -1 sets no limit. Node 0 has mask 0 and is left out; node 2 shows its distance without
    // blocks, and without the empty line that follows blocks in the other rows.
    const std::string all = Listing(c, "C:", -1);
    const std::string expected = "C:\n"
                                 "Row 1, mask = 1002\n"
                                 "  Col 0\n" + Values(0, 0, 0) + Values(0.3, 0, 0) + Values(0, 0, 0) +
                                 "  Col 1\n" + Values(1, 0, 0) + Values(0, 0, 0) + Values(0, 0, 1) +
                                 "  Col 2\n" + Values(0, 0, 0) + Values(0, 0, 0.7) + Values(0, 0, 0) +
                                 "\nDistance\n" + Values(0, -0.5, 0) +
                                 "Row 2, mask = 1004\nDistance\n" + Values(0, 0, 0) +
                                 "Row 3, mask = 1007\n"
                                 "  Col 0\n" + Values(1, 0, 0) + Values(0, 1, 0) + Values(0, 0, 1) +
                                 "\nDistance\n" + Values(0.1, 0.2, 0.3);
    EXPECT_EQ(all, expected);

    // With count 2 only dof nodes and columns below 2 are listed.
    const std::string two = Listing(c, nullptr, 2);
    EXPECT_EQ(two.find("Row 2"), std::string::npos);
    // Row 1 passes the limit but its block in column 2 does not: the count cuts columns as well as
    // rows.
    EXPECT_EQ(two.find("Col 2"), std::string::npos);
    EXPECT_NE(two.find("Col 1"), std::string::npos);
    EXPECT_EQ(Listing(c, "C:", 0), "C:\n");
    // A count past the masks lists what there is.
    EXPECT_EQ(Listing(c, "C:", 40), all);
}

// ---- transposed form

TEST(ConstraintsMatrixTransposed, BuildTransposedAndGetRowGiveColumnsOfC)
{
    lib3::ConstraintsMatrix c;
    FillSample(c, 3);
    lib3::ConstraintsMatrix ct;
    ct.BuildTransposed(c);
    EXPECT_EQ(ct.transposed, 1);
    EXPECT_EQ(ct.masks, c.masks);
    EXPECT_EQ(ct.distances, c.distances);
    const Dense dense = constraint_support::DenseOf(c, 4, 3);

    for (int32_t j = 0; j < 4; ++j) {
        lib3::ConstraintsRow column;
        ct.getRow(column, j, -1, -1);
        // Column j of C, each block transposed: block (r) = C(r, j)^T.
        Dense expected(12, 3);
        for (int32_t r = 0; r < 4; ++r)
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                    expected(3 * r + b, a) = dense(3 * r + a, 3 * j + b);
        for (int32_t r = 0; r < 4; ++r) {
            // A block absent from the column must be zero in C. Entry [b][a] here is entry [a][b]
            // of C(r, j): the 0.3 at [1][0] of C(1, 0) is read at [0][1].
            const auto found = column.find(r);
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                    EXPECT_EQ(found == column.end() ? 0.0 : found->second.a[3 * b + a], expected(3 * r + b, a))
                        << "column " << j << " row " << r;
        }
    }

    // Node 2 is independent: inside the range its identity block joins its column of C.
    lib3::ConstraintsRow row;
    ct.getRow(row, 2, 2, 3);
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row.begin()->first, 2);
    EXPECT_EQ(row[2].a[4], 1.0);
    // The range is half-open: 0 to 2 leaves out node 2 and with it the identity, while row 1 of C
    // remains through its 0.7. The earlier contents of row are discarded.
    ct.getRow(row, 2, 0, 2);
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row.begin()->first, 1);

    // A dof node without a row of Ct and without dependent components: just the identity
    // when it lies in the range.
    lib3::ConstraintsMatrix c5;
    FillSample(c5, 3);
    c5.masks.push_back(0);
    c5.distances.resize(15, 0.0);
    lib3::ConstraintsMatrix ct5;
    ct5.BuildTransposed(c5);
    ct5.getRow(row, 4, 4, 5);
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[4].a[0], 1.0);
    ct5.getRow(row, 4, 0, 4);
    EXPECT_TRUE(row.empty());
    ct.getRow(row, 0, 1, -1); // column 0 of C restricted to rows 1..3: rows 1 and 3
    ASSERT_EQ(row.size(), 2u);
    EXPECT_EQ(row.begin()->first, 1);
    // Index 7 lies beyond the four masks: the two entries left from the call before are cleared
    // and no identity block is added.
    ct.getRow(row, 7, -1, -1);
    EXPECT_TRUE(row.empty());
}

void ProductOnTransposed(int which)
{
    StdoutToStderr();
    lib3::ConstraintsMatrix c;
    FillSample(c, 3);
    lib3::ConstraintsMatrix ct;
    ct.BuildTransposed(c);
    std::vector<Vec3d> x(4), y(4);
    std::vector<Vec3f> xf(4), yf(4);
    lib3::ConstraintsRow in, out;
    switch (which) {
    case 0:
        ct.MultiplyCol(x.data(), y.data(), 4);
        break;
    case 1:
        ct.TranspMultiplyCol(x.data(), y.data(), 4);
        break;
    case 2:
        ct.TranspMultiplyColFull(xf.data(), yf.data(), 4);
        break;
    default:
        ct.MultiplyRow(out, in, -1);
        break;
    }
}

TEST(ConstraintsMatrixTransposed, ProductsRefuseTheTransposedForm)
{
    // The threadsafe style starts the test program anew for the child and runs it up to this
    // statement, which is slower but does not depend on threads of the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ProductOnTransposed(0), ::testing::ExitedWithCode(FatalStatus(35)),
                "Fatal error #35: 'MultiplyCol is not implemented for transposed constraints matrix'");
    EXPECT_EXIT(ProductOnTransposed(1), ::testing::ExitedWithCode(FatalStatus(35)),
                "'TranspMultiplyCol is not implemented for transposed constraints matrix'");
    EXPECT_EXIT(ProductOnTransposed(2), ::testing::ExitedWithCode(FatalStatus(35)),
                "'TranspMultiplyCol is not implemented for transposed constraints matrix'");
    EXPECT_EXIT(ProductOnTransposed(3), ::testing::ExitedWithCode(FatalStatus(35)),
                "'MultiplyRow is not implemented for transposed constraints matrix'");
}

TEST(ConstraintsMatrix, ClearKeepsTheStorageSlot)
{
    lib3::ConstraintsMatrix c;
    FillSample(c, 3);
    c.transposed = 1;
    c.storage.position = 40;
    c.storage.size = 200;
    c.clear();
    EXPECT_TRUE(c.isEmpty());
    EXPECT_TRUE(c.rows.empty());
    // Zero capacity means that the memory is given back, not just the size reset.
    EXPECT_EQ(c.distances.capacity(), 0u);
    EXPECT_EQ(c.transposed, 0);
    // The slot survives, so a later store can reuse its place in the file. The file pointer was
    // not set in this test: work_file is the default.
    EXPECT_EQ(c.storage.position, 40);
    EXPECT_EQ(c.storage.size, 200);
    EXPECT_EQ(c.storage.file, &work_file);
}

} // namespace

namespace {

// ---- projector onto the free directions of a node fix

class FreeDirections : public ::testing::Test {
protected:
    // node_fixes and node_xyz are pointed at members of this object, so TearDown must put the old
    // pointers back before the object dies. Node 1 gets the normal that system 0, of type
    // CS_NORMAL, takes its frame from.
    void SetUp() override
    {
        saved_systems_.swap(coord_systems);
        coord_sys_t normal_based;
        normal_based.type = CS_NORMAL;
        coord_systems.assign(1, normal_based);
        saved_fixes_ = node_fixes;
        saved_xyz_ = node_xyz;
        node_fixes = fixes_;
        node_xyz = points_;
        fixes_[1].normal = n_;
    }
    void TearDown() override
    {
        node_fixes = saved_fixes_;
        node_xyz = saved_xyz_;
        saved_systems_.swap(coord_systems);
    }

    // Unit length, 0.36 + 0.64 = 1: the expected I - n n^T is a projector just for a unit n.
    const Vec3d n_{0.0, 0.6, 0.8};
    node_fix_t fixes_[2] = {};
    Vec3f points_[2] = {{0, 0, 0}, {1, 2, 3}};
    std::vector<coord_sys_t> saved_systems_;
    node_fix_t* saved_fixes_ = nullptr;
    Vec3f* saved_xyz_ = nullptr;
};

TEST_F(FreeDirections, ProjectorRemovesTheFixedDirectionsOfTheFrame)
{
    fixes_[1].flags = NodeFixFlags(0, 4);
    // Fixed along the normal: P = I - n n^T, and out = left P.
    const Mat3d left = M3({1, 2, 0, 0, 1, 0, -1, 0, 3});
    Mat3d out;
    // The lower 2x2 part of P is 0.64, -0.48 over -0.48, 0.36, so the first row of left, (1, 2,
    // 0), becomes (1, 1.28, -0.96).
    lib3::FreeDirectionProjector(1, 4, &out, &left);
    const double nv[3] = {n_.x, n_.y, n_.z};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double expected = 0.0;
            for (int k = 0; k < 3; ++k)
                expected += left.a[3 * i + k] * ((k == j ? 1.0 : 0.0) - nv[k] * nv[j]);
            EXPECT_NEAR(out.a[3 * i + j], expected, 1e-15) << i << "," << j;
        }
    // Nothing fixed: the identity; everything fixed: zero.
    lib3::FreeDirectionProjector(1, 0, &out, &left);
    // The mask argument decides, not the flags of the node, which were built with mask 4 and are
    // left unchanged for these two calls.
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(out.a[i], left.a[i], 1e-15);
    lib3::FreeDirectionProjector(1, 7, &out, &left);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(out.a[i], 0.0, 1e-15);
}

TEST_F(FreeDirections, ShellProjectorHasOneBlockPerHalf)
{
    Mat6d identity{};
    for (int i = 0; i < 6; ++i)
        identity.a[7 * i] = 1.0;
    Mat6d out;
    // Translation along the normal and both rotations across it are fixed.
    lib6::FreeDirectionProjector(1, 4 | 8 | 16, &out, &identity);
    // Bits 8 and 16 fix the first two rotation axes, so rotation about the normal stays free and
    // the lower block is n n^T, while the upper one is I - n n^T. The two mixed 3x3 parts must be
    // zero, since translations and rotations do not couple.
    const double nv[3] = {n_.x, n_.y, n_.z};
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            double expected = 0.0;
            if (i < 3 && j < 3)
                expected = (i == j ? 1.0 : 0.0) - nv[i] * nv[j];
            else if (i >= 3 && j >= 3)
                expected = nv[i - 3] * nv[j - 3];
            EXPECT_NEAR(out.a[6 * i + j], expected, 1e-15) << i << "," << j;
        }
}

} // namespace
