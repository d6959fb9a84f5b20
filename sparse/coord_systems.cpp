/*
 * Builds local frames for fixes and coordinate systems and carries six-component vectors and 6x6
 * blocks from them into global axes. NodeRotation chooses between FrameFromVector for normal-based
 * fixes and GetCoordinateSystemRotation for the others; the resulting R is what RotateVec6d and
 * CongruenceMat6dFrame expect. Several results live in thread-local buffers, so a caller that
 * needs two from the same function copies the first.
 */
#include "sparse/coord_systems.h"

#include <cmath>

#include "control/base/fatal_error.h"
#include "control/model/node_fixes.h"
#include "elements/block_ops.h"
#include "elements/vector_ops.h"

namespace {

Mat3d AxesOf(const coord_sys_t& c)
{
    return Mat3d{{c.axis1.x, c.axis1.y, c.axis1.z, c.axis2.x, c.axis2.y, c.axis2.z, c.axis3.x, c.axis3.y, c.axis3.z}};
}

// The point relative to the origin, in the system's axes.
Vec3d Coordinates(const coord_sys_t& c, const Vec3d& p)
{
    const Vec3d d = p - c.origin;
    return Vec3d{DotVec3d(&d, &c.axis1), DotVec3d(&d, &c.axis2), DotVec3d(&d, &c.axis3)};
}

} // namespace

const Mat3d* GetCoordinateSystemRotation(int32_t index, const Vec3d* p)
{
    thread_local Mat3d r;
    // The range tests come first so that the table is not read out of bounds. CS_NORMAL is refused
    // because its frame depends on a fix's normal, which this function does not receive.
    const bool defined = index >= 0 && index < static_cast<int32_t>(coord_systems.size()) &&
                         coord_systems[index].type != CS_NONE && coord_systems[index].type != CS_NORMAL;
    if (!defined)
        FatalError(FATAL_UNDEFINED_COORD_SYSTEM, "Coordinate system %d is referenced but not defined", index);
    const coord_sys_t& c = coord_systems[index];
    r = AxesOf(c);
    // p is not read for these systems. r already holds the plain axes, which the degenerate points
    // below return as well.
    if (c.type != CS_CYLINDRICAL && c.type != CS_SPHERICAL)
        return &r;

    const Vec3d q = Coordinates(c, *p);
    const double rho = std::sqrt(q.x * q.x + q.y * q.y);
    Mat3d local;
    if (c.type == CS_CYLINDRICAL) {
        if (rho == 0.0)
            return &r;
        const double cs = q.x / rho, sn = q.y / rho;
        local = Mat3d{{cs, sn, 0.0, -sn, cs, 0.0, 0.0, 0.0, 1.0}};
    } else {
        const double radius = std::sqrt(q.z * q.z + rho * rho);
        if (radius == 0.0)
            return &r;
        const double sin_phi = rho / radius, cos_phi = q.z / radius;
        // On the polar axis rho is 0 and the azimuth is undefined, so the direction (0, 1) is
        // chosen. For q = (0, 0, 2) the rows become (0, 0, 1), (0, 1, 0) and (-1, 0, 0), still
        // right-handed.
        const double ax = sin_phi == 0.0 ? 0.0 : -q.y / rho;
        const double ay = sin_phi == 0.0 ? 1.0 : q.x / rho;
        local = Mat3d{{q.x / radius, q.y / radius, q.z / radius, ax, ay, 0.0, -cos_phi * ay, cos_phi * ax, sin_phi}};
    }
    // local is expressed in the system's axes; multiplying by them from the right brings its rows
    // to global axes.
    MulMat3d(&r, &local, &r);
    return &r;
}

Vec3d CoordinateSystem::toLocal(const coord_sys_t& system, const Vec3d& p)
{
    const Vec3d q = Coordinates(system, p);
    if (system.type == CS_CYLINDRICAL)
        return Vec3d{std::sqrt(q.x * q.x + q.y * q.y), std::atan2(q.y, q.x), q.z};
    // The polar angle comes second here, whereas the second row of the spherical frame is the
    // azimuthal direction.
    if (system.type == CS_SPHERICAL) {
        const double radius = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
        const double phi = radius == 0.0 ? 0.0 : std::acos(q.z / radius);
        return Vec3d{radius, phi, std::atan2(q.y, q.x)};
    }
    return q;
}

Mat3d* FrameFromVector(Mat3d* out, const Vec3d* n)
{
    // The axis least aligned with n gives a well-conditioned first tangent.
    const double magnitude[3] = {std::fabs(n->x), std::fabs(n->y), std::fabs(n->z)};
    int k = magnitude[1] <= magnitude[0] ? 1 : 0;
    if (magnitude[2] <= magnitude[k])
        k = 2;
    Vec3d axis{0.0, 0.0, 0.0};
    (k == 0 ? axis.x : (k == 1 ? axis.y : axis.z)) = 1.0;
    Vec3d t0, t1;
    // n must have unit length, since neither it nor t1 is normalized. For n = (0, 0, 1) the axis
    // is y, t0 is (1, 0, 0) and t1 is (0, 1, 0).
    CrossVec3d(&t0, &axis, n);
    NormalizeVec3d(&t0);
    CrossVec3d(&t1, n, &t0);
    *out = Mat3d{{t0.x, t0.y, t0.z, t1.x, t1.y, t1.z, n->x, n->y, n->z}};
    return out;
}

const Mat3d* NodeRotation(const node_fix_t* fix, const Vec3d* p)
{
    thread_local Mat3d r;
    const int32_t index = NodeFixSystem(fix->flags);
    if (index < static_cast<int32_t>(coord_systems.size()) && coord_systems[index].type == CS_NORMAL)
        return FrameFromVector(&r, &fix->normal);
    return GetCoordinateSystemRotation(index, p);
}

Vec6d* RotateVec6d(const Mat3d* r, const Vec6d* in, Vec6d* out)
{
    const Vec3d t{in->tx, in->ty, in->tz};
    const Vec3d w{in->rx, in->ry, in->rz};
    // Each result is copied at once, because the second call may reuse the buffer of the first.
    const Vec3d gt = *MulMat3dTVec3dTmp(r, &t);
    const Vec3d gw = *MulMat3dTVec3dTmp(r, &w);
    out->setHalves(&gt, &gw);
    return out;
}

Vec6d* RotateVec6dTmp(const Mat3d* r, const Vec6d* in)
{
    thread_local Vec6d out;
    return RotateVec6d(r, in, &out);
}

Mat6d* CongruenceMat6dFrame(const Mat6d* a, const Mat3d* r, Mat6d* out)
{
    // The product goes through t, so out may be the same block as a.
    const double* m = r->a;
    Mat6d t;
    // A T: every half-row h becomes R^T h.
    for (int row = 0; row < 6; ++row)
        for (int half = 0; half < 2; ++half) {
            const double* h = a->a + 6 * row + 3 * half;
            double* o = t.a + 6 * row + 3 * half;
            for (int j = 0; j < 3; ++j)
                o[j] = m[j] * h[0] + m[3 + j] * h[1] + m[6 + j] * h[2];
        }
    // T^T (A T): every band of three rows is multiplied by R^T from the left.
    for (int band = 0; band < 2; ++band)
        for (int col = 0; col < 6; ++col) {
            const double* b = t.a + 18 * band + col;
            for (int i = 0; i < 3; ++i)
                out->a[18 * band + 6 * i + col] = m[i] * b[0] + m[3 + i] * b[6] + m[6 + i] * b[12];
        }
    return out;
}
