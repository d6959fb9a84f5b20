#include "tests/support/cantilever_models.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <vector>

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
// z0 and z1, of cells columns across and the layers of the cantilever's 20 along, on the
// builder's nodes that `held` admits (the faces split as SkinTheSide's).
void SkinBothSides(ModelBuilder& b, const std::function<bool(int32_t)>& held, int32_t cells, double z0, double z1)
{
    const double step = CANTILEVER_SIDE / cells, layer = CANTILEVER_LENGTH / 20;
    auto node = [&](int32_t i, double y, double z) {
        for (int32_t j = 0; j < b.nodeCount(); ++j) {
            const Vec3d& p = b.node(j);
            if (held(j) && std::fabs(p.x - i * step) < 1e-9 && std::fabs(p.y - y) < 1e-9 && std::fabs(p.z - z) < 1e-9)
                return j;
        }
        std::abort();
    };
    const int32_t rows = static_cast<int32_t>(std::lround((z1 - z0) / layer));
    for (double y : {0.0, CANTILEVER_SIDE})
        for (int32_t k = 0; k < rows; ++k)
            for (int32_t i = 0; i < cells; ++i) {
                const double z = z0 + k * layer;
                b.addTriangle(node(i, y, z), node(i + 1, y, z), node(i + 1, y, z + layer));
                b.addTriangle(node(i, y, z), node(i, y, z + layer), node(i + 1, y, z + layer));
            }
}

// Numbering k of SKINNED_NUMBERINGS over n items: every step-th one in turn, the step the
// first one from 1 + n k / 6 on that is prime to n (1 for k = 0), backwards for odd k.
std::vector<int32_t> Numbering(int32_t n, int32_t k)
{
    int32_t step = 1 + static_cast<int32_t>(static_cast<int64_t>(n) * (k / 2) / 3);
    while (std::gcd(step, n) != 1)
        ++step;
    std::vector<int32_t> order(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        order[static_cast<size_t>(i)] =
            static_cast<int32_t>(static_cast<int64_t>(step) * (k % 2 ? n - 1 - i : i) % n);
    return order;
}

// The builder's tetrahedra on its nodes in numbering k (node i of the result is node
// order[i] of b), the tetrahedra in numbering k too, each with its vertices turned on by k.
ModelBuilder Renumbered(const ModelBuilder& b, const std::vector<int32_t>& order, int32_t k)
{
    ModelBuilder r;
    std::vector<int32_t> position(order.size());
    for (size_t i = 0; i < order.size(); ++i)
        position[static_cast<size_t>(order[i])] = r.addNode(b.node(order[i]));
    const std::vector<int32_t> tets = Numbering(static_cast<int32_t>(b.tets().size()), k);
    for (int32_t i : tets) {
        const std::array<int32_t, 4>& t = b.tets()[static_cast<size_t>(i)];
        auto at = [&](int32_t v) { return position[static_cast<size_t>(t[static_cast<size_t>((v + k) % 4)])]; };
        r.addTet(at(0), at(1), at(2), at(3));
    }
    return r;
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
    const int32_t first = upper_skin ? upper : 0;
    SkinBothSides(b, [first](int32_t j) { return j >= first; }, 2, upper_skin ? HALF : 0.0,
                  upper_skin ? CANTILEVER_LENGTH : HALF);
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

ModelFile SkinnedHalvesWithPair(std::array<int32_t, 2> cells, std::array<bool, 2> skin, int32_t numbering)
{
    constexpr double HALF = CANTILEVER_LENGTH / 2;
    ModelBuilder b;
    int32_t upper = 0;
    if (cells[1] == 0) {
        AddBoxMesh(b, cells[0], cells[0], 20, {0.0, 0.0, 0.0}, {CANTILEVER_SIDE, CANTILEVER_SIDE, CANTILEVER_LENGTH});
        upper = b.nodeCount();
    } else {
        AddBoxMesh(b, cells[0], cells[0], 10, {0.0, 0.0, 0.0}, {CANTILEVER_SIDE, CANTILEVER_SIDE, HALF});
        upper = b.nodeCount();
        AddBoxMesh(b, cells[1], cells[1], 10, {0.0, 0.0, HALF}, {CANTILEVER_SIDE, CANTILEVER_SIDE, HALF});
    }
    const std::vector<int32_t> order = Numbering(b.nodeCount(), numbering);
    b = Renumbered(b, order, numbering);
    auto in_upper = [&](int32_t j) { return order[static_cast<size_t>(j)] >= upper; };
    for (int h = 0; h < 2; ++h)
        if (skin[h])
            SkinBothSides(b, [&](int32_t j) { return cells[1] == 0 || in_upper(j) == (h == 1); },
                          cells[cells[1] == 0 ? 0 : h], h == 1 ? HALF : 0.0, h == 1 ? CANTILEVER_LENGTH : HALF);
    ModelFile m = b.build();
    for (ModelThickness& t : m.thicknesses)
        t.thickness = SKIN_THICKNESS;
    if (cells[1] != 0) {
        ModelContactPair pair;
        for (int32_t f : m.facesWhere([](const Vec3d& p) { return p.z == HALF; }))
            pair.faces[in_upper(m.edges[std::abs(m.faces[f].edges[0]) - 1].first - 1) ? 1 : 0].push_back(f);
        AddContactPair(m, pair);
    }
    ClampTheFoot(m);
    return m;
}
