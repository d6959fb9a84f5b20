#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "elements/block_scatter.h"
#include "elements/integrator/element_integrator.h"
#include "elements/stress/nodal_results.h"
#include "tests/support/model_loader.h"
#include "tests/support/model_writer.h"

namespace {

// A tetrahedron numbered up to p4: vertex rows 0-3, then per edge e its p2, p3 and p4 dofs
// 4 + e, 10 + e and 16 + e, shown to the dof lookups as a p-cycle would.
class HierarchicTet : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadModel(UnitTetrahedron().build());
        ASSERT_EQ(n_edges, 6);
        for (int32_t e = 0; e < 6; ++e)
            for (int32_t l = 0; l < 3; ++l)
                edge_dofs_[3 * e + l] = 4 + 6 * l + e;
        hierarchic_dofs = hierarchic_dofs_view_t{};
        hierarchic_dofs.edge_dofs = edge_dofs_;
        hierarchic_dofs.edge_levels = 3;
    }
    void TearDown() override
    {
        hierarchic_dofs = hierarchic_dofs_view_t{};
        ReleaseModel();
    }

    int32_t edge_dofs_[18];
};

// Every edge mid-node takes the finite-element value of an order-4 field at the midpoint,
// the quartic mode included; the cubic mode adds nothing there.
TEST_F(HierarchicTet, EdgeMidNodesTakeTheFieldValueAtTheMidpoint)
{
    std::vector<Vec3d> solution(22);
    for (int32_t i = 0; i < 22; ++i)
        solution[i] = Vec3d{0.01 * (i + 1), -0.02 * (i % 5), 0.003 * i * i};
    std::vector<Vec3d> displacements(static_cast<size_t>(n_entities));
    std::vector<Vec6d> displacements6;
    ExpandNodalDisplacements(displacements, displacements6, solution.data(), 22);

    ElementIntegrator integrator(ET_TETRAHEDRON, 0, 1, 4, 4);
    const elem_type_t& t = elem_types[ET_TETRAHEDRON];
    integrator.setupElement(elems, 1, 4, 34);
    for (int32_t k = 0; k < 6; ++k) {
        integrator.setOutputPoint(5 + 5 * k + 2, 4); // the third of five points: the midpoint
        Vec3d u{0, 0, 0};
        for (int32_t i = 0; i < 34; ++i) {
            const int32_t dof = integrator.entityMap()[i];
            if (dof < 0)
                continue;
            const double n = integrator.values()[i];
            u = Vec3d{u.x + n * solution[dof].x, u.y + n * solution[dof].y, u.z + n * solution[dof].z};
        }
        const int32_t edge = elems->slots[t.n_vertices + k];
        const Vec3d& got = displacements[EntityDofClass(edge).position];
        EXPECT_NEAR(got.x, u.x, 1e-14) << "edge " << k;
        EXPECT_NEAR(got.y, u.y, 1e-14) << "edge " << k;
        EXPECT_NEAR(got.z, u.z, 1e-14) << "edge " << k;
    }
}

// Without a numbering in memory (the first level) an edge is the mean of its ends.
TEST_F(HierarchicTet, FirstLevelEdgesAreTheMeanOfTheirEnds)
{
    hierarchic_dofs = hierarchic_dofs_view_t{};
    std::vector<Vec3d> solution = {{1, 2, 3}, {-1, 0, 5}, {0.5, 0.5, 0.5}, {2, -2, 0}};
    std::vector<Vec3d> displacements(static_cast<size_t>(n_entities));
    std::vector<Vec6d> displacements6;
    ExpandNodalDisplacements(displacements, displacements6, solution.data(), 4);
    for (int32_t e = 0; e < n_edges; ++e) {
        const Vec3d& a = solution[edge_nodes[e][0]];
        const Vec3d& b = solution[edge_nodes[e][1]];
        const Vec3d& m = displacements[n_vertex_nodes + e];
        EXPECT_EQ(m.x, 0.5 * (a.x + b.x));
        EXPECT_EQ(m.y, 0.5 * (a.y + b.y));
        EXPECT_EQ(m.z, 0.5 * (a.z + b.z));
    }
}

} // namespace
