#include "elements/face_geometry.h"

#include "control/model.h"
#include "elements/element_integrator.h"
#include "elements/shape_functions.h"
#include "elements/vector_ops.h"

namespace {

// The corners and, per edge, its quadratic coefficient (x_m - (x_a + x_b)/2) / edge_mode_mid.
void FaceGeometry(int32_t face, Vec3d* geometry)
{
    for (int k = 0; k < 3; ++k) {
        const Vec3f& p = node_xyz[face_nodes[face][k]];
        geometry[k] = Vec3d{p.x, p.y, p.z};
    }
    const int ends[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (int e = 0; e < 3; ++e) {
        const Vec3f& m = node_xyz[n_vertex_nodes + face_edges[face][e]];
        const Vec3d& a = geometry[ends[e][0]];
        const Vec3d& b = geometry[ends[e][1]];
        geometry[3 + e] = Vec3d{(m.x - 0.5 * (a.x + b.x)) / edge_mode_mid, (m.y - 0.5 * (a.y + b.y)) / edge_mode_mid,
                                (m.z - 0.5 * (a.z + b.z)) / edge_mode_mid};
    }
}

} // namespace

Vec3d* FaceNodeNormal(Vec3d* out, int32_t face, int32_t node)
{
    Vec3d geometry[6];
    FaceGeometry(face, geometry);
    ElementIntegrator integrator(ET_SHELL_TRIANGLE, 0, 2, 10, 6);
    integrator.setFaceNodes(geometry, 6);
    integrator.setTriangleNodePoint(node);
    integrator.faceJacobian();
    const Vec3d* t = integrator.faceTangents();
    Vec3d n;
    CrossVec3d(&n, &t[0], &t[1]);
    return UnitVec3d(out, &n);
}
