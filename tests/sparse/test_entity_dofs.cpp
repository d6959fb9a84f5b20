#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "control/staging/level_staging.h"
#include "sparse/globals.h"
#include "sparse/level/entity_dofs.h"
#include "sparse/supercomponents.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/level_setup.h"
#include "tests/support/model_loader.h"

namespace {

class EntityDofsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testing::internal::CaptureStdout();
        PrepareLevelModel(TwoTetrahedra(), 4);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override { ReleaseLevelModel(); }
};

std::array<int32_t, 4> EdgeList(int32_t e)
{
    std::array<int32_t, 4> out{};
    GetEdgeDofs(&entity_dofs, e, out.data());
    return out;
}

std::array<int32_t, 4> FaceList(int32_t f)
{
    std::array<int32_t, 4> out{};
    GetFaceDofs(&entity_dofs, f, out.data());
    return out;
}

// The edges (0-based) or the faces of mesh element i: count slots from first, less base.
std::vector<int32_t> ElementEntities(int32_t i, int32_t first, int32_t count, int32_t base)
{
    elem_t* e = elems;
    for (int32_t k = 0; k < i; ++k)
        NextElement(e);
    std::vector<int32_t> out;
    for (int32_t s = first; s < first + count; ++s)
        out.push_back(e->slots[s] - base);
    return out;
}

std::vector<int32_t> ElementEdges(int32_t i) { return ElementEntities(i, 4, 6, n_vertex_nodes); }
std::vector<int32_t> ElementFaces(int32_t i) { return ElementEntities(i, 10, 4, n_entities); }

uint32_t MarksOf(int32_t i)
{
    elem_t* e = elems;
    for (int32_t k = 0; k < i; ++k)
        NextElement(e);
    return e->refine_marks;
}

std::vector<int32_t> LevelEnd() { return std::vector<int32_t>(entity_dofs.level_end, entity_dofs.level_end + 9); }

TEST_F(EntityDofsTest, EveryElementMarkedNumbersEachModeOnceLevelByLevel)
{
    ASSERT_EQ(n_vertex_nodes, 5);
    ASSERT_EQ(n_edges, 9);
    ASSERT_EQ(n_faces, 7);
    SetAllMarks(1);

    // p2: one mode per edge after the five vertex rows, in edge order.
    ASSERT_EQ(NumberLevelsUpTo(1), 0);
    EXPECT_EQ(n_active_edges, 0);
    EXPECT_EQ(new_edge_dofs, 9);
    EXPECT_EQ(n_unknown_nodes, 14);
    EXPECT_EQ(LevelEnd(), (std::vector<int32_t>{5, 14, 0, 0, 0, 0, 0, 0, 0}));
    for (int32_t e = 0; e < 9; ++e)
        EXPECT_EQ(EdgeList(e), (std::array<int32_t, 4>{1, 5 + e, -1, -1})) << "edge " << e;
    EXPECT_EQ(FaceList(0)[0], 0);
    EndCycle();

    // p3: a cubic mode per edge, then one per face.
    ASSERT_EQ(NumberCycle(2), 0);
    EXPECT_EQ(new_edge_dofs, 18);
    EXPECT_EQ(n_unknown_nodes, 30);
    EXPECT_EQ(LevelEnd(), (std::vector<int32_t>{5, 14, 23, 23, 30, 0, 0, 7, 0}));
    for (int32_t e = 0; e < 9; ++e)
        EXPECT_EQ(EdgeList(e), (std::array<int32_t, 4>{2, 5 + e, 14 + e, -1})) << "edge " << e;
    for (int32_t f = 0; f < 7; ++f)
        EXPECT_EQ(FaceList(f), (std::array<int32_t, 4>{1, 23 + f, -1, -1})) << "face " << f;
    EXPECT_EQ(NewDofNodeCount(2), 16);
    EndCycle();

    // p4: the quartic edge modes come before the p3 face modes once shifted; each face then
    // has its two quartic modes in two blocks of the same face order.
    p_cycle = 3;
    AllocEntityDofs(&entity_dofs);
    InheritEntityDofs(&entity_dofs);
    ASSERT_EQ(NumberNewDofs(&entity_dofs), 0);
    for (int32_t e = 0; e < 9; ++e)
        EXPECT_EQ(EdgeList(e)[3], 30 + e) << "edge " << e << " before the shift";
    ShiftEntityDofNumbers(&entity_dofs);
    EXPECT_EQ(n_unknown_nodes, 53); // 5 + 3 x 9 + 3 x 7
    EXPECT_EQ(new_edge_dofs, 27);
    EXPECT_EQ(LevelEnd(), (std::vector<int32_t>{5, 14, 23, 32, 39, 46, 53, 7, 9}));
    for (int32_t e = 0; e < 9; ++e)
        EXPECT_EQ(EdgeList(e), (std::array<int32_t, 4>{3, 5 + e, 14 + e, 23 + e})) << "edge " << e;
    for (int32_t f = 0; f < 7; ++f)
        EXPECT_EQ(FaceList(f), (std::array<int32_t, 4>{3, 32 + f, 39 + f, 46 + f})) << "face " << f;
    EXPECT_EQ(NewDofNodeCount(1), 9);
    EXPECT_EQ(NewDofNodeCount(3), 9 + 14);
    EXPECT_EQ(NewDofNodeCount(0), 0);
    EXPECT_EQ(NewDofNodeCount(4), 0);
    EXPECT_EQ(EdgeDofLevel(4), 0);
    EXPECT_EQ(EdgeDofLevel(13), 0);
    EXPECT_EQ(EdgeDofLevel(14), 1);
    EXPECT_EQ(EdgeDofLevel(31), 2);
    EXPECT_EQ(EdgeDofLevel(32), -1);
    EXPECT_EQ(FaceDofLevel(31), -1);
    EXPECT_EQ(FaceDofLevel(38), 0);
    EXPECT_EQ(FaceDofLevel(39), 1);
    EXPECT_EQ(FaceDofLevel(52), 2);
    EXPECT_EQ(FaceDofLevel(53), -1);
}

