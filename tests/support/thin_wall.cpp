/*
 * Builds thin plate models in a single layer of cells and marks their supports and loads by
 * comparing coordinates exactly with the plate's ends.
 */
#include "tests/support/thin_wall.h"

#include "tests/support/test_math.h"

ModelFile ShearedThinWall(double h, bool cut)
{
    ModelBuilder b;
    if (cut) {
        AddBoxMesh(b, 5, 10, 1, {0.0, 0.0, 0.0}, {0.5, 1.0, h});
        AddBoxMesh(b, 5, 10, 1, {0.5, 0.0, 0.0}, {0.5, 1.0, h});
    } else {
        AddBoxMesh(b, 10, 10, 1, {0.0, 0.0, 0.0}, {1.0, 1.0, h});
    }
    // Both halves have the same number of nodes, so half the count is where the second begins: 6 x
    // 11 x 2 = 132 of 264. Used only when cut.
    const int32_t second_part = b.nodeCount() / 2;
    ModelFile m = b.build();
    if (cut)
        BondCoincidentNodes(m, second_part, [](const Vec3d& p) { return p.x == 0.5; });
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == 1.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 0.0, -1.0}, true)};
    return m;
}

ModelFile PlateUnderOwnWeight(int32_t n, double h, PlateSupport support)
{
    ModelFile m = BoxMesh(n, n, 1, {1.0, 1.0, h}).build();
    m.materials = {IsotropicMaterial(1, YOUNG, POISSON, PLATE_DENSITY, 2.5e8)};
    ModelBodyLoad gravity;
    gravity.complement = true;
    gravity.acceleration = {0.0, 0.0, -PLATE_GRAVITY};
    m.tagged = {BodyLoadRecord(gravity)};
    if (support == PlateSupport::CLAMPED_EDGE) {
        // Holding the whole side through the thickness also stops it from rotating.
        m.addFaceGroup(1, m.facesWhere([](const Vec3d& q) { return q.x == 0.0; }));
        m.loads = {FixedConstraint(1, 1, 0x7)};
    } else {
        // A held line leaves the plate free to rotate about it, and the roller leaves x free, so
        // bending meets no in-plane restraint.
        m.addEdgeGroup(1, m.edgesWhere([](const Vec3d& q) { return q.x == 0.0 && q.z == 0.0; }));
        m.addEdgeGroup(2, m.edgesWhere([](const Vec3d& q) { return q.x == 1.0 && q.z == 0.0; }));
        m.loads = {FixedConstraint(1, 1, 0x7), FixedConstraint(2, 2, 0x4)};
    }
    return m;
}
