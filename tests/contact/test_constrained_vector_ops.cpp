/*
 * Checks small numeric kernels of the contact library on hand-made vectors: the change from
 * mid-node values to edge amplitudes together with its transpose, and the mixed-precision dot
 * products, for 3 and 6 dofs per node. The edge tests run on a mesh held in global variables,
 * which the fixture sets before a test and resets after it, while the dot products need no model.
 * A last test expects the whole-matrix product for shells to end the process with a fatal error.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "contact/contact_library.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "elements/integrator/shape_functions.h"
#include "tests/support/fatal_exit.h"

namespace {

// Three vertex nodes and two edges (0-1 and 1-2); every entity is its own dof node.
class EdgeModes : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Swapping with the still empty saved vectors clears the global maps and keeps their
        // contents at once; the same swap in TearDown puts them back.
        saved_dof_node_entities_.swap(dof_node_entities);
        saved_entity_dof_nodes_.swap(entity_dof_nodes);
        n_vertex_nodes = 3;
        n_edges = 2;
        n_entities = 5;
        edge_nodes = static_cast<int32_t(*)[2]>(std::malloc(sizeof(int32_t[2]) * 2));
        edge_nodes[0][0] = 0;
        edge_nodes[0][1] = 1;
        // Edge 1 lists its higher node first, so the conversions also run on ends that are not in
        // ascending order.
        edge_nodes[1][0] = 2;
        edge_nodes[1][1] = 1;
    }
    void TearDown() override
    {
        std::free(edge_nodes);
        edge_nodes = nullptr;
        n_vertex_nodes = n_edges = n_entities = 0;
        saved_dof_node_entities_.swap(dof_node_entities);
        saved_entity_dof_nodes_.swap(entity_dof_nodes);
    }

    std::vector<int32_t> saved_dof_node_entities_;
    std::vector<int32_t> saved_entity_dof_nodes_;
};

TEST_F(EdgeModes, LinearFieldHasNoEdgeAmplitude)
{
    // u = (x, 2x, -x) at x = 0, 1, 3 and the edge mid-points 0.5, 2; then a bump on edge 1.
    auto field = [](double x) { return Vec3d{x, 2 * x, -x}; };
    std::vector<Vec3d> v = {field(0), field(1), field(3), field(0.5), field(2)};
    // The ends of edge 1 have y = 6 and 2, mean 4. The mid value becomes 4.25, so just the excess
    // 0.25 is divided by edge_mode_mid.
    v[4].y += 0.25;
    lib3::MidNodesToEdgeModes(v.data());
    EXPECT_NEAR(v[3].x, 0.0, 1e-15);
    EXPECT_NEAR(v[3].y, 0.0, 1e-15);
    EXPECT_NEAR(v[4].x, 0.0, 1e-15);
    EXPECT_NEAR(v[4].y, 0.25 / edge_mode_mid, 1e-15);
    EXPECT_EQ(v[0].x, 0.0);
    EXPECT_EQ(v[2].z, -3.0);
}

TEST_F(EdgeModes, TransposedConversionSpreadsAnEdgeForceToItsEnds)
{
    std::vector<Vec3d> f(5, Vec3d{0, 0, 0});
    f[3] = Vec3d{1.0, -2.0, 0.5};
    lib3::TranspMidNodesToEdgeModes(f.data());
    const double s = edge_mode_mid;
    EXPECT_DOUBLE_EQ(f[3].x, 1.0 / s);
    // An end takes minus half of the scaled edge force: z gives 0.5 / s at the edge and -0.25 / s
    // at both ends, which sum to 0.
    EXPECT_DOUBLE_EQ(f[0].x, -1.0 / (2 * s));
    EXPECT_DOUBLE_EQ(f[1].y, 2.0 / (2 * s));
    EXPECT_NEAR(f[0].z + f[1].z + f[3].z, 0.0, 1e-15); // the set is balanced
    EXPECT_EQ(f[2].x, 0.0);

    // It is the transpose of the forward conversion: (T u) . f = u . (T^t f).
    std::vector<Vec3d> u = {{0.3, 1, 2}, {-1, 0.5, 4}, {2, 2, -1}, {0.7, 0.1, 0.2}, {1.5, -0.4, 3}};
    std::vector<Vec3d> g = {{1, 0, 2}, {0.5, 0.5, -1}, {3, 1, 0}, {-2, 4, 1}, {0.25, 1, -3}};
    std::vector<Vec3d> tu = u, tg = g;
    lib3::MidNodesToEdgeModes(tu.data());
    lib3::TranspMidNodesToEdgeModes(tg.data());
    double left = 0.0, right = 0.0;
    for (int i = 0; i < 5; ++i) {
        left += tu[i].x * g[i].x + tu[i].y * g[i].y + tu[i].z * g[i].z;
        right += u[i].x * tg[i].x + u[i].y * tg[i].y + u[i].z * tg[i].z;
    }
    EXPECT_NEAR(left, right, 1e-12);
}

TEST_F(EdgeModes, ShellForcesConvertAllSixComponents)
{
    std::vector<Vec6d> f(5, Vec6d{});
    f[4] = Vec6d{0, 0, 0, 0, 0, 2.0};
    lib6::TranspMidNodesToEdgeModes(f.data());
    EXPECT_DOUBLE_EQ(f[4].rz, 2.0 / edge_mode_mid);
    EXPECT_DOUBLE_EQ(f[2].rz, -1.0 / edge_mode_mid);
    EXPECT_DOUBLE_EQ(f[1].rz, -1.0 / edge_mode_mid);
}

TEST(DotArrayFloatDouble, SumsInDouble)
{
    const std::vector<Vec3f> a = {{1.0f, 2.0f, 3.0f}, {0.1f, 0.0f, -1.0f}};
    const std::vector<Vec3d> b = {{1.0, 1.0, 1.0}, {10.0, 5.0, 2.0}};
    // 0.1f widened to double differs from 0.1, so the expected value repeats the cast.
    EXPECT_DOUBLE_EQ(lib3::DotArrayFloatDouble(a.data(), b.data(), 2), 6.0 + static_cast<double>(0.1f) * 10.0 - 2.0);
    EXPECT_EQ(lib3::DotArrayFloatDouble(a.data(), b.data(), 0), 0.0);
    const std::vector<Vec6f> c = {{1, 2, 3, 4, 5, 6}};
    const std::vector<Vec6d> d = {{1, 1, 1, 1, 1, 0.5}};
    EXPECT_DOUBLE_EQ(lib6::DotArrayFloatDouble(c.data(), d.data(), 1), 18.0);
}

void WholeProductOfShells()
{
    StdoutToStderr();
    Vec6d x{}, y{};
    lib6::MatrixVectorMul(&y, &x, true);
}

TEST(MatrixVectorMulDeath, ShellsHaveNoWholeMatrixProduct)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(WholeProductOfShells(), ::testing::ExitedWithCode(FatalStatus(1)),
                "Fatal error #1: 'Attempt to call MatrixVectorMulRM for shells'");
}

} // namespace
