#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/globals.h"
#include "control/level_solution.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "control/model/node_fixes.h"
#include "control/staging/level_staging.h"
#include "elements/assembly.h"
#include "sparse/globals.h"
#include "sparse/level/entity_dofs.h"
#include "sparse/level/level_storage.h"
#include "tests/support/byte_streams.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/level_setup.h"

namespace {

class LevelStagingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testing::internal::CaptureStdout();
        PrepareLevelModel(TwoTetrahedra(), 4);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        ReleaseLevelModel();
        rbm = false;
        p = 3;
    }
};

// The model arrays go to the work file and come back whole; allocating arrays that are
// present does nothing, so a skipped cycle that left them in memory leaks nothing.
TEST_F(LevelStagingTest, ModelArraysRoundTripAndAreNotAllocatedTwice)
{
    const std::string xyz = MemoryBytes(node_xyz, 12 * n_entities), records = MemoryBytes(elems, elems_bytes);
    const Vec3f* kept = node_xyz;
    AllocModelArrays();
    EXPECT_EQ(node_xyz, kept);

    StoreModelArrays();
    const int64_t offset = level_staging.model_arrays.offset;
    FreeModelArrays();
    EXPECT_EQ(node_xyz, nullptr);
    EXPECT_EQ(elems, nullptr);
    RestoreModelArrays();
    EXPECT_EQ(MemoryBytes(node_xyz, 12 * n_entities), xyz);
    EXPECT_EQ(MemoryBytes(elems, elems_bytes), records);
    StoreModelArrays();
    EXPECT_EQ(level_staging.model_arrays.offset, offset); // rewritten in place
}

TEST_F(LevelStagingTest, NodeFixesRoundTripWithRoomForEveryDofNodeInTheCycles)
{
    ASSERT_EQ(n_node_fixes, n_entities);
    node_fixes[3].flags = NodeFixFlags(0, FIX_TRANSLATIONS);
    node_fix_values[3].ty = 0.25f;
    StoreNodeFixes();
    FreeNodeFixes();
    SetAllMarks(1);
    ASSERT_EQ(NumberLevelsUpTo(2), 0);
    ASSERT_GT(n_unknown_nodes, n_node_fixes);
    RestoreNodeFixes();
    EXPECT_EQ(NodeFixMask(node_fixes[3].flags), FIX_TRANSLATIONS);
    EXPECT_EQ(node_fix_values[3].ty, 0.25f);
    // The hierarchic fixes of the p-cycles find their entries, free.
    EXPECT_EQ(node_fixes[n_unknown_nodes - 1].flags, 0u);
}

// Node fixes come back for a scope only when they are parked, and are freed at its end;
// fixes in memory, or never parked, are left as they are.
TEST_F(LevelStagingTest, ResidentNodeFixesAreFreedOnlyWhenBroughtBack)
{
    const node_fix_t* kept = node_fixes;
    {
        const Resident<parked_node_fixes_t> scope(level_staging.node_fixes);
        EXPECT_FALSE(scope.brought());
    }
    EXPECT_EQ(node_fixes, kept);
    FreeNodeFixes();
    {
        const Resident<parked_node_fixes_t> never(level_staging.node_fixes);
        EXPECT_FALSE(never.brought());
        EXPECT_EQ(node_fixes, nullptr);
    }
    AllocNodeFixes();
    node_fixes[2].flags = NodeFixFlags(0, FIX_TRANSLATIONS);
    StoreNodeFixes();
    FreeNodeFixes();
    {
        const Resident<parked_node_fixes_t> scope(level_staging.node_fixes);
        EXPECT_TRUE(scope.brought());
        ASSERT_NE(node_fixes, nullptr);
        EXPECT_EQ(NodeFixMask(node_fixes[2].flags), FIX_TRANSLATIONS);
    }
    EXPECT_EQ(node_fixes, nullptr);
    EXPECT_EQ(node_fix_values, nullptr);
}

// The blocks of the level solution: the vertex rows, then the dof nodes of each level.
TEST_F(LevelStagingTest, LevelSolutionBlocksFollowTheLevels)
{
    SetAllMarks(1);
    ASSERT_EQ(NumberLevelsUpTo(2), 0);
    level_solution_t solution;
    solution.n = n_unknown_nodes;
    std::vector<Vec3d> values(static_cast<size_t>(n_unknown_nodes));
    for (int32_t i = 0; i < n_unknown_nodes; ++i)
        values[i] = {1.0 * i, 2.0 * i, -1.0 * i};
    solution.values = values.data();
    StoreLevelSolutions(&solution);
    EXPECT_EQ(solution.offset[0].size, 24 * k11.n);
    EXPECT_EQ(solution.offset[1].size, 24 * NewDofNodeCount(1));
    EXPECT_EQ(solution.offset[2].size, 24 * NewDofNodeCount(2));
    EXPECT_LT(solution.offset[3].offset, 0);

    std::vector<Vec3d> back(static_cast<size_t>(n_unknown_nodes), Vec3d{-5.0, -5.0, -5.0});
    solution.values = back.data();
    RestoreLevelSolutions(&solution, 2);
    const int32_t read = k11.n + NewDofNodeCount(1);
    for (int32_t i = 0; i < n_unknown_nodes; ++i)
        EXPECT_EQ(back[i].x, i < read ? values[i].x : -5.0) << "value " << i;
    RestoreAllLevelSolutions(&solution);
    for (int32_t i = 0; i < n_unknown_nodes; ++i)
        EXPECT_EQ(back[i].z, values[i].z) << "value " << i;
}