// The map read back at p4 follows the renumbering: every hierarchic dof names the one
// entity whose table lists it.
TEST_F(EntityDofsTest, RestoredMapFollowsTheRenumberingOfEachLevel)
{
    SetAllMarks(1);
    for (int32_t cycle = 1; cycle <= 3; ++cycle) {
        ASSERT_EQ(NumberLevelsUpTo(cycle), 0);
        const int32_t numbering_start = first_new_dof;
        LoadDofMap(&dof_map);
        ASSERT_EQ(dof_map.map_count, n_unknown_nodes - k11.n);
        std::set<std::pair<int32_t, int32_t>> seen; // (kind, dof)
        for (int32_t d = k11.n; d < n_unknown_nodes; ++d) {
            int32_t edge = -2, face = -2;
            DofEntity(d - first_new_dof, &edge, &face);
            ASSERT_TRUE((edge >= 0) != (face >= 0)) << "dof " << d << " at p_cycle " << cycle;
            const std::array<int32_t, 4> list = edge >= 0 ? EdgeList(edge) : FaceList(face);
            EXPECT_NE(std::find(list.begin() + 1, list.begin() + 1 + list[0], d), list.begin() + 1 + list[0])
                << "dof " << d << " at p_cycle " << cycle;
            EXPECT_EQ(edge >= 0 ? EdgeDofLevel(d) >= 0 : FaceDofLevel(d) >= 0, true) << "dof " << d;
            seen.insert({edge >= 0 ? 0 : 1, d});
        }
        EXPECT_EQ(static_cast<int32_t>(seen.size()), n_unknown_nodes - k11.n);
        EXPECT_EQ(first_new_dof, cycle == 3 ? entity_dofs.level_end[2] : numbering_start);
        FreeDofMap(&dof_map);
        first_new_dof = 0;
    }
}

