/*
 * Checks the containers of the sparse code on graphs small enough to work out by hand: allocation
 * and release of block graphs, row sorting and index helpers, connected parts, level records and
 * the transposed index. Most graph tests describe a structure as adjacency lists, let SetStructure
 * turn it into compressed rows, run one operation and compare whole arrays. The buckling test
 * switches global model settings that decide which arrays are allocated, so it has to put them
 * back.
 */
#include <vector>

#include <gtest/gtest.h>

#include "control/globals.h"
#include "sparse/block_graphs.h"
#include "sparse/component_graph.h"
#include "sparse/level/level_matrices.h"
#include "sparse/transposed_index.h"

namespace {

// Fills a graph's structure from adjacency lists (both directions given).
void SetStructure(graph_t& g, const std::vector<std::vector<int32_t>>& rows)
{
    // Both counts are set before the allocation, which sizes xadj and adjncy from them. Neighbours
    // keep the order given, so a test can pass unsorted rows.
    g.n = static_cast<int32_t>(rows.size());
    g.n_adj = 0;
    for (const auto& r : rows)
        g.n_adj += static_cast<int32_t>(r.size());
    AllocGraphStructure(&g);
    g.xadj[0] = 0;
    int32_t k = 0;
    for (int32_t i = 0; i < g.n; ++i) {
        for (int32_t c : rows[i])
            g.adjncy[k++] = c;
        g.xadj[i + 1] = k;
    }
}

// Four rows without entries still need row starts, diagonal blocks and right-hand sides; the
// arrays sized by the entry count stay null.
TEST(BlockGraphs, EmptyRowsAllocateNoColumns)
{
    graph_d_t g;
    g.n = 4;
    AllocGraphStructure(&g);
    ASSERT_NE(g.xadj, nullptr);
    EXPECT_EQ(g.adjncy, nullptr);
    AllocGraphValues(&g);
    EXPECT_NE(g.diag, nullptr);
    EXPECT_NE(g.rhs, nullptr);
    EXPECT_EQ(g.offdiag, nullptr);
    EXPECT_EQ(g.diag6, nullptr);
}

TEST(BlockGraphs, FreeArraysReleasesEveryBucklingBlock)
{
    // These globals make AllocGraphValues create the 6 x 6 arrays and their second copies. They
    // must be set before the allocation.
    six_dof_model = true;
    solution_type = ST_BUCKLING;
    graph_d_t g;
    SetStructure(g, {{1}, {0}});
    AllocGraphValues(&g);
    EXPECT_NE(g.offdiag6_2, nullptr);
    EXPECT_NE(g.diag6_2, nullptr);
    EXPECT_NE(g.rhs6, nullptr);
    g.freeArrays();
    EXPECT_EQ(g.xadj, nullptr);
    EXPECT_EQ(g.offdiag6, nullptr);
    EXPECT_EQ(g.diag6_2, nullptr);
    EXPECT_EQ(g.rhs6, nullptr);
    // The settings are shared by the whole test program, so later tests would otherwise allocate 6
    // x 6 blocks.
    six_dof_model = false;
    solution_type = ST_STRESS;
}

TEST(BlockGraphs, SortRowsAndCountsToStarts)
{
    graph_p_t g;
    SetStructure(g, {{2, 1}, {2, 0}, {1, 0}});
    SortGraphRows(&g);
    EXPECT_EQ(std::vector<int32_t>(g.adjncy, g.adjncy + 6), (std::vector<int32_t>{1, 2, 0, 2, 0, 1}));

    // Together the two helpers turn counts with a spare last slot into row starts: the shift gives
    // {0, 3, 1, 2}, and the running sum 0, 0 + 3, 3 + 1, 4 + 2.
    std::vector<int32_t> counts{3, 1, 2, 0};
    ShiftRight(counts.data(), 4);
    EXPECT_EQ(counts, (std::vector<int32_t>{0, 3, 1, 2}));
    PrefixSum(counts.data(), 4);
    EXPECT_EQ(counts, (std::vector<int32_t>{0, 3, 4, 6}));
}

TEST(ComponentGraph, TwoPartsAndAnIsolatedVertex)
{
    graph_p_t g;
    // 0-2-4 form one part, 1-3 another, 5 stands alone.
    SetStructure(g, {{2}, {3}, {0, 4}, {1}, {2}, {}});
    component_graph_t cg;
    // BuildComponentGraph prints its table, which is captured here to be checked as well.
    testing::internal::CaptureStdout();
    BuildComponentGraph(cg, g);
    const std::string text = testing::internal::GetCapturedStdout();
    // A reverse search limited to position 0 can match only at the beginning, so this compares the
    // head of the output and leaves the rest open.
    EXPECT_EQ(text.rfind("n_level: 3\nxblk : \n", 0), 0u) << text;
    ASSERT_EQ(cg.n, 3);
    EXPECT_EQ(std::vector<int32_t>(cg.component, cg.component + 6), (std::vector<int32_t>{0, 1, 0, 1, 0, 2}));
    // Parts are numbered by their lowest vertex. Their sizes 3, 2 and 1 give the starts, and
    // vertex lists the members part by part.
    EXPECT_EQ(std::vector<int32_t>(cg.starts, cg.starts + 4), (std::vector<int32_t>{0, 3, 5, 6}));
    EXPECT_EQ(std::vector<int32_t>(cg.vertex, cg.vertex + 6), (std::vector<int32_t>{0, 2, 4, 1, 3, 5}));
    // position is the inverse of vertex: it tells where a vertex stands in the list ordered by
    // part.
    for (int32_t v = 0; v < 6; ++v)
        EXPECT_EQ(cg.vertex[cg.position[v]], v);
    for (int32_t c = 0; c < cg.n; ++c)
        cg.label[c] = c == 2 ? 0 : c; // a contact joins the lone vertex to the first part
    EXPECT_EQ(cg.componentCount(), 2);
    cg.label[1] = 7;
    EXPECT_EQ(cg.componentCount(), 2); // cached
    cg.free();
}

TEST(ComponentGraph, EmptyCountIsZeroAndCached)
{
    component_graph_t cg;
    EXPECT_EQ(cg.componentCount(), 0);
    EXPECT_EQ(cg.component_count, 0);
}

TEST(LevelMatrices, ResetMarksEveryLevelSlotUnstored)
{
    k12_matrix_t k;
    // A negative offset means that a block has no place in the work file yet.
    for (const parked_block_t& pos : k.mat_pos)
        EXPECT_EQ(pos.offset, -1);
    k.row_capacity = 3;
    k.nnz = 5;
    AllocK12Structure(&k);
    AllocK12Values(&k);
    EXPECT_EQ(k.level_start[10], 0);
    EXPECT_EQ(k.mat2, nullptr);
    FreeK12Matrix(&k);
    EXPECT_EQ(k.mat, nullptr);

    k22_matrix_t k2;
    for (const parked_block_t& pos : k2.val_pos)
        EXPECT_EQ(pos.offset, -1);
    // Two rows with diagonal blocks but no off-diagonal entries: the column array stays null while
    // the diagonal is still allocated.
    k2.n = 2;
    k2.diag_count = 2;
    AllocK22Structure(&k2);
    AllocK22Values(&k2);
    EXPECT_EQ(k2.adjncy, nullptr);
    EXPECT_NE(k2.diag, nullptr);
}

} // namespace

