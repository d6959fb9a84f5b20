#pragma once

// Small geometric queries of the contact library and the model set-up.

#include "elements/vectors.h"

// 0 when t < tol, 1 when t > 1 - tol, else t.
double SnapToUnitInterval(double t, double tol);

// Parameter of the projection of p on the line a-b, snapped to 0 and 1 within 2^-23.
// A zero-length segment gives NaN.
double ProjectOnSegment(const Vec3d* p, const Vec3d* a, const Vec3d* b);

// Distance from p to the triangle, with the closest point and its three weights over
// the corners.
double DistancePointTriangle(const Vec3d* p, const Vec3d* p0, const Vec3d* p1, const Vec3d* p2,
                             Vec3d* closest, double* weights);

// 0 when a and b agree within tol (absolutely when one of them is 0 and relative_only is
// false, else relative to the larger magnitude); otherwise -1 for a < b and 1 for a > b.
int CompareWithTolerance(double a, double b, double tol, bool relative_only);
