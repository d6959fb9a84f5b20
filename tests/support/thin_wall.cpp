#include "tests/support/thin_wall.h"

ModelFile ShearedThinWall(double h, bool cut)
{
    ModelBuilder b;
    if (cut) {
        AddBoxMesh(b, 5, 10, 1, {0.0, 0.0, 0.0}, {0.5, 1.0, h});
        AddBoxMesh(b, 5, 10, 1, {0.5, 0.0, 0.0}, {0.5, 1.0, h});
    } else {
        AddBoxMesh(b, 10, 10, 1, {0.0, 0.0, 0.0}, {1.0, 1.0, h});
    }
    const int32_t second_part = b.nodeCount() / 2;
    ModelFile m = b.build();
    if (cut)
        BondCoincidentNodes(m, second_part, [](const Vec3d& p) { return p.x == 0.5; });
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == 1.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 0.0, -1.0}, true)};
    return m;
}
