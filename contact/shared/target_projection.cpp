#include "contact/target_projection.h"

#include <algorithm>
#include <cmath>

#include "contact/contact.h"
#include "contact/sub_entities.h"
#include "control/base/fatal_error.h"
#include "control/model/model.h"
#include "elements/dense_solve.h"
#include "elements/geometry.h"
#include "elements/vector_ops.h"

namespace {

constexpr double RAY_MARGIN = 2.384185791015625e-07; // 2^-22
// Two points stored as floats are placed relative to each other within 2 x 2^-24 of their
// largest coordinate in each component; twice that covers the components together.
constexpr double COORDINATE_ROUNDING = 2.384185791015625e-07; // 2^-22
constexpr double SNAP = 1.1920928955078125e-07;      // 2^-23
constexpr double LOCATE_SNAP = 3e-6;


double Dot(const Vec3d& a, const Vec3d& b) { return DotVec3d(&a, &b); }

Vec3d Cross(const Vec3d& a, const Vec3d& b)
{
    Vec3d r;
    return *CrossVec3d(&r, &a, &b);
}

// The six points of a face in the order C0, C1, C2, M0, M1, M2.
void FacePoints(int32_t face, Vec3d points[6])
{
    for (int k = 0; k < 3; ++k) {
        points[k] = PointOf(face_nodes[face][k]);
        points[3 + k] = PointOf(n_vertex_nodes + face_edges[face][k]);
    }
}

// 0 or 1 when within LOCATE_SNAP of it.
double SnapLocated(double x)
{
    if (std::fabs(x) < LOCATE_SNAP)
        return 0.0;
    if (std::fabs(1.0 - x) < LOCATE_SNAP)
        return 1.0;
    return x;
}

double LocateOnEdge(Vec3d* ksi, int32_t edge, int8_t* local, const Vec3d& q)
{
    const Vec3d points[3] = {PointOf(edge_nodes[edge][0]), PointOf(edge_nodes[edge][1]),
                             PointOf(n_vertex_nodes + edge)};
    double best = NO_TARGET;
    for (int8_t piece = 0; piece < 2; ++piece) {
        const Vec3d& s0 = points[EDGE_SUB_SEGMENTS[piece][0]];
        const Vec3d& s1 = points[EDGE_SUB_SEGMENTS[piece][1]];
        const Vec3d along = s1 - s0;
        double t = Dot(q - s0, along) / Dot(along, along);
        if (std::fabs(t) < LOCATE_SNAP)
            t = 0.0;
        else if (std::fabs(1.0 - t) < LOCATE_SNAP)
            t = 1.0;
        else
            t = SnapToUnitInterval(t, SNAP);
        const Vec3d x = Vec3d{s0.x + t * along.x, s0.y + t * along.y, s0.z + t * along.z} - q;
        const double d = std::sqrt(Dot(x, x));
        // A zero-length piece gives NaN, which never wins.
        if (d < best) {
            best = d;
            *local = piece;
            *ksi = Vec3d{1.0 - t, t, 0.0};
        }
    }
    return best;
}

double LocateOnFace(Vec3d* ksi, int32_t face, int8_t* local, const Vec3d& q)
{
    Vec3d points[6];
    FacePoints(face, points);
    double best = NO_TARGET;
    for (int8_t piece = 0; piece < 4; ++piece) {
        const Vec3d& a = points[FACE_SUB_TRIANGLES[piece][0]];
        const Vec3d& b = points[FACE_SUB_TRIANGLES[piece][1]];
        const Vec3d& c = points[FACE_SUB_TRIANGLES[piece][2]];
        const Vec3d e1 = b - a, e2 = c - a;
        const Vec3d n = Cross(e1, e2);
        const Mat3d columns{{e1.x, e2.x, n.x, e1.y, e2.y, n.y, e1.z, e2.z, n.z}};
        const Vec3d rhs = q - a;
        Vec3d xyz;
        SolveMat3d(&xyz, &columns, &rhs);
        // A degenerate sub-triangle has no plane coordinates to give.
        if (!std::isfinite(xyz.x) || !std::isfinite(xyz.y))
            continue;
        Vec3d closest;
        double weights[3];
        const double d = DistancePointTriangle(&q, &a, &b, &c, &closest, weights);
        if (d < best) {
            best = d;
            *local = piece;
            const double x = SnapLocated(xyz.x), y = SnapLocated(xyz.y);
            *ksi = Vec3d{SnapLocated(1.0 - x - y), x, y};
        }
    }
    return best;
}

} // namespace

double CoordinateRounding(const Vec3d& x)
{
    return COORDINATE_ROUNDING * std::max({std::fabs(x.x), std::fabs(x.y), std::fabs(x.z)});
}

