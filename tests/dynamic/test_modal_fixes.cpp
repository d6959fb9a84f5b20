#include <cmath>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "elements/block_ops.h"
#include "platform/crt_rand.h"
#include "sparse/coord_systems.h"
#include "tests/dynamic/modal_model.h"

namespace {

double Draw(CrtRandom& r) { return r.next() / 32767.0; }

TEST(RandomStartVector, DrawsTheRuntimeSequenceComponentByComponent)
{
    struct Case {
        int32_t type;
        int components;
    };
    for (const Case c : {Case{MT_3D, 3}, Case{MT_PSTRESS, 2}, Case{MT_AXISYM, 2}, Case{MT_PSTRAIN, 2}}) {
        ModalModel model(3, true, c.type);
        crt_random = CrtRandom{};
        Vec3d* v = lib3::RandomStartVector();
        CrtRandom expected;
        EXPECT_EQ(v[0].x, 41 / 32767.0);
        for (int32_t i = 0; i < n_entities; ++i) {
            const double* vi = &v[i].x;
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(vi[k], k < c.components ? Draw(expected) : 0.0) << c.type << " " << i << " " << k;
        }
        std::free(v);
    }
}

TEST(RandomStartVector, ShellPathDrawsSixComponentsPerVertex)
{
    ModalModel model(2, false, MT_6D);
    crt_random = CrtRandom{};
    Vec6d* v = lib6::RandomStartVector();
    CrtRandom expected;
    for (int32_t i = 0; i < 2; ++i)
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ((&v[i].tx)[k], Draw(expected));
    std::free(v);
}

// A cylindrical system about the z axis through the origin.
void UseCylindricalSystem()
{
    coord_sys_t c;
    c.type = CS_CYLINDRICAL;
    coord_systems.push_back(c);
}

TEST(RandomStartVector, FixedDirectionsOfANodalSystemStayZero)
{
    ModalModel model(3, false);
    UseCylindricalSystem();
    model.fixes[2].flags = NodeFixFlags(1, 1u | 4u); // radial and axial
    crt_random = CrtRandom{};
    Vec3d* v = lib3::RandomStartVector();
    CrtRandom expected;
    for (int i = 0; i < 6; ++i)
        Draw(expected);
    const double drawn[3] = {Draw(expected), Draw(expected), Draw(expected)};
    const Vec3d p = PointOf(2);
    Vec3d local;
    MulMat3dVec3d(&local, NodeRotation(&model.fixes[2], &p), &v[2]);
    EXPECT_NEAR(local.x, 0.0, 1e-15);
    EXPECT_NEAR(local.y, drawn[1], 1e-15);
    EXPECT_NEAR(local.z, 0.0, 1e-15);
    EXPECT_GT(std::fabs(v[2].x), 1e-3); // turned into global axes
    std::free(v);
}

TEST(ConstraintMasks, ZeroTheFixedDirectionsInTheirOwnSystems)
{
    ModalModel model(3, false);
    UseCylindricalSystem();
    model.fixes[0].flags = NodeFixFlags(0, 2u);  // global y
    model.fixes[1].flags = NodeFixFlags(1, 1u);  // radial
    std::vector<Vec3d> v(3, Vec3d{1.0, 2.0, 3.0});
    lib3::ApplyConstraintMasks(3, v.data());
    EXPECT_EQ(v[0].x, 1.0);
    EXPECT_EQ(v[0].y, 0.0);
    EXPECT_EQ(v[0].z, 3.0);
    const Vec3d p = PointOf(1);
    Vec3d local;
    MulMat3dVec3d(&local, NodeRotation(&model.fixes[1], &p), &v[1]);
    EXPECT_NEAR(local.x, 0.0, 1e-15);
    EXPECT_NEAR(local.z, 3.0, 1e-15);
    EXPECT_EQ(v[2].y, 2.0);
}

TEST(ConstraintMasks, ShellNodesMaskTranslationsAndRotationsApart)
{
    ModalModel model(2, false, MT_6D);
    UseCylindricalSystem();
    model.fixes[0].flags = NodeFixFlags(0, 1u | 32u);  // x and the rotation about z
    model.fixes[1].flags = NodeFixFlags(1, 8u);        // the rotation about the radial axis
    std::vector<Vec6d> v(2, Vec6d{1.0, 2.0, 3.0, 4.0, 5.0, 6.0});
    lib6::ApplyConstraintMasks(2, v.data());
    const double first[6] = {0.0, 2.0, 3.0, 4.0, 5.0, 0.0};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ((&v[0].tx)[k], first[k]);
    const Vec3d p = PointOf(1);
    const Mat3d r = *NodeRotation(&model.fixes[1], &p);
    Vec3d rot{v[1].rx, v[1].ry, v[1].rz}, local;
    MulMat3dVec3d(&local, &r, &rot);
    EXPECT_NEAR(local.x, 0.0, 1e-15);
    EXPECT_EQ(v[1].tx, 1.0);
    EXPECT_EQ(v[1].tz, 3.0);
}

// In a mixed model a dof node's fix is its entity's: translations for the translational
// dof node, rotations for the rotational one.
TEST(ConstraintMasks, MixedModelsReadTheFixOfTheOwningEntity)
{
    ModalModel model(2, false, MT_MIXED);
    entity_dof_nodes = {0, 1, 2, -1};    // entity 0 has rotations at dof node 1
    dof_node_entities = {0, 0, 1};
    model.fixes[0].flags = NodeFixFlags(0, 1u | 16u); // x and the rotation about y
    std::vector<Vec3d> v(3, Vec3d{1.0, 2.0, 3.0});
    lib3::ApplyConstraintMasks(3, v.data());
    EXPECT_EQ(v[0].x, 0.0);
    EXPECT_EQ(v[0].y, 2.0);
    EXPECT_EQ(v[1].x, 1.0);
    EXPECT_EQ(v[1].y, 0.0);
    EXPECT_EQ(v[2].x, 1.0);
    entity_dof_nodes.clear();
    dof_node_entities.clear();
}

} // namespace
