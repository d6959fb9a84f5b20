/*
 * Applies a concentrated mass to vectors of nodal values, with one set of templates for three- and
 * six-component dof nodes. When the moments have an inverse, the nodal values are reduced to one
 * motion of the mass point, multiplied by the mass and spread back to the nodes; otherwise each
 * attached entity carries its weighted share of the mass directly. The Translation and
 * AddToTranslation overloads hide the node type, so rotations are neither read nor changed. The
 * public methods only forward to the templates.
 */
#include <cmath>

#include "control/base/fatal_error.h"
#include "control/model/concentrated_mass.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"

namespace {

Vec3d Translation(const Vec3d& v) { return v; }
Vec3d Translation(const Vec6d& v) { return Vec3d{v.tx, v.ty, v.tz}; }

void AddToTranslation(Vec3d& y, const Vec3d& a)
{
    y.x += a.x;
    y.y += a.y;
    y.z += a.z;
}

void AddToTranslation(Vec6d& y, const Vec3d& a)
{
    y.tx += a.x;
    y.ty += a.y;
    y.tz += a.z;
}

double Dot(const Vec3d& a, const Vec3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3d Times(double s, const Vec3d& a) { return Vec3d{s * a.x, s * a.y, s * a.z}; }

Vec3d Mul(const Mat3d& m, const Vec3d& v)
{
    const double* a = m.a;
    return Vec3d{a[0] * v.x + a[1] * v.y + a[2] * v.z, a[3] * v.x + a[4] * v.y + a[5] * v.z,
                 a[6] * v.x + a[7] * v.y + a[8] * v.z};
}

Vec3d MulTransposed(const Mat3d& m, const Vec3d& v)
{
    const double* a = m.a;
    return Vec3d{a[0] * v.x + a[3] * v.y + a[6] * v.z, a[1] * v.x + a[4] * v.y + a[7] * v.z,
                 a[2] * v.x + a[5] * v.y + a[8] * v.z};
}

// f(dof node, weight, radius vector d) for every attached entity with a dof node.
template <class F>
void ForEachAttached(const ConcentratedMass& c, F f)
{
    if (!node_xyz && !c.attached.empty())
        InternalError("The model points are not in memory for the concentrated mass");
    for (const auto& [entity, w] : c.attached) {
        const int32_t k = EntityToDofNode(entity, false);
        // An entity without a dof node is left out, and the other weights are not rescaled to make
        // up for it.
        if (k < 0)
            continue;
        const Vec3d p = PointOf(entity);
        f(k, static_cast<double>(w), p - c.point);
    }
}

// Sums w (d . x) d over the attached entities and multiplies by the inverse moments. If all of
// them have dof nodes and move by the same t, the sum is the moments times t, so the inverse gives
// back t. Needs hasInverse(); otherwise the result is NaN.
template <class V>
Vec3d PointMotionOf(const ConcentratedMass& c, const V* x)
{
    Vec3d acc{0.0, 0.0, 0.0};
    ForEachAttached(c, [&](int32_t k, double w, const Vec3d& d) {
        AddToTranslation(acc, Times(Dot(d, Translation(x[k])) * w, d));
    });
    return Mul(c.inverse, acc);
}

// The transpose of PointMotionOf: the load on the nodes does the same work on x as v does on the
// point motion of x. Change the two together, or the product stops being symmetric and no longer
// agrees with InnerProductOf.
template <class V>
void AddPointLoadOf(const ConcentratedMass& c, V* y, const Vec3d& v)
{
    const Vec3d q = MulTransposed(c.inverse, v);
    ForEachAttached(c, [&](int32_t k, double w, const Vec3d& d) { AddToTranslation(y[k], Times(Dot(d, q) * w, d)); });
}

template <class V>
double InnerProductOf(const ConcentratedMass& c, const V* x, const V* y)
{
    // Attached to nothing, a mass has no motion (its moments have no inverse but NaN).
    if (c.attached.empty())
        return 0.0;
    if (c.hasInverse()) {
        const Vec3d r = Times(c.mass, PointMotionOf(c, x));
        return Dot(r, PointMotionOf(c, y));
    }
    // Without an inverse the mass acts as separate lumps: a mass of 6 with weights 0.5, 0.25 and
    // 0.25 puts 3, 1.5 and 1.5 on its entities.
    double sum = 0.0;
    ForEachAttached(c, [&](int32_t k, double w, const Vec3d&) {
        sum += Dot(Times(w * c.mass, Translation(x[k])), Translation(y[k]));
    });
    return sum;
}

// Adds to y without clearing it, so several masses can be applied to the same vector in turn.
template <class V>
void AddProductOf(const ConcentratedMass& c, V* y, const V* x)
{
    if (c.attached.empty())
        return;
    if (c.hasInverse()) {
        AddPointLoadOf(c, y, Times(c.mass, PointMotionOf(c, x)));
        return;
    }
    ForEachAttached(c, [&](int32_t k, double w, const Vec3d&) {
        AddToTranslation(y[k], Times(w * c.mass, Translation(x[k])));
    });
}

} // namespace

// One diagonal term is enough, because both cases without a usable inverse, a surface mass and
// singular moments, have NaN there.
bool ConcentratedMass::hasInverse() const { return !std::isnan(inverse.a[0]); }

Vec3d ConcentratedMass::pointMotion(const Vec3d* x) const { return PointMotionOf(*this, x); }
void ConcentratedMass::addPointLoad(Vec3d* y, const Vec3d& v) const { AddPointLoadOf(*this, y, v); }
double ConcentratedMass::innerProduct(const Vec3d* x, const Vec3d* y) const { return InnerProductOf(*this, x, y); }
void ConcentratedMass::addProduct(Vec3d* y, const Vec3d* x) const { AddProductOf(*this, y, x); }
Vec3d ConcentratedMass::pointMotion6(const Vec6d* x) const { return PointMotionOf(*this, x); }
void ConcentratedMass::addPointLoad6(Vec6d* y, const Vec3d& v) const { AddPointLoadOf(*this, y, v); }
double ConcentratedMass::innerProduct6(const Vec6d* x, const Vec6d* y) const { return InnerProductOf(*this, x, y); }
void ConcentratedMass::addProduct6(Vec6d* y, const Vec6d* x) const { AddProductOf(*this, y, x); }
