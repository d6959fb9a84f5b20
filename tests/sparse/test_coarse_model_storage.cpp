/*
 * Checks that graphs, their values and coarse factor blocks survive being written to the work
 * file, freed and restored. Arrays are filled with byte patterns and compared as bytes, so their
 * contents need not be meaningful numbers or indices. The tests also follow the parked position of
 * an item: a plain store reuses a slot that is large enough, while the append flag or a slot too
 * small moves it on. Items that hold nothing must leave their position unset, and a restore with
 * counts other than the stored ones must end the process.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/base/allocation.h"
#include "control/base/work_file.h"
#include "control/globals.h"
#include "sparse/block_graphs.h"
#include "sparse/coarse/coarse_model_storage.h"
#include "sparse/level/level_matrices.h"
#include "sparse/level/level_storage.h"
#include "tests/support/byte_streams.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/level_setup.h"

namespace {

class CoarseModelStorageTest : public TwoTetrahedraTest<1> {
protected:
    // Tests for 6 x 6 blocks switch the global setting, so it is put back even when an assertion
    // leaves the test early.
    void TearDown() override
    {
        six_dof_model = false;
        TwoTetrahedraTest<1>::TearDown();
    }
};

// Fills count items of T with bytes that differ from item to item.
template <typename T>
T* Filled(int64_t count, uint8_t seed)
{
    T* p = nullptr;
    AllocIfAbsent(p, count);
    auto* b = reinterpret_cast<uint8_t*>(p);
    // The step 7 is odd, so the byte values repeat only after 256 bytes; a shifted or partly
    // restored array therefore differs.
    for (size_t i = 0; i < sizeof(T) * static_cast<size_t>(count); ++i)
        b[i] = static_cast<uint8_t>(seed + 7 * i);
    return p;
}

// A half graph of 4 rows and 3 entries.
void MakeGraph(graph_t& g)
{
    // Four rows need five starts. The starts are mere patterns, not valid row bounds, so the graph
    // may be stored and restored but not walked.
    g.n = 4;
    g.n_adj = 3;
    g.half = 1;
    g.xadj = Filled<int32_t>(5, 1);
    g.adjncy = Filled<int32_t>(3, 2);
}

TEST_F(CoarseModelStorageTest, GraphStructureRoundTripsWithItsHalfFlag)
{
    graph_t g;
    MakeGraph(g);
    const std::string xadj = MemoryBytes(g.xadj, 20), adjncy = MemoryBytes(g.adjncy, 12);
    Store(&g, false);
    // The arrays take 20 + 12 = 32 bytes; the record has 4 * 7 + 5 = 33, one more than the arrays.
    EXPECT_EQ(g.struct_pos.size, 4 * (4 + 3) + 5);
    g.freeStructure();
    // Cleared so that the 1 expected below can only come from the file.
    g.half = 0;
    RestoreGraphStructureAlloc(&g);
    EXPECT_EQ(MemoryBytes(g.xadj, 20), xadj);
    EXPECT_EQ(MemoryBytes(g.adjncy, 12), adjncy);
    EXPECT_EQ(g.half, 1);

    // Without the append flag the graph keeps its place; with it the graph moves on.
    const int64_t first = g.struct_pos.offset;
    Store(&g, false);
    EXPECT_EQ(g.struct_pos.offset, first);
    Store(&g, true);
    EXPECT_GT(g.struct_pos.offset, first);
}

// A slot smaller than the store moves it to the end, taking the new place and size; a
// later store of the same size reuses it. Both report the estimate against the slot.
TEST_F(CoarseModelStorageTest, ASlotTooSmallMovesAndAReuseKeepsItsPlace)
{
    graph_d_t g;
    g.n = 2;
    g.n_adj = 1;
    g.offdiag = Filled<Mat3d>(1, 3);
    g.diag = Filled<SymMat3d>(2, 4);
    parked_block_t slot;
    slot.offset = work_file.seekStored(-1);
    work_file.write(nullptr, 1, 16);
    // The slot offers 16 bytes, far less than the store needs, which forces the first store to
    // move.
    slot.room = 16;
    // Two diagonal blocks of 48 bytes, one off-diagonal block of 72 and 2 further bytes make 170.
    const int64_t estimate = 48 * 2 + 72 + 2;

    testing::internal::CaptureStdout();
    StoreRealPart(&g, false, &slot);
    const int64_t moved = slot.offset;
    StoreRealPart(&g, false, &slot);
    const std::string out = testing::internal::GetCapturedStdout();

    // storedSize is the room found before the store: 16 at first, then the 170 that the first
    // store left in the slot.
    EXPECT_NE(out.find("StoreRealPart: sizeEstimate = 170  storedSize = 16  n = 2  n_adj = 1\n"), std::string::npos);
    EXPECT_NE(out.find("StoreRealPart: sizeEstimate = 170  storedSize = 170  n = 2  n_adj = 1\n"), std::string::npos);
    EXPECT_GT(moved, 0);
    EXPECT_EQ(slot.offset, moved);
    EXPECT_EQ(slot.room, estimate);
    EXPECT_EQ(g.values_pos.offset, moved);
}

// One combination of optional arrays and the record size it must give. rhs adds 24 bytes per row;
// the copies double the bytes of both block arrays.
struct real_part_case_t {
    const char* name;
    bool rhs, copies;
    int64_t size; // bytes for 3 rows and 2 entries
};

class RealPartTest : public CoarseModelStorageTest, public ::testing::WithParamInterface<real_part_case_t> {};

TEST_P(RealPartTest, RoundTripsWhatItHolds)
{
    const real_part_case_t c = GetParam();
    graph_d_t g;
    g.n = 3;
    g.n_adj = 2;
    g.offdiag = Filled<Mat3d>(2, 10);
    g.diag = Filled<SymMat3d>(3, 20);
    if (c.rhs)
        g.rhs = Filled<Vec3d>(3, 30);
    if (c.copies) {
        g.offdiag2 = Filled<Mat3d>(2, 40);
        g.diag2 = Filled<SymMat3d>(3, 50);
    }
    const std::string off = MemoryBytes(g.offdiag, 144), diag = MemoryBytes(g.diag, 144), rhs = MemoryBytes(g.rhs, 72),
                      off2 = MemoryBytes(g.offdiag2, 144), diag2 = MemoryBytes(g.diag2, 144);
    StoreRealPart(&g, true);
    EXPECT_EQ(g.values_pos.size, c.size);
    // The arrays are gone after this, while the counts and the parked position remain for the
    // restore.
    g.freeArrays();

    RestoreRealPart(&g);
    EXPECT_EQ(MemoryBytes(g.offdiag, 144), off);
    EXPECT_EQ(MemoryBytes(g.diag, 144), diag);
    EXPECT_EQ(MemoryBytes(g.rhs, 72), rhs);
    EXPECT_EQ(MemoryBytes(g.offdiag2, 144), off2);
    EXPECT_EQ(MemoryBytes(g.diag2, 144), diag2);
    // Which optional arrays come back has to follow from the record, because the graph no longer
    // holds any of them.
    EXPECT_EQ(g.rhs != nullptr, c.rhs);
    EXPECT_EQ(g.diag2 != nullptr, c.copies);
}

// For 3 rows and 2 entries the sizes are 290, 362, 578 and 650 bytes.
INSTANTIATE_TEST_SUITE_P(Flags, RealPartTest,
                         ::testing::Values(real_part_case_t{"Blocks", false, false, 48 * 3 + 72 * 2 + 2},
                                           real_part_case_t{"WithRhs", true, false, 72 * 3 + 72 * 2 + 2},
                                           real_part_case_t{"WithCopies", false, true, 96 * 3 + 144 * 2 + 2},
                                           real_part_case_t{"WithBoth", true, true, 120 * 3 + 144 * 2 + 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Bytes are given per block. A 3 x 3 block has 9 values and its symmetric diagonal 6; a 6 x 6
// block has 36 and 21. With 8 or 4 bytes per value this gives the numbers listed below.
struct b_matrix_case_t {
    const char* name;
    bool six_dof;
    int32_t is_double;
    int64_t offdiag_bytes, diag_bytes;
};

class BMatrixTest : public CoarseModelStorageTest, public ::testing::WithParamInterface<b_matrix_case_t> {};

// A coarse block with 3 rows and 4 factor blocks.
void MakeBlock(b_matrix_t& b, const b_matrix_case_t& c)
{
    // The counts and is_double must be set before the allocations that depend on them.
    b.n = 3;
    b.n_mat = 4;
    b.n_sub = 5;
    b.is_double = c.is_double;
    AllocBMatrixStructure(&b);
    AllocBMatrixValues(&b);
    // The model setting decides which pair of arrays was allocated, so the bytes are written
    // through untyped pointers.
    void* off = c.six_dof ? b.offdiag6 : b.offdiag;
    void* diag = c.six_dof ? b.diag6 : b.diag;
    for (int64_t i = 0; i < 4 * c.offdiag_bytes; ++i)
        static_cast<uint8_t*>(off)[i] = static_cast<uint8_t>(i * 3 + 1);
    for (int64_t i = 0; i < 3 * c.diag_bytes; ++i)
        static_cast<uint8_t*>(diag)[i] = static_cast<uint8_t>(i * 5 + 2);
    for (int32_t i = 0; i < 4; ++i)
        b.xlnz[i] = b.xnzsub[i] = 10 + i;
    for (int32_t i = 0; i < 5; ++i)
        b.nzsub[i] = 20 + i;
}

TEST_P(BMatrixTest, StructureAndValuesRoundTripInTheirSlot)
{
    const b_matrix_case_t c = GetParam();
    // Must precede MakeBlock, whose allocation follows this setting; TearDown resets it.
    six_dof_model = c.six_dof;
    b_matrix_t b;
    MakeBlock(b, c);
    const int64_t off_bytes = 4 * c.offdiag_bytes, diag_bytes = 3 * c.diag_bytes;
    const std::string off = MemoryBytes(c.six_dof ? b.offdiag6 : b.offdiag, off_bytes),
                      diag = MemoryBytes(c.six_dof ? b.diag6 : b.diag, diag_bytes),
                      structure = MemoryBytes(b.xlnz, 16) + MemoryBytes(b.xnzsub, 16) + MemoryBytes(b.nzsub, 20);
    StoreBMatrixStructure(&b);
    StoreBMatrix(&b, false);
    // For Double3 this is 4 * 72 + 3 * 48 = 432 bytes.
    EXPECT_EQ(b.values_pos.size, off_bytes + diag_bytes);
    const int64_t slot = b.values_pos.offset;
    StoreBMatrix(&b, false);
    EXPECT_EQ(b.values_pos.offset, slot);
    FreeBMatrix(&b);

    // Freeing keeps the counts and parked positions, so the same block can be allocated again.
    // Unlike the graph restores above, these restores read into arrays that the caller has
    // allocated.
    AllocBMatrixStructure(&b);
    AllocBMatrixValues(&b);
    RestoreBMatrixStructure(&b);
    RestoreBMatrixValues(&b);
    EXPECT_EQ(MemoryBytes(b.xlnz, 16) + MemoryBytes(b.xnzsub, 16) + MemoryBytes(b.nzsub, 20), structure);
    EXPECT_EQ(MemoryBytes(c.six_dof ? b.offdiag6 : b.offdiag, off_bytes), off);
    EXPECT_EQ(MemoryBytes(c.six_dof ? b.diag6 : b.diag, diag_bytes), diag);

    // The append flag gives up the old slot although it would fit.
    StoreBMatrix(&b, true);
    EXPECT_GT(b.values_pos.offset, slot);
    FreeBMatrix(&b);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BMatrixTest,
                         ::testing::Values(b_matrix_case_t{"Double3", false, 1, 72, 48},
                                           b_matrix_case_t{"Float3", false, 0, 36, 24},
                                           b_matrix_case_t{"Double6", true, 1, 288, 168},
                                           b_matrix_case_t{"Float6", true, 0, 144, 84}),
                         [](const auto& info) { return std::string(info.param.name); });

// Counts alone do not make an item worth storing. Without its arrays the store leaves the offset
// negative, and a restore from a negative offset must return without reading or allocating.
TEST_F(CoarseModelStorageTest, ItemsWithoutTheirMainArrayOrNeverStoredDoNothing)
{
    graph_d_t g;
    g.n = 2;
    Store(&g, false);
    StoreRealPart(&g, false);
    EXPECT_LT(g.struct_pos.offset, 0);
    EXPECT_LT(g.values_pos.offset, 0);
    RestoreRealPart(&g);
    EXPECT_EQ(g.diag, nullptr);

    b_matrix_t b;
    b.n = 2;
    StoreBMatrix(&b, false);
    StoreBMatrixStructure(&b);
    EXPECT_LT(b.values_pos.offset, 0);
    EXPECT_LT(b.struct_pos.offset, 0);
    RestoreBMatrixStructure(&b);
    RestoreBMatrixValues(&b);
}

void RestoreBlockOfOtherCounts()
{
    StdoutToStderr();
    b_matrix_t b;
    MakeBlock(b, {"Double3", false, 1, 72, 48});
    StoreBMatrix(&b, false);
    FreeBMatrix(&b);
    // The record holds 4 * 72 + 3 * 48 = 432 bytes; with one factor block fewer the restore asks
    // for 3 * 72 + 144 = 360.
    b.n_mat = 3;
    AllocBMatrixValues(&b);
    RestoreBMatrixValues(&b);
}

void RestoreRealPartOfOtherCounts()
{
    StdoutToStderr();
    graph_d_t g;
    g.n = 1;
    g.diag = Filled<SymMat3d>(1, 1);
    StoreRealPart(&g, false);
    g.freeArrays();
    // One row was stored as 48 + 2 = 50 bytes, while two diagonal blocks need 96.
    g.n = 2;
    RestoreRealPart(&g);
}

TEST_F(CoarseModelStorageTest, ARestoreWithOtherCountsIsFatal)
{
    // In this style the child process runs the test again from its start, so it sets up its own
    // fixture before the fatal restore.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RestoreBlockOfOtherCounts(), ::testing::ExitedWithCode(FatalStatus(25)),
                "Parked coarse block values holds 432 bytes, 360 asked for");
    EXPECT_EXIT(RestoreRealPartOfOtherCounts(), ::testing::ExitedWithCode(FatalStatus(25)),
                "Parked real part holds 50 bytes, 96 asked for");
}

} // namespace
