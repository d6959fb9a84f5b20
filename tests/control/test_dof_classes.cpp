/*
 * Checks how the entities of a model, vertex nodes first and then edges, are split into three-dof
 * and six-dof classes and how their dof nodes are numbered. Most tests build a small mesh, pass it
 * to LoadModel and read the resulting globals and the printed counts; the last one sets the
 * globals by hand and calls ClassifyEntityDofs directly. Because the model lives in globals, the
 * fixture releases it after each test. Solid-only and shell-only models use identity maps, while
 * mixed models fill lookup tables.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "control/model/shell_thickness.h"
#include "tests/support/model_loader.h"
#include "tests/support/model_writer.h"

namespace {

class DofClassesTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        ReleaseModel();
        // The option is a global that outlives the model; left set, it would make a later solid
        // test load as mixed.
        m = false;
    }
};

int32_t EdgeBetween(int32_t a, int32_t b)
{
    // Comparing sets ignores the direction in which an edge is stored. The result counts edges
    // only, so callers add n_vertex_nodes to get an entity.
    for (int32_t e = 0; e < n_edges; ++e)
        if (std::set<int32_t>{edge_nodes[e][0], edge_nodes[e][1]} == std::set<int32_t>{a, b})
            return e;
    return -1;
}

// Every dof node belongs to exactly one entity and the two maps invert each other.
void ExpectMapsInvert(int32_t n_dof_nodes)
{
    for (int32_t j = 0; j < n_dof_nodes; ++j) {
        const dof_node_owner_t owner = DofNodeToEntity(j);
        EXPECT_EQ(EntityToDofNode(owner.entity, owner.rotational), j) << "dof node " << j;
    }
    for (int32_t e = 0; e < n_entities; ++e) {
        const dof_class_t c = EntityDofClass(e);
        EXPECT_EQ(EntityOfClassIndex(c.position, c.six_dof), e) << "entity " << e;
    }
}

TEST_F(DofClassesTest, SolidModelMapsAreIdentities)
{
    ::testing::internal::CaptureStdout();
    LoadModel(BoxMesh(1, 1, 1, {1.0, 1.0, 1.0}).build());
    const std::string text = ::testing::internal::GetCapturedStdout();
    // The 19 edges are the cube's 12 sides, 6 face diagonals and one diagonal through the
    // interior.
    EXPECT_NE(text.find("num3Dnodes = 8  num3Dedges = 19  num6Dnodes = 0  num6Dedges = 0\n"), std::string::npos)
        << text;
    EXPECT_EQ(n_unknown_nodes, n_entities);
    EXPECT_TRUE(entity_dof_class.empty());
    EXPECT_TRUE(entity_dof_nodes.empty());
    // With 8 vertex nodes and 19 edges these are the first and last vertex node, then the first
    // and last edge.
    for (int32_t e : {0, 7, 8, n_entities - 1}) {
        EXPECT_EQ(EntityDofClass(e).position, e);
        EXPECT_FALSE(EntityDofClass(e).six_dof);
        EXPECT_EQ(EntityOfClassIndex(e, false), e);
        EXPECT_EQ(EntityToDofNode(e, false), e);
        EXPECT_EQ(DofNodeToEntity(e).entity, e);
        EXPECT_FALSE(DofNodeToEntity(e).rotational);
    }
}

TEST_F(DofClassesTest, ShellModelIsAllSixDof)
{
    ::testing::internal::CaptureStdout();
    LoadModel(PlateMesh(2, 1, 2.0, 1.0).build());
    const std::string text = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(text.find("num3Dnodes = 0  num3Dedges = 0  num6Dnodes = 6  num6Dedges = 9\n"), std::string::npos)
        << text;
    // In a shell-only model one dof node covers all six dofs, so rotations get no block of their
    // own and the rotational lookup of entity 4 gives 4 again.
    EXPECT_EQ(n_unknown_nodes, n_entities);
    EXPECT_TRUE(EntityDofClass(3).six_dof);
    EXPECT_EQ(EntityDofClass(3).position, 3);
    EXPECT_EQ(EntityToDofNode(4, true), 4);
}

// Entities of the shell carry rotations: their vertex nodes get a second dof node, their
// edges none; the solid's own entities keep one translation block each.
TEST_F(DofClassesTest, MixedModelNumbersTranslationAndRotationBlocks)
{
    // The tetrahedron has 6 edges and the triangle 3; they share the edge between nodes 1 and 2,
    // which leaves 8.
    ModelBuilder b;
    b.addNode({0, 0, 0});
    b.addNode({1, 0, 0});
    b.addNode({0, 1, 0});
    b.addNode({0, 0, 1});
    b.addNode({1, 1, 0});
    b.addTet(0, 1, 2, 3);
    b.addTriangle(1, 4, 2);
    ::testing::internal::CaptureStdout();
    LoadModel(b.build());
    const std::string text = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(model_type, MT_MIXED);
    ASSERT_EQ(n_edges, 8);
    EXPECT_NE(text.find("num3Dnodes = 2  num3Dedges = 5  num6Dnodes = 3  num6Dedges = 3\n"), std::string::npos)
        << text;

    // Vertex nodes 0..4: 1, 2, 1, 1, 2 blocks; then the five solid-only edges one each.
    EXPECT_EQ(n_unknown_nodes, 8 + 5);
    EXPECT_EQ(EntityToDofNode(0, false), 0);
    EXPECT_EQ(EntityToDofNode(0, true), -1);
    EXPECT_EQ(EntityToDofNode(1, false), 1);
    EXPECT_EQ(EntityToDofNode(1, true), 2);
    EXPECT_EQ(EntityToDofNode(2, true), 4);
    EXPECT_EQ(EntityToDofNode(3, false), 5);
    EXPECT_EQ(EntityToDofNode(4, false), 6);
    EXPECT_EQ(EntityToDofNode(4, true), 7);
    const int32_t shared_edge = n_vertex_nodes + EdgeBetween(1, 2);
    const int32_t solid_edge = n_vertex_nodes + EdgeBetween(0, 3);
    const int32_t shell_edge = n_vertex_nodes + EdgeBetween(1, 4);
    // An edge on the shell has no block even where it also belongs to the solid.
    EXPECT_EQ(EntityToDofNode(shared_edge, false), -1);
    EXPECT_EQ(EntityToDofNode(shell_edge, false), -1);
    EXPECT_GE(EntityToDofNode(solid_edge, false), 8);
    EXPECT_TRUE(EntityDofClass(shared_edge).six_dof);
    EXPECT_FALSE(EntityDofClass(solid_edge).six_dof);
    EXPECT_EQ(DofNodeToEntity(2).entity, 1);
    EXPECT_TRUE(DofNodeToEntity(2).rotational);
    EXPECT_FALSE(DofNodeToEntity(1).rotational);
    // Two nodes and five edges are solid only; three nodes and three edges lie on the shell.
    EXPECT_EQ(class3_entities.size(), 7u);
    EXPECT_EQ(class6_entities.size(), 6u);
    ExpectMapsInvert(n_unknown_nodes);
}

TEST_F(DofClassesTest, OptionMOnSolidsGivesOneBlockPerEntity)
{
    // Must be set before loading, since the model type is decided there.
    m = true;
    LoadModel(BoxMesh(1, 1, 1, {1.0, 1.0, 1.0}).build());
    ASSERT_EQ(model_type, MT_MIXED);
    EXPECT_EQ(n_unknown_nodes, n_entities);
    EXPECT_EQ(num3Dnodes, n_vertex_nodes);
    EXPECT_EQ(num3Dedges, n_edges);
    EXPECT_TRUE(class6_entities.empty());
    for (int32_t e = 0; e < n_entities; ++e) {
        EXPECT_EQ(EntityToDofNode(e, false), e);
        EXPECT_EQ(EntityToDofNode(e, true), -1);
    }
    ExpectMapsInvert(n_unknown_nodes);
}

TEST_F(DofClassesTest, ClassWordsAndListsOfAGivenSplit)
{
    n_vertex_nodes = 3;
    n_edges = 2;
    n_entities = 5;
    model_type = MT_MIXED;
    // Entities 1 and 3 lie on a shell.
    shell_thickness.thicknesses = {0.1};
    // One item per entity, the three vertex nodes and then the two edges; -1 marks an entity off
    // the shell.
    shell_thickness.entity_groups.items = {-1, 0, -1, 0, -1};
    ::testing::internal::CaptureStdout();
    const int32_t n = ClassifyEntityDofs();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "num3Dnodes = 2  num3Dedges = 1  num6Dnodes = 1  num6Dedges = 1\n");
    // The blocks per entity are 1, 2, 1, 0 and 1: entity 3 is a shell edge and gets none.
    EXPECT_EQ(n, 5);
    // Each word holds the position within the entity's own class, with a flag for six dofs: entity
    // 3 is the second of its class, so its position is 1.
    EXPECT_EQ(entity_dof_class,
              (std::vector<uint32_t>{0, DOF_CLASS_SIX | 0, 1, DOF_CLASS_SIX | 1, 2}));
    EXPECT_EQ(class3_entities, (std::vector<int32_t>{0, 2, 4}));
    EXPECT_EQ(class6_entities, (std::vector<int32_t>{1, 3}));
    // Two slots per entity, translation then rotation, with -1 for no block: entity 1 holds 1 and
    // 2, entity 3 holds neither.
    EXPECT_EQ(entity_dof_nodes, (std::vector<int32_t>{0, -1, 1, 2, 3, -1, -1, -1, 4, -1}));
    EXPECT_EQ(dof_node_entities, (std::vector<int32_t>{0, 1, 1, 2, 4}));

    // Classifying again starts from zero counts.
    model_type = MT_3D;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ClassifyEntityDofs(), 5);
    ::testing::internal::GetCapturedStdout();
    // Counts carried over from the first call would give 5 here. The shell groups are still set,
    // but a solid model type ignores them.
    EXPECT_EQ(num3Dnodes, 3);
    EXPECT_EQ(num6Dnodes, 0);
    EXPECT_TRUE(entity_dof_nodes.empty());
    EXPECT_TRUE(class3_entities.empty());
}

} // namespace
