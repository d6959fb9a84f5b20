/*
 * Computes normals and mass matrices of triangular model faces. The flat normal uses the corners
 * alone, while the other two functions load the six curved-face coefficients into a temporary
 * shell-triangle integrator.
 */
#include "elements/face_geometry.h"

#include "control/model/model.h"
#include "elements/entity_geometry.h"
#include "elements/integrator/element_integrator.h"
#include "elements/vector_ops.h"

Vec3d FlatFaceNormal(int32_t face)
{
    const int32_t* c = face_nodes[face];
    const Vec3d x0 = PointOf(c[0]), x1 = PointOf(c[1]), x2 = PointOf(c[2]);
    // Corners (0,0,0), (1,0,0), (0,1,0) give u = (1,0,0), w = (-1,1,0) and normal (0,0,1);
    // reversing the corner order flips it.
    const Vec3d u = x1 - x0, w = x2 - x1;
    Vec3d n, unit;
    CrossVec3d(&n, &u, &w);
    return *UnitVec3d(&unit, &n);
}

Vec3d* FaceNodeNormal(Vec3d* out, int32_t face, int32_t node)
{
    Vec3d geometry[6];
    ModelFaceGeometry(face, geometry);
    ElementIntegrator integrator(ET_SHELL_TRIANGLE, 0, 2, 10, 6);
    integrator.setFaceNodes(geometry, 6);
    integrator.setTriangleNodePoint(node);
    // The tangents belong to the point set just before, so this order matters.
    integrator.faceJacobian();
    const Vec3d* t = integrator.faceTangents();
    Vec3d n;
    CrossVec3d(&n, &t[0], &t[1]);
    return UnitVec3d(out, &n);
}

void FaceMassMatrix(double* out, int32_t face, bool nodal)
{
    Vec3d geometry[6];
    ModelFaceGeometry(face, geometry);
    ElementIntegrator integrator(ET_SHELL_TRIANGLE, 0, 2, 6, 6);
    integrator.setFaceNodes(geometry, 6);
    integrator.faceMassMatrix(out, nodal);
}
