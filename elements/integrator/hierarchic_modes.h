#pragma once

// The edge, face and interior modes shared by the tetrahedron, the triangle and the edge,
// each with its gradient by the product rule from the gradients of the barycentric
// coordinates (2-D gradients leave z at 0).

#include "elements/integrator/shape_functions.h"
#include "elements/vectors.h"

// One mode at one point: its value and its gradient.
struct mode_value_t {
    double value;
    Vec3d gradient;
};

inline Vec3d Combine(double a, const Vec3d& u, double b, const Vec3d& v)
{
    return Vec3d{a * u.x + b * v.x, a * u.y + b * v.y, a * u.z + b * v.z};
}

// -sqrt 6 La Lb; edge_mode_mid at the midpoint, symmetric in its ends.
inline mode_value_t QuadraticEdgeMode(double la, const Vec3d& ga, double lb, const Vec3d& gb)
{
    return mode_value_t{-SQRT6 * la * lb, Combine(-SQRT6 * lb, ga, -SQRT6 * la, gb)};
}

// sqrt 10 L_g0 L_g1 (L_g1 - L_g0), written as (sqrt 10 / sqrt 6) (La - Lb) q with the
// difference negated when the element runs the edge against its global direction.
inline mode_value_t CubicEdgeMode(const mode_value_t& q, double la, const Vec3d& ga, double lb, const Vec3d& gb,
                            bool flagged)
{
    const double sign = flagged ? -1.0 : 1.0;
    const double d = sign * (la - lb);
    const Vec3d gd = Combine(sign, ga, -sign, gb);
    return mode_value_t{SQRT10_SQRT6 * d * q.value, Combine(SQRT10_SQRT6 * q.value, gd, SQRT10_SQRT6 * d, q.gradient)};
}

// -sqrt(7/8) La Lb (5 (La - Lb)^2 - 1), through q: La^2 + Lb^2 + (2/sqrt 6) q = (La - Lb)^2.
inline mode_value_t QuarticEdgeMode(const mode_value_t& q, double la, const Vec3d& ga, double lb, const Vec3d& gb)
{
    const double c = 0.38188130791298666722; // sqrt(7/48)
    const double two_inv_sqrt6 = 2.0 * INV_SQRT6;
    const double s = la * la + lb * lb + two_inv_sqrt6 * q.value;
    const Vec3d inner{la * ga.x + lb * gb.x + INV_SQRT6 * q.gradient.x,
                      la * ga.y + lb * gb.y + INV_SQRT6 * q.gradient.y,
                      la * ga.z + lb * gb.z + INV_SQRT6 * q.gradient.z};
    return mode_value_t{c * q.value * (5.0 * s - 1.0),
                  Combine(c * (5.0 * s - 1.0), q.gradient, 10.0 * c * q.value, inner)};
}

// La Lb Lc over the face's three vertices.
inline mode_value_t CubicFaceMode(double la, const Vec3d& ga, double lb, const Vec3d& gb, double lc,
                            const Vec3d& gc)
{
    const Vec3d g{lb * lc * ga.x + la * lc * gb.x + la * lb * gc.x,
                  lb * lc * ga.y + la * lc * gb.y + la * lb * gc.y,
                  lb * lc * ga.z + la * lc * gb.z + la * lb * gc.z};
    return mode_value_t{la * lb * lc, g};
}

// F (2 L_g2 - 1) and F (L_g1 - L_g0), g0..g2 the face's vertices in global order.
inline void QuarticFaceModes(const mode_value_t& f, double l0, const Vec3d& g0, double l1, const Vec3d& g1,
                             double l2, const Vec3d& g2, mode_value_t* first, mode_value_t* second)
{
    const double a = 2.0 * l2 - 1.0;
    *first = mode_value_t{f.value * a, Combine(a, f.gradient, 2.0 * f.value, g2)};
    const double b = l1 - l0;
    const Vec3d gb = Combine(1.0, g1, -1.0, g0);
    *second = mode_value_t{f.value * b, Combine(b, f.gradient, f.value, gb)};
}
