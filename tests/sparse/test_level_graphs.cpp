#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "control/staging/level_staging.h"
#include "sparse/globals.h"
#include "sparse/level/entity_dofs.h"
#include "sparse/level/level_graphs.h"
#include "sparse/supercomponents.h"
#include "sparse/whole_matrix_product.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/level_setup.h"
#include "tests/support/model_loader.h"

namespace {

class LevelGraphsTest : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override { Prepare(TwoTetrahedra()); }
    void Prepare(const ModelFile& model)
    {
        testing::internal::CaptureStdout();
        PrepareLevelModel(model, 4);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override { ReleaseLevelModel(); }
};

// The level p_cycle numbered for every element and its graphs built.
void BuildLevel(int32_t cycle)
{
    SetAllMarks(1);
    ASSERT_EQ(NumberLevelsUpTo(cycle), 0);
    LoadDofMap(&dof_map);
    InitLevelMatrices();
    BuildLevelGraphs();
}

// Every coupling of the elements' functions has exactly one stored block, and there is no
// other; the same-level records keep the strict upper triangle.
TEST_P(LevelGraphsTest, RecordsHoldEachElementCouplingOnce)
{
    const int32_t cycle = GetParam();
    BuildLevel(cycle);
    const std::vector<level_block_t> blocks = LevelBlocks();
    std::vector<std::pair<int32_t, int32_t>> stored;
    for (const level_block_t& b : blocks) {
        ASSERT_GE(b.row, 0);
        stored.push_back({std::min(b.row, b.col), std::max(b.row, b.col)});
    }
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(std::adjacent_find(stored.begin(), stored.end()), stored.end()) << "a coupling stored twice";
    EXPECT_EQ(stored, ElementHierarchicPairs());

    const int32_t* L = entity_dofs.level_end;
    EXPECT_EQ(k22.n, cycle * n_edges);
    EXPECT_EQ(k22.group_count, cycle);
    EXPECT_EQ(k22.diag_count, L[cycle] - k11.n);
    EXPECT_EQ(k12.group_count, cycle);
    EXPECT_EQ(k12.level_start[cycle], cycle * k11.n);
    EXPECT_EQ(k12.level_start[cycle + 1], -1);
    EXPECT_EQ(k12.row_capacity, cycle * k11.n);
    if (cycle >= 2) {
        const int32_t face_levels = cycle == 2 ? 1 : 3;
        EXPECT_EQ(k22_faces.n, face_levels * n_faces);
        EXPECT_EQ(k22_faces.diag_count, (cycle == 2 ? L[4] : L[6]) - L[3]);
        EXPECT_EQ(k22_edge_faces.group_count, face_levels * cycle);
        EXPECT_EQ(k22_edge_levels.group_count, cycle == 2 ? 1 : 3);
        EXPECT_EQ(k22_face_levels.group_count, cycle == 3 ? 3 : 0);
    }
    for (const level_block_t& b : blocks) {
        const bool same_level_edges = b.row >= k11.n && b.col < L[3] && b.row < (L[3] ? L[3] : n_unknown_nodes) &&
                                      EdgeDofLevel(b.row) == EdgeDofLevel(b.col);
        if (same_level_edges) {
            EXPECT_GT(b.col, b.row);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PCycles, LevelGraphsTest, ::testing::Values(1, 2, 3));

TEST_F(LevelGraphsTest, TwoTetrahedraAtP2ByHand)
{
    BuildLevel(1);
    // Each vertex row holds the edges of the elements at it: 6 + 9 + 9 + 9 + 6.
    EXPECT_EQ(k12.nnz, 39);
    // Pairs of edges in one element: 2 x 15, less the 3 pairs of the shared face counted twice.
    EXPECT_EQ(k22.n_adj, 27);
    EXPECT_EQ(k22.diag_count, 9);
    EXPECT_EQ(k12_faces.group_count, 0);
}

// Without any new edge dof in the run the edge records stay empty.
TEST_F(LevelGraphsTest, NoEdgeDofsLeavesTheEdgeRecordsEmpty)
{
    SetAllMarks(0);
    ASSERT_EQ(NumberLevelsUpTo(1), 0);
    ASSERT_EQ(new_edge_dofs, 0);
    InitLevelMatrices();
    BuildLevelGraphs();
    EXPECT_EQ(k22.n, 0);
    EXPECT_EQ(k22.n_adj, 0);
    EXPECT_EQ(k12.group_count, 0);
    EXPECT_EQ(k12.xadj, nullptr);
}

// The cursors walk exactly the blocks of one row, over all records that hold them.
TEST_F(LevelGraphsTest, RowCursorsWalkEveryBlockOfTheirRow)
{
    BuildLevel(3);
    AllocLevelMatrices();
    const std::vector<level_block_t> blocks = LevelBlocks();
    auto walk = [](int32_t first, HierarchicRowCursor& cursor, LevelBlock* block) {
        std::set<std::pair<int32_t, const LevelBlock*>> seen;
        for (int32_t c = first; c >= 0; c = NextCursorBlock(&cursor, &block)) {
            seen.insert({c, block});
            if (seen.size() > 1000)
                break;
        }
        return seen;
    };
    auto expected = [&blocks](int32_t row) {
        std::set<std::pair<int32_t, const LevelBlock*>> out;
        for (const level_block_t& b : blocks)
            if (b.row == row)
                out.insert({b.col - k11.n, b.block});
        return out;
    };
    for (int32_t d = 0; d < n_unknown_nodes; ++d) {
        HierarchicRowCursor cursor;
        LevelBlock* block = nullptr;
        const int32_t first =
            d < k11.n ? OpenVertexRowCursor(d, &cursor, &block) : OpenHierarchicRowCursor(d - k11.n, &cursor, &block);
        EXPECT_EQ(walk(first, cursor, block), expected(d)) << "row " << d;
    }
}

// A border element (group B) makes its edges active: their p2 dofs follow the vertex rows and
// lie on the k22 diagonal in front of the other p2 dofs, indexed by dof - k11.n as the scatter
// and the solvers take them. The p2 diagonal parked at p_cycle 1 comes back there at p_cycle 2.
TEST_F(LevelGraphsTest, ActiveEdgesKeepTheirDiagonalBlocksAcrossCycles)
{
    SetMarks(0, 1u << 3);
    SetMarks(1, 1);
    ASSERT_EQ(NumberLevelsUpTo(1), 0);
    ASSERT_GT(n_active_edges, 0);
    LoadDofMap(&dof_map);
    StoreK11Structure();
    InitLevelMatrices();
    BuildLevelGraphs();
    const int32_t p2_dofs = n_unknown_nodes - k11.n;
    ASSERT_EQ(k22.diag_count, p2_dofs);
    EXPECT_EQ(WholeSystemSize(), n_unknown_nodes);
    AllocLevelMatrices();
    ZeroLevelMatrices();
    auto value = [](int32_t i) { return static_cast<float>(i + 1); };
    for (int32_t i = 0; i < p2_dofs; ++i) {
        k22.diag[i] = LevelDiagBlock{value(i), 2 * value(i), 3 * value(i), 0, 0, 0};
        k22.rhs[i] = Vec3d{value(i), -value(i), 0};
    }
    StoreLevelMatrices();
    ReleaseLevelMatrices();
    EndCycle();

    ASSERT_EQ(NumberCycle(2), 0);
    LoadDofMap(&dof_map);
    RestoreK11Structure();
    InitLevelMatrices();
    BuildLevelGraphs();
    ASSERT_GT(n_unknown_nodes - k11.n, p2_dofs);
    ASSERT_EQ(k22.diag_count, entity_dofs.level_end[2] - k11.n);
    EXPECT_EQ(WholeSystemSize(), n_unknown_nodes);
    AllocLevelMatrices();
    ZeroLevelMatrices();
    RestoreLevelMatrices(2);
    for (int32_t i = 0; i < k22.diag_count; ++i) {
        const float v = i < p2_dofs ? value(i) : 0.0f;
        EXPECT_EQ(k22.diag[i].xx, v) << "diagonal " << i;
        EXPECT_EQ(k22.diag[i].zz, 3 * v) << "diagonal " << i;
        EXPECT_EQ(k22.rhs[i].y, -v) << "right-hand side " << i;
    }
    ReleaseLevelMatrices();
}

void OpenARowBeyondTheNumbering()
{
    StdoutToStderr();
    BuildLevel(3);
    HierarchicRowCursor cursor;
    LevelBlock* block = nullptr;
    OpenHierarchicRowCursor(n_unknown_nodes - k11.n + 2, &cursor, &block);
}

TEST_F(LevelGraphsTest, CursorOfADofWithoutLevelIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(OpenARowBeyondTheNumbering(), ::testing::ExitedWithCode(FatalStatus(301)), "Fatal error #301");
}

} // namespace
