/*
 * Makes a curved solid by meshing a flat box in (r - inner radius, angle, z) and moving its nodes
 * onto the cylinder, then curving edges, grouping faces by their mapped positions and attaching
 * loads to those groups.
 */
#include "tests/support/quarter_cylinder.h"

#include <cmath>
#include <vector>

namespace {

double CylinderRadius(const Vec3d& p) { return std::hypot(p.x, p.y); }

} // namespace

ModelFile QuarterCylinder()
{
    const double angle = 0.5 * 3.14159265358979323846;
    ModelFile m = BoxMesh(1, 3, 1, {1.0, angle, 0.5}).build();
    // The loop overwrites the node positions, so the parameters are kept here for the edge middles
    // computed afterwards.
    std::vector<Vec3d> parametric;
    for (ModelNode& n : m.nodes) {
        parametric.push_back(n.xyz);
        const double r = QUARTER_CYLINDER_INNER + n.xyz.x, t = n.xyz.y;
        n.xyz = Vec3d{r * std::cos(t), r * std::sin(t), n.xyz.z};
    }
    for (int32_t e = 0; e < static_cast<int32_t>(m.edges.size()); ++e) {
        const Vec3d& p = parametric[m.edges[e].first - 1];
        const Vec3d& q = parametric[m.edges[e].second - 1];
        // An edge at constant angle maps to a straight line and needs no mid-side point.
        if (p.y == q.y)
            continue;
        // The middle is taken in parameters: an inner edge from angle 0 to pi/6 gets its point at
        // pi/12 on radius 1, whereas the chord's middle would lie at radius 0.966.
        const double r = QUARTER_CYLINDER_INNER + 0.5 * (p.x + q.x), t = 0.5 * (p.y + q.y);
        m.curveEdge(e, {r * std::cos(t), r * std::sin(t), 0.5 * (p.z + q.z)});
    }
    m.materials = {IsotropicMaterial(1, 2.0e11, 0.3, 7850.0, 2.5e8)};
    // Mapped coordinates carry rounding from the sine and cosine, hence the tolerance; z is copied
    // unchanged, so the base can be tested exactly.
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return std::fabs(CylinderRadius(p) - QUARTER_CYLINDER_INNER) < 1e-9; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return std::fabs(CylinderRadius(p) - 2.0) < 1e-9; }));
    m.addFaceGroup(3, m.facesWhere([](const Vec3d& p) { return std::fabs(p.y) < 1e-9; }));
    m.addFaceGroup(4, m.facesWhere([](const Vec3d& p) { return std::fabs(p.x) < 1e-9; }));
    m.addFaceGroup(5, m.facesWhere([](const Vec3d& p) { return p.z == 0.0; }));
    ModelLoad radial = FixedConstraint(1, 1, 0x1);
    radial.cs.code = 4;
    m.loads = {radial, PressureLoad(2, 2, 1.0e7), FixedConstraint(3, 3, 0x2), FixedConstraint(4, 4, 0x1),
               FixedConstraint(5, 5, 0x4)};
    return m;
}
