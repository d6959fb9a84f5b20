#pragma once

// Geometry of tying a contact point to its target: the ray and nearest-point searches over
// the four flat sub-triangles of a quadratic face, the interpolated normal of a face and the
// location of a given point on an edge or a face. Points come from node_xyz; the face and
// edge tables (control/model.h) must be in memory. One body serves lib3 and lib6.

#include <cstdint>

#include "elements/vectors.h"

// What the searches return when nothing qualifies: the largest double.
constexpr double NO_TARGET = 1.7976931348623157e308;

// How far the rounding of float coordinates of the magnitude of x can move a point near x
// relative to another: 2^-22 of its largest coordinate.
double CoordinateRounding(const Vec3d& x);

// The ray p + t d against the triangle (o, b, a): t, with the barycentric coordinates of
// the hit for (o, b, a) in bary; NO_TARGET when the ray runs parallel to the plane, the
// triangle is degenerate or the hit lies outside (beyond a 2^-22 margin, clamped back in).
double RayTriangleIntersection(const Vec3d* a, const Vec3d* b, const Vec3d* p, const Vec3d* d, const Vec3d* o,
                               Vec3d* bary);

// From the point of entity slave to the quadratic face: with nearest, the distance to the
// nearest point, direction receiving the unit vector towards it; otherwise the signed ray
// parameter along direction. local and ksi receive the winning sub-triangle (ties keep the
// lower index) and the barycentric coordinates there; NO_TARGET and local -1 without one.
double DistanceToFace(Vec3d* direction, Vec3d* ksi, int32_t slave, int32_t face, int8_t* local, bool nearest);

// The face's normal at (local, ksi), interpolated from its six nodal normals (corners, then
// edge mid-nodes) with the quadratic weights and normalised (a zero sum stays zero).
Vec3d* FaceNormalAt(int8_t local, const Vec3d normals[6], Vec3d* out, const Vec3d* ksi);

// Locates a given point on edge tEntity (tDim 1) or face tEntity (any other tDim): the
// nearest sub-segment or sub-triangle (ties keep the lower index) in local, the point's
// coordinates on it in ksi (snapped to 0 and 1 within 3e-6; on a face they come from the
// projection onto its plane and may lie outside [0, 1]). Returns the distance to it, or
// NO_TARGET with local -1 when no piece has finite coordinates.
double LocateOnEntity(Vec3d* ksi, int32_t tEntity, int8_t* local, const Vec3d* point, int32_t tDim);
