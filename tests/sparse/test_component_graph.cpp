/*
 * Checks that a component graph survives being stored, freed and restored. The arrays are filled
 * by hand, with vertex and position as inverse permutations (vertex[0] = 3, position[3] = 0), and
 * compared after the round trip. The result of restore is true only where it had to allocate.
 */
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "sparse/component_graph.h"
#include "tests/support/level_setup.h"

namespace {

using ComponentGraphStorageTest = TwoTetrahedraTest<1>;

// A labelled component graph comes back whole; restoring into a graph without arrays
// allocates them by its counts, into one with arrays reads in place.
TEST_F(ComponentGraphStorageTest, ComponentGraphsRoundTrip)
{
    component_graph_t cg;
    EXPECT_FALSE(cg.restore());
    cg.n = 5;
    cg.n_adj = 5;
    cg.alloc();
    const std::vector<int32_t> starts = {0, 2, 5}, vertex = {3, 0, 1, 4, 2}, position = {1, 2, 4, 0, 3},
                               component = {0, 1, 1, 0, 1}, label = {0, 0};
    // The arrays were allocated with n = 5; lowering n to 2 makes store write just 3 starts and 2
    // labels, which the size below counts.
    cg.n = 2;
    std::copy(starts.begin(), starts.end(), cg.starts);
    std::copy(vertex.begin(), vertex.end(), cg.vertex);
    std::copy(position.begin(), position.end(), cg.position);
    std::copy(component.begin(), component.end(), cg.component);
    std::copy(label.begin(), label.end(), cg.label);
    cg.store();
    EXPECT_EQ(cg.stored_pos.size, 4 * (3 + 5 + 5 + 5 + 2));
    cg.free();

    EXPECT_TRUE(cg.restore());
    EXPECT_EQ(std::vector<int32_t>(cg.starts, cg.starts + 3), starts);
    EXPECT_EQ(std::vector<int32_t>(cg.vertex, cg.vertex + 5), vertex);
    EXPECT_EQ(std::vector<int32_t>(cg.position, cg.position + 5), position);
    EXPECT_EQ(std::vector<int32_t>(cg.component, cg.component + 5), component);
    EXPECT_EQ(std::vector<int32_t>(cg.label, cg.label + 2), label);
    // A spoiled entry shows that the second restore really reads the data again.
    cg.vertex[0] = -1;
    EXPECT_FALSE(cg.restore());
    EXPECT_EQ(cg.vertex[0], 3);
    cg.free();
}

} // namespace