// Only the first tetrahedron is refined: its edges and faces get modes, the shared ones
// once; the neighbour is marked as the border of the refined zone.
TEST_F(EntityDofsTest, PartialMarkingGivesSharedEntitiesOneModeAndMarksTheBorder)
{
    SetMarks(0, 1);
    SetMarks(1, 0);
    const std::vector<int32_t> a_edges = ElementEdges(0), b_edges = ElementEdges(1);
    const std::vector<int32_t> a_faces = ElementFaces(0), b_faces = ElementFaces(1);
    auto in = [](const std::vector<int32_t>& v, int32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); };

    ASSERT_EQ(NumberLevelsUpTo(1), 0);
    EXPECT_EQ(LevelEnd()[1], 11);
    int32_t next = 5;
    for (int32_t e = 0; e < 9; ++e)
        EXPECT_EQ(EdgeList(e)[1], in(a_edges, e) ? next++ : -1) << "edge " << e;
    EXPECT_EQ(MarksOf(1) >> 3, 3u); // has edges with new modes and no refinement mark
    EXPECT_EQ(MarksOf(0), 1u);
    EndCycle();

    ASSERT_EQ(NumberCycle(2), 0);
    EXPECT_EQ(LevelEnd(), (std::vector<int32_t>{5, 11, 17, 17, 21, 0, 0, 4, 0}));
    EXPECT_EQ(MarksOf(1), 3u << 3);
    for (int32_t f = 0; f < 7; ++f)
        EXPECT_EQ(FaceList(f)[0], in(a_faces, f) ? 1 : 0) << "face " << f;
    EndCycle();

    // Now only the second is refined: its own edges have no p3 mode, so no p4 mode either;
    // of its faces only the shared one has a p3 mode and gets the two p4 modes.
    SetMarks(0, 0);
    SetMarks(1, 1);
    ASSERT_EQ(NumberCycle(3), 0);
    EXPECT_EQ(LevelEnd(), (std::vector<int32_t>{5, 11, 17, 20, 24, 25, 26, 4, 3}));
    EXPECT_EQ(n_unknown_nodes, 26);
    int32_t p4_edges = 0, p4_faces = 0;
    for (int32_t e = 0; e < 9; ++e) {
        const bool shared = in(a_edges, e) && in(b_edges, e);
        EXPECT_EQ(EdgeList(e)[0], shared ? 3 : (in(a_edges, e) ? 2 : 0)) << "edge " << e;
        p4_edges += EdgeList(e)[0] == 3;
    }
    for (int32_t f = 0; f < 7; ++f) {
        const bool shared = in(a_faces, f) && in(b_faces, f);
        EXPECT_EQ(FaceList(f)[0], shared ? 3 : (in(a_faces, f) ? 1 : 0)) << "face " << f;
        if (shared) {
            EXPECT_EQ(FaceList(f), (std::array<int32_t, 4>{3, FaceList(f)[1], 24, 25}));
        }
        p4_faces += FaceList(f)[0] == 3;
    }
    EXPECT_EQ(p4_edges, 3);
    EXPECT_EQ(p4_faces, 1);
    EXPECT_EQ(MarksOf(0), 3u << 3);
}

TEST_F(EntityDofsTest, ActiveEdgesAreNumberedWithTheVertexRows)
{
    SetMarks(0, 1u << 3); // the border role: its edges join the vertex system
    SetMarks(1, 1);
    const std::vector<int32_t> a_edges = ElementEdges(0);
    ASSERT_EQ(NumberLevelsUpTo(1), 0);
    EXPECT_EQ(n_active_edges, 6);
    EXPECT_EQ(new_edge_dofs, 3);
    EXPECT_EQ(LevelEnd()[0], 11);
    EXPECT_EQ(LevelEnd()[1], 14);
    int32_t active = 5, other = 11;
    for (int32_t e = 0; e < 9; ++e) {
        const bool a = std::find(a_edges.begin(), a_edges.end(), e) != a_edges.end();
        EXPECT_EQ(EdgeList(e)[1], a ? active++ : other++) << "edge " << e;
    }
    EXPECT_EQ(MarksOf(0) >> 3, 1u); // group B 1 is kept
    EXPECT_EQ(MarksOf(1) >> 3, 4u); // active and refined edges
}

