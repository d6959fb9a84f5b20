/*
 * Finds the closest point on a segment or triangle and compares numbers under a tolerance. The
 * triangle query first solves for the foot of the perpendicular and accepts it when it lies
 * inside; otherwise it takes the nearest candidate from the edges, through the segment projection,
 * and the corners.
 */
#include "elements/geometry.h"

#include <algorithm>
#include <cmath>

#include "elements/dense_solve.h"
#include "elements/vector_ops.h"

namespace {

constexpr double SNAP = 1.1920928955078125e-07; // 2^-23

Vec3d Along(const Vec3d* start, const Vec3d& d, double t)
{
    return Vec3d{start->x + t * d.x, start->y + t * d.y, start->z + t * d.z};
}


} // namespace

// Acts as a clamp too: -3 gives 0 and 7 gives 1. NaN fails both tests and is returned unchanged.
double SnapToUnitInterval(double t, double tol)
{
    if (t < tol)
        return 0.0;
    if (t > 1.0 - tol)
        return 1.0;
    return t;
}

double ProjectOnSegment(const Vec3d* p, const Vec3d* a, const Vec3d* b)
{
    const Vec3d ab = *b - *a;
    const Vec3d ap = *p - *a;
    return SnapToUnitInterval(DotVec3d(&ap, &ab) / SquaredNormVec3d(&ab), SNAP);
}

double DistancePointTriangle(const Vec3d* p, const Vec3d* p0, const Vec3d* p1, const Vec3d* p2,
                             Vec3d* closest, double* weights)
{
    const Vec3d e1 = *p1 - *p0;
    const Vec3d e2 = *p2 - *p0;
    Vec3d n;
    CrossVec3d(&n, &e1, &e2);
    // The solution satisfies p - p0 = s e1 + t e2 + u n, so s and t locate the foot and |u| |n| is
    // the distance.
    const Mat3d columns{{e1.x, e2.x, n.x, e1.y, e2.y, n.y, e1.z, e2.z, n.z}};
    const Vec3d rhs = *p - *p0;
    Vec3d stu;
    SolveMat3d(&stu, &columns, &rhs);
    double s = stu.x, t = stu.y;
    if (s >= 0.0 && s <= 1.0 && t >= 0.0 && t <= 1.0 && s + t <= 1.0) {
        s = SnapToUnitInterval(s, SNAP);
        t = SnapToUnitInterval(t, SNAP);
        *closest = Vec3d{p0->x + s * e1.x + t * e2.x, p0->y + s * e1.y + t * e2.y,
                         p0->z + s * e1.z + t * e2.z};
        weights[0] = 1.0 - s - t;
        weights[1] = s;
        weights[2] = t;
        return std::fabs(stu.z) * NormVec3d(&n);
    }

    // Outside the triangle, or a degenerate one: the nearest edge point, then corner.
    const Vec3d* corners[3] = {p0, p1, p2};
    double best = 1.7976931348623157e308;
    for (int e = 0; e < 3; ++e) {
        const int a = e, b = (e + 1) % 3, c = (e + 2) % 3;
        const double u = ProjectOnSegment(p, corners[a], corners[b]);
        // Projections arrive clamped to 0..1, so this turns away only the NaN of a zero-length
        // edge.
        if (!(u >= 0.0 && u <= 1.0))
            continue;
        const Vec3d q = Along(corners[a], *corners[b] - *corners[a], u);
        const double d = Distance(*p, q);
        if (d < best) {
            *closest = q;
            weights[a] = 1.0 - u;
            weights[b] = u;
            weights[c] = 0.0;
            best = d;
        }
    }
    // Needed when all three corners coincide and no edge gave a candidate; on a tie the edge
    // result stays.
    for (int i = 0; i < 3; ++i) {
        const double d = Distance(*p, *corners[i]);
        if (d < best) {
            *closest = *corners[i];
            for (int j = 0; j < 3; ++j)
                weights[j] = i == j ? 1.0 : 0.0;
            best = d;
        }
    }
    return best;
}

// With tol 1e-6, 0 and 1e-9 compare equal; with relative_only the bound shrinks to 1e-15 and the
// result is -1.
int CompareWithTolerance(double a, double b, double tol, bool relative_only)
{
    const double gap = std::fabs(a - b);
    if (!relative_only && (a == 0.0 || b == 0.0) && gap <= tol)
        return 0;
    if (gap <= tol * std::max(std::fabs(a), std::fabs(b)))
        return 0;
    return a < b ? -1 : 1;
}
