#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "control/globals.h"
#include "control/model/model.h"
#include "control/model/node_fixes.h"
#include "control/staging/level_staging.h"
#include "sparse/globals.h"
#include "sparse/hierarchic_fixes.h"
#include "sparse/level/entity_dofs.h"
#include "tests/support/level_setup.h"

namespace {

// One tetrahedron at p_cycle 2: the three edges of its face z = 0 are fixed through an edge
// group while the face itself lies in no group; its face x = 0 carries a constraint in y
// only (a symmetry plane); its face y = 0 carries a pressure; its slanted face is clamped.
class FaceModeFixes : public ::testing::Test {
protected:
    void SetUp() override
    {
        ModelFile m = UnitTetrahedron().build();
        std::vector<int32_t> bottom_edges;
        for (int32_t e = 0; e < static_cast<int32_t>(m.edges.size()); ++e)
            if (m.nodes[m.edges[e].first - 1].xyz.z == 0.0 && m.nodes[m.edges[e].second - 1].xyz.z == 0.0)
                bottom_edges.push_back(e);
        ASSERT_EQ(bottom_edges.size(), 3u);
        m.addEdgeGroup(1, bottom_edges);
        m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
        m.addFaceGroup(3, m.facesWhere([](const Vec3d& p) { return p.y == 0.0; }));
        m.addFaceGroup(4, m.facesWhere([](const Vec3d& p) { return p.x + p.y + p.z == 1.0; }));
        m.loads = {FixedConstraint(1, 1, 0x7), FixedConstraint(2, 2, 0x2), PressureLoad(3, 3, 1.0e6),
                   FixedConstraint(4, 4, 0x7)};
        model_ = m;
        PrepareLevelModel(m, 3);
        StoreNodeFixes();
        FreeNodeFixes();
        SetAllMarks(1);
        ASSERT_EQ(NumberLevelsUpTo(2), 0);
        AllocNodeFixes();
        RestoreNodeFixes();
    }
    void TearDown() override
    {
        FreeNodeFixes();
        FreeEntityDofs(&entity_dofs);
        ReleaseLevelModel();
    }

    // The fixed mask of every face mode of the face whose corners pass the test.
    std::vector<uint32_t> faceMasks(bool (*where)(const Vec3d&)) const
    {
        const std::vector<int32_t> faces = model_.facesWhere(where);
        EXPECT_EQ(faces.size(), 1u);
        int32_t dofs[4];
        GetFaceDofs(&entity_dofs, faces[0], dofs);
        std::vector<uint32_t> masks;
        for (int32_t k = 1; k <= dofs[0]; ++k)
            masks.push_back(NodeFixMask(node_fixes[dofs[k]].flags));
        return masks;
    }

    ModelFile model_;
};

// Face modes of a held face keep the directions that all its edges fix, and the higher edge
// modes those of their edge's p2 mode: a symmetry plane holds them only across itself.
TEST_F(FaceModeFixes, HigherModesHoldWhatTheirEdgesHold)
{
    MarkCurvedFixDofs();
    const std::vector<uint32_t> bottom = faceMasks([](const Vec3d& p) { return p.z == 0.0; });
    const std::vector<uint32_t> plane = faceMasks([](const Vec3d& p) { return p.x == 0.0; });
    const std::vector<uint32_t> loaded = faceMasks([](const Vec3d& p) { return p.y == 0.0; });
    const std::vector<uint32_t> clamped = faceMasks([](const Vec3d& p) { return p.x + p.y + p.z == 1.0; });
    ASSERT_FALSE(bottom.empty());
    ASSERT_FALSE(plane.empty());
    ASSERT_FALSE(clamped.empty());
    for (uint32_t m : bottom)
        EXPECT_EQ(m, 0u); // all its edges fixed, the face in no constraint group
    for (uint32_t m : plane)
        EXPECT_EQ(m, 0x2u); // its edge on z = 0 is clamped, the other two are held in y
    for (uint32_t m : loaded)
        EXPECT_EQ(m, 0u);
    for (uint32_t m : clamped)
        EXPECT_EQ(m, FIX_TRANSLATIONS);

    for (int32_t e = 0; e < n_edges; ++e) {
        int32_t dofs[4];
        GetEdgeDofs(&entity_dofs, e, dofs);
        ASSERT_GE(dofs[0], 2);
        const uint32_t p2 = node_fixes[n_vertex_nodes + e].flags;
        EXPECT_EQ(node_fixes[dofs[2]].flags, p2) << "edge " << e;
        EXPECT_EQ(node_fix_values[dofs[2]].tx, 0.0f);
    }
}

} // namespace
