#include <gtest/gtest.h>

#include "control/globals.h"
#include "control/level_cursor.h"
#include "control/model/dof_classes.h"
#include "sparse/globals.h"
#include "sparse/level/entity_dofs.h"

namespace {

struct counters_t {
    int32_t p_cycle, p_stage, first_new_dof, n_unknown_nodes;
};

counters_t Counters() { return {p_cycle, p_stage, first_new_dof, n_unknown_nodes}; }

class LevelCursorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = Counters();
        saved_p_ = p;
        saved_k11_ = k11.n;
        saved_ends_ = entity_dofs.level_end[1];
    }
    void TearDown() override
    {
        p_cycle = saved_.p_cycle;
        p_stage = saved_.p_stage;
        first_new_dof = saved_.first_new_dof;
        n_unknown_nodes = saved_.n_unknown_nodes;
        p = saved_p_;
        k11.n = saved_k11_;
        entity_dofs.level_end[1] = saved_ends_;
        six_dof_model = false;
    }

private:
    counters_t saved_{};
    int32_t saved_p_ = 0, saved_k11_ = 0, saved_ends_ = 0;
};

// A run of four levels as the level loop walks it: the first level, the hand-over, then the
// p-cycles, each numbering behind the dofs of the one before; the results are written from
// the last level run, and the increments go on at its stage.
TEST_F(LevelCursorTest, WalksTheLevelsOfARun)
{
    k11.n = 10;
    entity_dofs.level_end[1] = 25;
    StartLevels();
    EXPECT_EQ(p_cycle, 0);
    EXPECT_EQ(p_stage, 1);
    BeginFirstLevel();
    EnterHandOver();
    EXPECT_EQ(p_cycle, 1);
    EXPECT_EQ(p_stage, 0);

    EnterPCycles(k11.n);
    EXPECT_EQ(p_cycle, 1);
    EXPECT_EQ(p_stage, -1);
    EXPECT_EQ(first_new_dof, 10);
    EXPECT_EQ(n_unknown_nodes, 25);
    NextPCycle();
    EXPECT_EQ(p_cycle, 2);
    EXPECT_EQ(first_new_dof, 25);
    n_unknown_nodes = 40; // as the numbering of p-cycle 2 leaves it
    NextPCycle();
    EXPECT_EQ(p_cycle, 3);
    EXPECT_EQ(first_new_dof, 40);

    ReturnToLevel(2);
    EXPECT_EQ(p_cycle, 2);
    ResumeLevel();
    EXPECT_EQ(p_stage, -1);
    EXPECT_EQ(first_new_dof, 10);
    ReturnToLevel(0);
    ResumeLevel();
    EXPECT_EQ(p_stage, 1);
}

// A shell-only model's unknowns are its vertex rows from the first level on; a level that
// ends the run sets the level count.
TEST_F(LevelCursorTest, ShellUnknownsAndTheEndOfTheLevels)
{
    k11.n = 7;
    n_unknown_nodes = 0;
    BeginFirstLevel();
    EXPECT_EQ(n_unknown_nodes, 0);
    six_dof_model = true;
    BeginFirstLevel();
    EXPECT_EQ(n_unknown_nodes, 7);
    p = 4;
    EndLevelsAt(2);
    EXPECT_EQ(p, 2);
}

// A decision lowers the count and names its kind once; one that allows as many or more
// changes nothing and says nothing.
TEST_F(LevelCursorTest, LowersTheLevelCountAndSaysWhy)
{
    SetLevelCount(4);
    testing::internal::CaptureStdout();
    LowerLevelCount({2, "models with contacts"});
    LowerLevelCount({2, "models with a soft spring"});
    LowerLevelCount({3, nullptr});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Number of p levels limited to 2 for models with contacts\n");
    EXPECT_EQ(p, 2);
    testing::internal::CaptureStdout();
    LowerLevelCount({1, nullptr});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(p, 1);
}

} // namespace