TEST_F(EntityDofsTest, EdgeListStopsAtTheFirstMissingLevel)
{
    p_cycle = 3;
    InitEntityDofs(&entity_dofs);
    AllocEntityDofs(&entity_dofs);
    entity_dofs.edge_dofs[0] = 5;
    entity_dofs.edge_dofs[2] = 30;
    EXPECT_EQ(EdgeList(0), (std::array<int32_t, 4>{1, 5, -1, -1}));
    EXPECT_EQ(EdgeList(9), (std::array<int32_t, 4>{0, -1, -1, -1}));
    p_cycle = 1;
    EXPECT_EQ(FaceList(0)[0], 0); // no face modes below p_cycle 2
    FreeEntityDofs(&entity_dofs);
}

// The table's slot takes every level in place; a restore of another level count than the
// one stored is caught, a table never stored reads nothing.
TEST_F(EntityDofsTest, DofTableSlotIsRewrittenInPlaceAndSizeChecked)
{
    SetAllMarks(1);
    ASSERT_EQ(NumberLevelsUpTo(3), 0);
    const int64_t slot = entity_dofs.stored.offset;
    EXPECT_EQ(entity_dofs.stored.room, 3 * 4 * (9 + 7));
    EXPECT_EQ(entity_dofs.stored.size, entity_dofs.stored.room);
    std::vector<int32_t> edges(entity_dofs.edge_dofs, entity_dofs.edge_dofs + 27);
    FreeEntityDofs(&entity_dofs);
    AllocEntityDofs(&entity_dofs);
    RestoreEntityDofs(&entity_dofs, false, -1);
    EXPECT_EQ(std::vector<int32_t>(entity_dofs.edge_dofs, entity_dofs.edge_dofs + 27), edges);
    EXPECT_EQ(entity_dofs.stored.offset, slot);

    entity_dofs_t never;
    never.n_edges = 9;
    never.n_faces = 7;
    AllocEntityDofs(&never);
    RestoreEntityDofs(&never, false, -1);
    EXPECT_EQ(never.edge_dofs[0], -1);
    FreeEntityDofs(&never);
}

void RestoreTheWrongLevelCount()
{
    StdoutToStderr();
    SetAllMarks(1);
    NumberLevelsUpTo(3);
    RestoreEntityDofs(&entity_dofs, true, 3);
}

void NumberACycleWithoutMarks()
{
    StdoutToStderr();
    SetAllMarks(1);
    NumberLevelsUpTo(1);
    EndCycle();
    SetAllMarks(0);
    p_cycle = 2;
    AllocEntityDofs(&entity_dofs);
    InheritEntityDofs(&entity_dofs);
    NumberLevelDofs(&entity_dofs);
}

TEST_F(EntityDofsTest, NoNewDofsSkipsTheCycleOnlyWhenEveryEdgeIsActive)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RestoreTheWrongLevelCount(), ::testing::ExitedWithCode(FatalStatus(25)),
                "Fatal error #25: 'Parked entity dof table holds 192 bytes, 100 asked for'");
    EXPECT_EXIT(NumberACycleWithoutMarks(), ::testing::ExitedWithCode(FatalStatus(14)),
                "There are no new dof's for the current p_cycle: 2\n(.|\n)*Fatal error #14");

    // Every edge active: the cycle has nothing to add and is skipped.
    SetAllMarks(1u << 3);
    ASSERT_EQ(NumberLevelsUpTo(1), 0);
    EXPECT_EQ(n_active_edges, n_edges);
    EndCycle();
    SetAllMarks(0);
    p_cycle = 2;
    AllocEntityDofs(&entity_dofs);
    InheritEntityDofs(&entity_dofs);
    const int32_t before = n_unknown_nodes;
    EXPECT_FALSE(NumberLevelDofs(&entity_dofs));
    EXPECT_EQ(entity_dofs.edge_dofs, nullptr);
    EXPECT_EQ(n_unknown_nodes, before);
}

} // namespace
