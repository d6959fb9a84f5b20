#include <gtest/gtest.h>

#include <omp.h>

#include "platform/thread_teams.h"

namespace {

// From settings an environment could give, a team gets the size it asks for and a region
// inside it runs on one thread.
TEST(ThreadTeams, NoDynamicSizesAndNoNestedTeams)
{
    omp_set_dynamic(1);
    omp_set_max_active_levels(4);
    SetThreadTeamRules();
    EXPECT_EQ(omp_get_dynamic(), 0);
    int outer = 0, inner = 0;
#pragma omp parallel num_threads(3)
    {
#pragma omp parallel num_threads(3)
        {
#pragma omp master
            if (omp_get_ancestor_thread_num(1) == 0) {
                inner = omp_get_num_threads();
            }
        }
#pragma omp master
        outer = omp_get_num_threads();
    }
    EXPECT_EQ(outer, 3);
    EXPECT_EQ(inner, 1);
}

} // namespace
