#include "tests/support/cantilever_models.h"

#include <cmath>
#include <cstdlib>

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

// Shell triangles over the solid's own faces on the sides y = 0 and y = CANTILEVER_SIDE between
// z0 and z1, of the builder's nodes from first on (the faces split as SkinTheSide's).
void SkinBothSides(ModelBuilder& b, int32_t first, double z0, double z1)
{
    const double step = CANTILEVER_SIDE / 2;
    auto node = [&](int32_t i, double y, double z) {
        for (int32_t j = first; j < b.nodeCount(); ++j) {
            const Vec3d& p = b.node(j);
            if (std::fabs(p.x - i * step) < 1e-9 && std::fabs(p.y - y) < 1e-9 && std::fabs(p.z - z) < 1e-9)
                return j;
        }
        std::abort();
    };
    const int32_t rows = static_cast<int32_t>(std::lround((z1 - z0) / step));
    for (double y : {0.0, CANTILEVER_SIDE})
        for (int32_t k = 0; k < rows; ++k)
            for (int32_t i = 0; i < 2; ++i) {
                const double z = z0 + k * step;
                b.addTriangle(node(i, y, z), node(i + 1, y, z), node(i + 1, y, z + step));
                b.addTriangle(node(i, y, z), node(i, y, z + step), node(i + 1, y, z + step));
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

ModelFile SkinnedToTheCut(bool upper_skin, CutJoint joint)
{
    constexpr double HALF = CANTILEVER_LENGTH / 2;
    const Vec3d section{CANTILEVER_SIDE, CANTILEVER_SIDE, HALF};
    ModelBuilder b;
    int32_t upper = 0;
    if (joint == CutJoint::NONE) {
        AddBoxMesh(b, 2, 2, 20, {0.0, 0.0, 0.0}, {CANTILEVER_SIDE, CANTILEVER_SIDE, CANTILEVER_LENGTH});
    } else {
        AddBoxMesh(b, 2, 2, 10, {0.0, 0.0, 0.0}, section);
        upper = b.nodeCount();
        AddBoxMesh(b, 2, 2, 10, {0.0, 0.0, HALF}, section);
    }
    SkinBothSides(b, upper_skin ? upper : 0, upper_skin ? HALF : 0.0, upper_skin ? CANTILEVER_LENGTH : HALF);
    ModelFile m = b.build();
    if (joint == CutJoint::CONTACTS) {
        BondCoincidentInterface(m, upper, HALF);
    } else if (joint == CutJoint::PAIR) {
        ModelContactPair pair;
        for (int32_t f : m.facesWhere([](const Vec3d& p) { return p.z == HALF; }))
            pair.faces[m.edges[std::abs(m.faces[f].edges[0]) - 1].first - 1 < upper ? 0 : 1].push_back(f);
        AddContactPair(m, pair);
    }
    ClampTheFoot(m);
    return m;
}