void RestoreANeverStoredSolutionBlock()
{
    StdoutToStderr();
    SetAllMarks(1);
    NumberLevelsUpTo(1);
    level_solution_t solution;
    std::vector<Vec3d> values(static_cast<size_t>(n_unknown_nodes));
    solution.values = values.data();
    RestoreAllLevelSolutions(&solution);
}

void RestoreTheModelNeverStored()
{
    StdoutToStderr();
    RestoreModelArrays();
}

// The vertex system's values come back from their slot; a count changed since the store
// is caught instead of read wrongly.
void RestoreK11WithAnotherSize()
{
    StdoutToStderr();
    AllocGraphValues(&k11);
    StoreK11Values();
    k11.n_adj -= 1;
    RestoreK11Values();
}

// A level group read back into a record whose group holds another number of blocks.
void RestoreALevelGroupOfAnotherSize()
{
    StdoutToStderr();
    SetAllMarks(1);
    NumberLevelsUpTo(1);
    rbm = true;
    assembly_state_t state;
    AssembleSystem(1, &state);
    StoreK12LevelValues(&k12);
    k12.level_start[1] -= 1;
    RestoreK12Levels(&k12, 1);
}

TEST_F(LevelStagingTest, MissingAndResizedItemsAreFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RestoreANeverStoredSolutionBlock(), ::testing::ExitedWithCode(FatalStatus(25)),
                "Fatal error #25: 'Level solution block 0 was never stored'");
    EXPECT_EXIT(RestoreTheModelNeverStored(), ::testing::ExitedWithCode(FatalStatus(25)),
                "Fatal error #25: 'The model arrays were never stored'");
    EXPECT_EXIT(RestoreK11WithAnotherSize(), ::testing::ExitedWithCode(FatalStatus(25)),
                "Fatal error #25: 'Parked k11 values holds 1008 bytes, 936 asked for'");
    EXPECT_EXIT(RestoreALevelGroupOfAnotherSize(), ::testing::ExitedWithCode(FatalStatus(25)),
                "Fatal error #25: 'Parked level group holds 2808 bytes, 2376 asked for'");
}

TEST_F(LevelStagingTest, ValuesNeverStoredReadNothing)
{
    AllocGraphValues(&k11);
    k11.diag[0].xx = 3.5;
    RestoreK11Values();
    EXPECT_EQ(k11.diag[0].xx, 3.5);
    k12_matrix_t never;
    RestoreK12Levels(&never, 2);
    EXPECT_EQ(never.mat, nullptr);
}

// A scope brings parked model arrays back and parks them again at its end, with what it
// wrote into the element records; a scope that only reads frees them without parking; arrays
// already in memory stay as they are.
TEST_F(LevelStagingTest, ResidentModelArraysParkWhatTheyBroughtBack)
{
    const Vec3f* kept = node_xyz;
    {
        Resident<parked_model_arrays_t> scope(level_staging.model_arrays);
        EXPECT_FALSE(scope.brought());
        EXPECT_EQ(node_xyz, kept);
    }
    EXPECT_EQ(node_xyz, kept);

    const uint32_t original = elems->face_load_mark;
    const uint32_t marked = original ? 0 : 1;
    StoreModelArrays();
    FreeModelArrays();
    {
        const Resident<const parked_model_arrays_t> reader(level_staging.model_arrays);
        ASSERT_NE(elems, nullptr);
        elems->face_load_mark = marked;
    }
    EXPECT_EQ(elems, nullptr);
    RestoreModelArrays();
    EXPECT_EQ(elems->face_load_mark, original);
    FreeModelArrays();
    {
        Resident<parked_model_arrays_t> scope(level_staging.model_arrays);
        EXPECT_TRUE(scope.brought());
        ASSERT_NE(node_xyz, nullptr);
        ASSERT_NE(elems, nullptr);
        elems->face_load_mark = marked;
    }
    EXPECT_EQ(node_xyz, nullptr);
    EXPECT_EQ(elems, nullptr);
    RestoreModelArrays();
    EXPECT_EQ(elems->face_load_mark, marked);
}

// Between the cycles k11 keeps only its counts: releasing the level matrices frees its
// structure too, and the restore brings back the upper triangle as it was.
TEST_F(LevelStagingTest, TheStructureOfK11IsReleasedAndComesBackWhole)
{
    ASSERT_NE(k11.xadj, nullptr);
    const std::vector<int32_t> xadj(k11.xadj, k11.xadj + k11.n + 1), adjncy(k11.adjncy, k11.adjncy + k11.n_adj);
    StoreK11Structure();
    ReleaseLevelMatrices();
    EXPECT_EQ(k11.xadj, nullptr);
    EXPECT_EQ(k11.adjncy, nullptr);
    k11.half = 0;
    RestoreK11Structure();
    ASSERT_NE(k11.xadj, nullptr);
    EXPECT_EQ(std::vector<int32_t>(k11.xadj, k11.xadj + k11.n + 1), xadj);
    EXPECT_EQ(std::vector<int32_t>(k11.adjncy, k11.adjncy + k11.n_adj), adjncy);
    EXPECT_EQ(k11.half, 1);
}

} // namespace
