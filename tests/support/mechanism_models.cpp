#include "tests/support/mechanism_models.h"

#include <vector>

namespace {

constexpr double SIDE = 0.2;
constexpr double LOAD = 1000.0;

// The node of the builder at the point, -1 when none.
int32_t NodeAt(const ModelBuilder& b, const Vec3d& p)
{
    for (int32_t j = 0; j < b.nodeCount(); ++j)
        if (b.node(j).x == p.x && b.node(j).y == p.y && b.node(j).z == p.z)
            return j;
    return -1;
}

// Shell rectangles of two triangles each between the existing nodes at the points lower[i]
// and new nodes at upper[i].
void AddStrip(ModelBuilder& b, const std::vector<Vec3d>& lower, const std::vector<Vec3d>& upper)
{
    std::vector<int32_t> l, u;
    for (size_t i = 0; i < lower.size(); ++i) {
        l.push_back(NodeAt(b, lower[i]));
        u.push_back(b.addNode(upper[i]));
    }
    for (size_t i = 0; i + 1 < l.size(); ++i) {
        b.addTriangle(l[i], l[i + 1], u[i + 1]);
        b.addTriangle(l[i], u[i + 1], u[i]);
    }
}

} // namespace

ModelFile HingedBoxes()
{
    ModelBuilder b;
    AddBoxMesh(b, 1, 1, 1, {0.0, 0.0, 0.0}, {SIDE, SIDE, SIDE});
    AddBoxMeshOnPoints(b, 1, 1, 1, {SIDE, 0.0, SIDE}, {SIDE, SIDE, SIDE});
    ModelFile m = b.build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == 2 * SIDE; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 0.0, -LOAD}, true)};
    return m;
}

ModelFile SolidWithStripOnALine()
{
    ModelBuilder b = BoxMesh(2, 2, 2, {SIDE, SIDE, SIDE});
    for (int32_t i = 0; i < 2; ++i) {
        const double x = SIDE + 0.5 * SIDE * i;
        std::vector<Vec3d> lower, upper;
        for (int32_t j = 0; j <= 2; ++j) {
            lower.push_back({x, 0.5 * SIDE * j, SIDE});
            upper.push_back({x + 0.5 * SIDE, 0.5 * SIDE * j, SIDE});
        }
        AddStrip(b, lower, upper);
    }
    ModelFile m = b.build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addNodeGroup(2, m.nodesWhere([](const Vec3d& p) { return p.x == 2 * SIDE; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 0.0, -LOAD}, true)};
    return m;
}

ModelFile CantileverWithHingedFin()
{
    ModelBuilder b = BoxMesh(4, 2, 1, {4.0, 1.0, 1.0});
    std::vector<Vec3d> lower, upper;
    for (int32_t i = 0; i < 3; ++i) {
        lower.push_back({1.0 + i, 0.5, 1.0});
        upper.push_back({1.0 + i, 0.5, 1.5});
    }
    AddStrip(b, lower, upper);
    ModelFile m = b.build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == 4.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 0.0, -1.0e5}, true)};
    return m;
}
