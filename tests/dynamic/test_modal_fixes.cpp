#include <cmath>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "elements/block_ops.h"
#include "sparse/coord_systems.h"
#include "tests/dynamic/modal_model.h"

namespace {

// The start vector belongs to the points, not to the numbers: the same points in another
// order give the same values, entry for entry; its components lie in [-1, 1) and average
// near zero (an all-positive vector holds little of any antisymmetric motion); draws differ;
// plane models leave the third component 0.
TEST(RandomStartVector, IsAFieldOverThePointsOfMeanZero)
{
    struct Case {
        int32_t type;
        int components;
    };
    for (const Case c : {Case{MT_3D, 3}, Case{MT_PSTRESS, 2}, Case{MT_AXISYM, 2}, Case{MT_PSTRAIN, 2}}) {
        ModalModel model(40, true, c.type);
        Vec3d* v = lib3::RandomStartVector(0);
        Vec3d* again = lib3::RandomStartVector(0);
        Vec3d* next = lib3::RandomStartVector(1);
        double sum = 0.0, squares = 0.0, differ = 0.0;
        for (int32_t i = 0; i < n_entities; ++i)
            for (int k = 0; k < 3; ++k) {
                const double a = (&v[i].x)[k];
                EXPECT_EQ(a, (&again[i].x)[k]);
                if (k >= c.components) {
                    EXPECT_EQ(a, 0.0) << c.type << " " << i;
                    continue;
                }
                EXPECT_GE(a, -1.0);
                EXPECT_LT(a, 1.0);
                sum += a;
                squares += a * a;
                differ += std::fabs(a - (&next[i].x)[k]);
            }
        const double values = n_entities * c.components;
        EXPECT_LT(std::fabs(sum / values), 0.2) << c.type;
        EXPECT_NEAR(squares / values, 1.0 / 3.0, 0.1) << c.type;
        EXPECT_GT(differ / values, 0.3) << c.type;
        std::free(v);
        std::free(again);
        std::free(next);

        // The points reversed: entry i of the reversed model is entry n - 1 - i of this one.
        std::vector<Vec3f> points = model.points;
        Vec3d* before = lib3::RandomStartVector(3);
        std::vector<Vec3f> reversed(points.rbegin(), points.rend());
        node_xyz = reversed.data();
        Vec3d* after = lib3::RandomStartVector(3);
        for (int32_t i = 0; i < n_entities; ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ((&after[i].x)[k], (&before[n_entities - 1 - i].x)[k]) << i;
        node_xyz = model.points.data();
        std::free(before);
        std::free(after);
    }
}

TEST(RandomStartVector, ShellPathFillsSixComponentsPerVertex)
{
    ModalModel model(30, false, MT_6D);
    Vec6d* v = lib6::RandomStartVector(0);
    double sum = 0.0;
    for (int32_t i = 0; i < 30; ++i)
        for (int k = 0; k < 6; ++k) {
            const double a = (&v[i].tx)[k];
            EXPECT_NE(a, 0.0);
            EXPECT_GE(a, -1.0);
            EXPECT_LT(a, 1.0);
            sum += a;
        }
    EXPECT_LT(std::fabs(sum / 180.0), 0.2);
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
    Vec3d* free = lib3::RandomStartVector(0);
    UseCylindricalSystem();
    model.fixes[2].flags = NodeFixFlags(1, 1u | 4u); // radial and axial
    Vec3d* v = lib3::RandomStartVector(0);
    const Vec3d p = PointOf(2);
    Vec3d local;
    MulMat3dVec3d(&local, NodeRotation(&model.fixes[2], &p), &v[2]);
    EXPECT_NEAR(local.x, 0.0, 1e-15);
    // The free value's components are read in the node's own system.
    EXPECT_NEAR(local.y, free[2].y, 1e-15);
    EXPECT_NEAR(local.z, 0.0, 1e-15);
    EXPECT_GT(std::fabs(v[2].x), 1e-3); // turned into global axes
    for (int32_t i = 0; i < 2; ++i)
        EXPECT_EQ(v[i].x, free[i].x);
    std::free(v);
    std::free(free);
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