double RayTriangleIntersection(const Vec3d* a, const Vec3d* b, const Vec3d* p, const Vec3d* d, const Vec3d* o,
                               Vec3d* bary)
{
    const Vec3d e1 = *b - *o, e2 = *a - *o;
    const Vec3d r = Cross(*d, e2);
    const double det = Dot(e1, r);
    // Parallel to the plane, or no plane at all (written so that NaN misses as well).
    if (!(std::sqrt(Dot(e2, e2)) * std::sqrt(Dot(e1, e1)) * 1e-6 <= std::fabs(det)) || det == 0.0)
        return NO_TARGET;
    const Vec3d s = *p - *o;
    // The margins grow by what the rounding of the points' coordinates moves each coordinate
    // of the hit (its gradient over the ray's origin times the rounding), so that a point on
    // the border of the triangle is on it wherever the model stands.
    const double rounding =
        std::max({CoordinateRounding(*a), CoordinateRounding(*b), CoordinateRounding(*o), CoordinateRounding(*p)});
    const Vec3d dv = Cross(e1, *d), dw{r.x + dv.x, r.y + dv.y, r.z + dv.z};
    const double margin_u = RAY_MARGIN + rounding * std::sqrt(Dot(r, r)) / std::fabs(det);
    const double margin_v = RAY_MARGIN + rounding * std::sqrt(Dot(dv, dv)) / std::fabs(det);
    const double margin_w = RAY_MARGIN + rounding * std::sqrt(Dot(dw, dw)) / std::fabs(det);
    double u = Dot(s, r) / det;
    if (!(u >= -margin_u && u <= 1.0 + margin_u))
        return NO_TARGET;
    const Vec3d q = Cross(s, e1);
    double v = Dot(*d, q) / det;
    if (!(v >= -margin_v && u + v <= 1.0 + margin_w))
        return NO_TARGET;
    u = std::fmax(u, 0.0);
    v = std::fmax(v, 0.0);
    double w = 1.0 - u - v;
    if (w < 0.0) {
        // The hit lies within the margin beyond the edge opposite o: move it back onto it.
        double& larger = u > v ? u : v;
        const double shift = std::min(-w, larger);
        larger -= shift;
        w += shift;
        if (w < 0.0)
            FatalError(FATAL_CONTACT_LIBRARY, "Barycentric coordinate correction failed");
    }
    *bary = Vec3d{w, u, v};
    return Dot(e2, q) / det;
}

double DistanceToFace(Vec3d* direction, Vec3d* ksi, int32_t slave, int32_t face, int8_t* local, bool nearest)
{
    Vec3d points[6];
    FacePoints(face, points);
    const Vec3d p = PointOf(slave);
    double result = NO_TARGET;
    *local = -1;
    for (int8_t piece = 0; piece < 4; ++piece) {
        const Vec3d& a = points[FACE_SUB_TRIANGLES[piece][0]];
        const Vec3d& b = points[FACE_SUB_TRIANGLES[piece][1]];
        const Vec3d& c = points[FACE_SUB_TRIANGLES[piece][2]];
        Vec3d bary, closest;
        double value;
        if (nearest) {
            double weights[3];
            value = DistancePointTriangle(&p, &a, &b, &c, &closest, weights);
            bary = Vec3d{weights[0], weights[1], weights[2]};
        } else {
            value = RayTriangleIntersection(&c, &b, &p, direction, &a, &bary);
        }
        if (!(std::fabs(result) > std::fabs(value)))
            continue;
        result = value;
        *local = piece;
        *ksi = bary;
        if (nearest) {
            const Vec3d towards = closest - p;
            UnitVec3d(direction, &towards);
        }
    }
    return *local < 0 ? NO_TARGET : result;
}

Vec3d* FaceNormalAt(int8_t local, const Vec3d normals[6], Vec3d* out, const Vec3d* ksi)
{
    double w[6];
    ComputeTargetWeights(w, true, TARGET_FACE, *ksi, local);
    Vec3d n{0.0, 0.0, 0.0};
    for (int i = 0; i < 6; ++i) {
        n.x += w[i] * normals[i].x;
        n.y += w[i] * normals[i].y;
        n.z += w[i] * normals[i].z;
    }
    return UnitVec3d(out, &n);
}

double LocateOnEntity(Vec3d* ksi, int32_t tEntity, int8_t* local, const Vec3d* point, int32_t tDim)
{
    *local = -1;
    return tDim == TARGET_EDGE ? LocateOnEdge(ksi, tEntity, local, *point) : LocateOnFace(ksi, tEntity, local, *point);
}