namespace {

TEST(BlockGraphs, KeepUpperLeavesEachPairOnce)
{
    graph_d_t g;
    g.n = 2;
    g.n_adj = 2;
    AllocGraphStructure(&g);
    // The pair 0-1 is stored in both rows. Row 0 keeps column 1, row 1 loses column 0, and the
    // starts shrink from {0, 1, 2} to {0, 1, 1}.
    g.xadj[0] = 0;
    g.xadj[1] = 1;
    g.xadj[2] = 2;
    g.adjncy[0] = 1;
    g.adjncy[1] = 0;
    g.keepUpper();
    EXPECT_EQ(g.n_adj, 1);
    EXPECT_EQ(std::vector<int32_t>(g.xadj, g.xadj + 3), (std::vector<int32_t>{0, 1, 1}));
    EXPECT_EQ(g.adjncy[0], 1);
    EXPECT_EQ(g.half, 1);
}

// Two rows coupled each way become one stored pair; the row builder still gives both
// A(0, 1) and A(1, 0), and an index built before the structure changed is rebuilt.
TEST(TransposedIndex, FollowsKeepUpper)
{
    graph_d_t g;
    SetStructure(g, {{1}, {0}});
    BuildTransposedIndex(&g, 0);
    EXPECT_EQ(g.colent.size(), 2u);
    g.keepUpper();
    BuildTransposedIndex(&g, 0);
    // Column 0 has no stored entry any more and column 1 has one, which is why the starts are {0,
    // 0, 1}.
    ASSERT_EQ(g.colptr, (std::vector<int32_t>{0, 0, 1}));
    ASSERT_EQ(g.colent.size(), 1u);
    EXPECT_EQ(g.colent[0], std::make_pair(0, 0));

    AllocGraphValues(&g);
    g.diag[0] = g.diag[1] = SymMat3d{1, 1, 1, 0, 0, 0};
    // The block is deliberately unsymmetric: its one value sits in a[1], so the stored block shows
    // it there and the transposed block in a[3]. A mix-up of the two directions would be visible.
    g.offdiag[0] = Mat3d{{0, 2, 0, 0, 0, 0, 0, 0, 0}};
    const Mat3d identity{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    SparseRow w;
    g.mulSparseColumn(&w, SparseRow{{0, identity}});
    EXPECT_EQ(w[1].a[1], 2.0);
    g.mulSparseColumn(&w, SparseRow{{1, identity}});
    EXPECT_EQ(w[0].a[3], 2.0);
    EXPECT_EQ(w[0].a[1], 0.0);
}

} // namespace
