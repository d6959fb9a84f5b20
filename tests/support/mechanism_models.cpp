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
// and new nodes at upper[i]; crosswise, each rectangle is split along its other diagonal.
void AddStrip(ModelBuilder& b, const std::vector<Vec3d>& lower, const std::vector<Vec3d>& upper,
              bool crosswise = false)
{
    std::vector<int32_t> l, u;
    for (size_t i = 0; i < lower.size(); ++i) {
        l.push_back(NodeAt(b, lower[i]));
        u.push_back(b.addNode(upper[i]));
    }
    for (size_t i = 0; i + 1 < l.size(); ++i) {
        if (crosswise) {
            b.addTriangle(l[i], l[i + 1], u[i]);
            b.addTriangle(l[i + 1], u[i + 1], u[i]);
        } else {
            b.addTriangle(l[i], l[i + 1], u[i + 1]);
            b.addTriangle(l[i], u[i + 1], u[i]);
        }
    }
}

// The box [0, size] (2 x 2 x 2 hexahedra) clamped at x = 0 and a strip of 2 x 2 rectangles
// as long and wide as the box beyond its face x = size.x in the plane z = line_z, made on the
// box's line of nodes there; the load down on the strip's far nodes.
ModelFile StripOnABox(const Vec3d& size, double line_z, bool crosswise, double load)
{
    ModelBuilder b = BoxMesh(2, 2, 2, size);
    for (int32_t i = 0; i < 2; ++i) {
        const double x = size.x * (1.0 + 0.5 * i);
        std::vector<Vec3d> lower, upper;
        for (int32_t j = 0; j <= 2; ++j) {
            lower.push_back({x, 0.5 * size.y * j, line_z});
            upper.push_back({x + 0.5 * size.x, 0.5 * size.y * j, line_z});
        }
        AddStrip(b, lower, upper, crosswise);
    }
    ModelFile m = b.build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    const double far = 2 * size.x;
    m.addNodeGroup(2, m.nodesWhere([far](const Vec3d& p) { return p.x == far; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 0.0, -load}, true)};
    return m;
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

ModelFile SolidWithStripOnALine() { return StripOnABox({SIDE, SIDE, SIDE}, SIDE, false, LOAD); }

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

ModelFile SolidWithHingedStrip(double line_z, bool crosswise) { return StripOnABox({0.5, 0.2, 0.2}, line_z, crosswise, 100.0); }
