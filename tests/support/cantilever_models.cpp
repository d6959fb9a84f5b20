#include "tests/support/cantilever_models.h"

namespace {

// Shell triangles over the solid's own faces on y = 0, from z = 0 to z = rows / 20 (the
// faces of the hexahedra split from their lowest to their highest corner), on the first 2 x 2
// x nz box of the builder.
void SkinTheSide(ModelBuilder& b, int32_t rows)
{
    auto node = [](int32_t i, int32_t k) { return i + 9 * k; };
    for (int32_t k = 0; k < rows; ++k)
        for (int32_t i = 0; i < 2; ++i) {
            b.addTriangle(node(i, k), node(i + 1, k), node(i + 1, k + 1));
            b.addTriangle(node(i, k), node(i, k + 1), node(i + 1, k + 1));
        }
}

} // namespace

void ClampTheFoot(ModelFile& m)
{
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.z == 0.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7)};
}

ModelFile SkinnedCantilever(bool cut)
{
    ModelBuilder b;
    int32_t lower = 0;
    if (cut) {
        AddBoxMesh(b, 2, 2, 10, {0.0, 0.0, 0.0}, {CANTILEVER_SIDE, CANTILEVER_SIDE, CANTILEVER_LENGTH / 2});
        lower = b.nodeCount();
        AddBoxMesh(b, 2, 2, 10, {0.0, 0.0, CANTILEVER_LENGTH / 2}, {CANTILEVER_SIDE, CANTILEVER_SIDE, CANTILEVER_LENGTH / 2});
    } else {
        AddBoxMesh(b, 2, 2, 20, {0.0, 0.0, 0.0}, {CANTILEVER_SIDE, CANTILEVER_SIDE, CANTILEVER_LENGTH});
    }
    SkinTheSide(b, 5);
    ModelFile m = b.build();
    if (cut)
        BondCoincidentInterface(m, lower, CANTILEVER_LENGTH / 2);
    ClampTheFoot(m);
    return m;
}
