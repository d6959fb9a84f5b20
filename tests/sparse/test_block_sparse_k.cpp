/*
 * Checks that BlockSparseK finds the storage place of a block from its global row and column. The
 * tests build a synthetic level in the global records, add blocks through addAsg and let setK
 * write the collected values back into those records. The round trip compares the records bit for
 * bit with copies saved beforehand. The death tests add a block at a position the pattern lacks
 * and expect the process to end with a message naming the row.
 */
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "sparse/block_sparse_k.h"
#include "sparse/level_block_products.h"
#include "tests/sparse/synthetic_level.h"
#include "tests/support/fatal_exit.h"

namespace {

template <class S>
Mat3d Full(const S& s, double below)
{
    // The lower triangle gets `below`: addAsg reads only the upper one of a diagonal block.
    return Mat3d{{s.xx, s.xy, s.xz, below, s.yy, s.yz, below, below, s.zz}};
}

// Copies the array, because setK later overwrites the original.
template <class T>
std::vector<T> Values(const T* p, int32_t n)
{
    return std::vector<T>(p, p + n);
}

// Compares bits without a tolerance, which works because each block is added once onto zero. An
// empty list is accepted before memcmp sees a pointer.
template <class T>
bool SameBytes(const std::vector<T>& a, const T* b)
{
    return a.empty() || std::memcmp(a.data(), b, sizeof(T) * a.size()) == 0;
}

// A copy built from the level's pattern takes every stored block of the level back at its
// global (row, column) and writes the level unchanged; right after construction it zeroes it.
TEST(BlockSparseK, EveryStoredBlockIsReachedByItsDofs)
{
    // The level holds the dof tables the records point at.
    const synthetic_level::Level level = synthetic_level::Build(1, 6, 8, 0, 21);
    // With p = 1, k12 has a single group, so level_start[1] is its number of rows, here the 6
    // vertices.
    const int32_t n = level.nv, rows12 = k12.level_start[1];
    const auto diag = Values(k11.diag, n);
    const auto offdiag = Values(k11.offdiag, k11.n_adj);
    const auto mat12 = Values(k12.mat, k12.xadj[rows12]);
    const auto diag22 = Values(k22.diag, k22.diag_count);
    const auto mat22 = Values(k22.mat, k22.n_adj);

    // Nothing is added before setK, so the records must come out as zero. One component is sampled
    // per block, a different one in each array.
    BlockSparseK zero(k11, k12, k22);
    zero.setK();
    for (int32_t i = 0; i < n; ++i)
        EXPECT_EQ(k11.diag[i].xx, 0.0);
    for (int32_t k = 0; k < k11.n_adj; ++k)
        EXPECT_EQ(k11.offdiag[k].a[4], 0.0);
    for (int32_t k = 0; k < k12.xadj[rows12]; ++k)
        EXPECT_EQ(k12.mat[k].a[8], 0.0);
    for (int32_t i = 0; i < k22.diag_count; ++i)
        EXPECT_EQ(k22.diag[i].yz, 0.0);
    for (int32_t k = 0; k < k22.n_adj; ++k)
        EXPECT_EQ(k22.mat[k].a[0], 0.0);

    // This copy is built from the zeroed level: it takes over the pattern, and the values can only
    // come from the saved blocks added below.
    BlockSparseK copy(k11, k12, k22);
    for (int32_t i = 0; i < n; ++i) {
        // The 1e30 below the diagonal would show up in the byte comparison if addAsg read that
        // triangle.
        copy.addAsg(i, i, Full(diag[i], 1e30));
        for (int32_t k = k11.xadj[i]; k < k11.xadj[i + 1]; ++k)
            copy.addAsg(i, k11.adjncy[k], offdiag[k]);
        for (int32_t k = k12.xadj[i]; k < k12.xadj[i + 1]; ++k)
            copy.addAsg(i, k12.adjncy[k], mat12[k]);
    }
    for (int32_t r = 0; r < k22.n; ++r) {
        // Rows of k22 are local to the record, while addAsg wants global dofs; the diagonal blocks
        // start at dof n, hence d - n.
        const int32_t d = LevelRecordRowDof(LR_K22, r);
        copy.addAsg(d, d, Full(diag22[d - n], 1e30));
        for (int32_t k = k22.xadj[r]; k < k22.xadj[r + 1]; ++k)
            copy.addAsg(d, k22.adjncy[k], mat22[k]);
    }
    copy.setK();
    EXPECT_TRUE(SameBytes(diag, k11.diag));
    EXPECT_TRUE(SameBytes(offdiag, k11.offdiag));
    EXPECT_TRUE(SameBytes(mat12, k12.mat));
    EXPECT_TRUE(SameBytes(diag22, k22.diag));
    EXPECT_TRUE(SameBytes(mat22, k22.mat));
    synthetic_level::FreeAll();
}

// A vertex row without a block at the hierarchic column, and a hierarchic pair outside k22.
void AddOutsideThePattern(bool hierarchic)
{
    // A death test matches its pattern against stderr, so the output is redirected before anything
    // is printed.
    StdoutToStderr();
    const synthetic_level::Level level = synthetic_level::Build(1, 4, 5, 0, 9);
    const int32_t n = level.nv;
    BlockSparseK k(k11, k12, k22);
    // Tries the hierarchic columns in turn until a missing one ends the process. One is bound to
    // be missing: a row holds at most 3 blocks, while vertex row 1 has 5 possible columns and the
    // first k22 row has 4 to the right of its diagonal.
    for (int32_t c = n; c < n + k22.diag_count; ++c) {
        bool stored = false;
        const int32_t row = hierarchic ? 0 : 1;
        if (hierarchic) {
            for (int32_t e = k22.xadj[row]; e < k22.xadj[row + 1]; ++e)
                stored = stored || k22.adjncy[e] == c;
            // Column n is the diagonal of this row and is stored separately, so it does not count
            // as missing.
            if (!stored && c > n)
                k.addAsg(n, c, Mat3d{});
        } else {
            for (int32_t e = k12.xadj[row]; e < k12.xadj[row + 1]; ++e)
                stored = stored || k12.adjncy[e] == c;
            if (!stored)
                k.addAsg(row, c, Mat3d{});
        }
    }
    // Reached only if no add ended the process.
    std::exit(0);
}

TEST(BlockSparseKDeathTest, ABlockOutsideThePatternIsFatal)
{
    EXPECT_EXIT(AddOutsideThePattern(false), ::testing::ExitedWithCode(FatalStatus(1)),
                "Can't find element of k12 in BlockSparseK::addAsg, row = 1  col = ");
    EXPECT_EXIT(AddOutsideThePattern(true), ::testing::ExitedWithCode(FatalStatus(1)),
                "Can't find element of k22 in BlockSparseK::addAsg, row = 4  col = ");
}

} // namespace
