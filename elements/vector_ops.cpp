/*
 * Computes sums, scalings, products and conversions of the 3- and 6-component values, in double
 * except where the result is a float accumulator or ScaleVec6f's product. Where a whole aggregate
 * is written, its components are computed before the store, so the result may share storage with
 * an operand of the same type. The returned pointer is the result itself, which lets calls be
 * nested. Norms and normalisation build on DotVec3d, and the cross product variants end in
 * CrossVec3d. The Tmp buffers are thread_local, so threads do not disturb each other.
 */
#include "elements/vector_ops.h"

#include <cmath>

Vec3d* ZeroVec3d(Vec3d* a)
{
    *a = Vec3d{0.0, 0.0, 0.0};
    return a;
}

Vec3d* AddVec3d(Vec3d* r, const Vec3d* a, const Vec3d* b)
{
    *r = Vec3d{a->x + b->x, a->y + b->y, a->z + b->z};
    return r;
}

Vec3d* AddAssignVec3d(Vec3d* a, const Vec3d* b)
{
    a->x += b->x;
    a->y += b->y;
    a->z += b->z;
    return a;
}

Vec6d* AddAssignVec6d(Vec6d* a, const Vec6d* b)
{
    a->tx += b->tx;
    a->ty += b->ty;
    a->tz += b->tz;
    a->rx += b->rx;
    a->ry += b->ry;
    a->rz += b->rz;
    return a;
}

Vec6d* SubAssignVec6d(Vec6d* a, const Vec6d* b)
{
    a->tx -= b->tx;
    a->ty -= b->ty;
    a->tz -= b->tz;
    a->rx -= b->rx;
    a->ry -= b->ry;
    a->rz -= b->rz;
    return a;
}

Vec6f* SubAssignVec6fVec6d(Vec6f* a, const Vec6d* b)
{
    // b is rounded and the subtraction done in float, so a small b can vanish: 1.0f minus 1e-9
    // stays 1.0f.
    a->tx -= static_cast<float>(b->tx);
    a->ty -= static_cast<float>(b->ty);
    a->tz -= static_cast<float>(b->tz);
    a->rx -= static_cast<float>(b->rx);
    a->ry -= static_cast<float>(b->ry);
    a->rz -= static_cast<float>(b->rz);
    return a;
}

Vec3d* SubVec3fTmp(const Vec3f* a, const Vec3f* b)
{
    thread_local Vec3d r;
    // One operand of each difference is widened first; two float operands could be subtracted in
    // float and lose digits.
    r = Vec3d{static_cast<double>(a->x) - b->x, static_cast<double>(a->y) - b->y,
              static_cast<double>(a->z) - b->z};
    return &r;
}

Vec6d* SubVec6fVec6dTmp(const Vec6f* a, const Vec6d* b)
{
    thread_local Vec6d r;
    // The double operand promotes each float of a, so these differences need no cast.
    r = Vec6d{a->tx - b->tx, a->ty - b->ty, a->tz - b->tz,
              a->rx - b->rx, a->ry - b->ry, a->rz - b->rz};
    return &r;
}

Vec3d* ScaleAssignVec3d(Vec3d* a, double s)
{
    a->x *= s;
    a->y *= s;
    a->z *= s;
    return a;
}

Vec3d* DivideAssignVec3d(Vec3d* a, double s)
{
    // There is no test for s == 0, which would give infinities or NaNs; NormalizeVec3d and
    // UnitVec3d check the length before calling.
    a->x /= s;
    a->y /= s;
    a->z /= s;
    return a;
}

Vec3d* ScaleVec3dTmp(const Vec3d* a, double s)
{
    // Two calls in one expression return the same address, so the second product replaces the
    // first; copy one out to use both.
    thread_local Vec3d r;
    r = Vec3d{a->x * s, a->y * s, a->z * s};
    return &r;
}

Vec6d* DivideVec6d(Vec6d* r, const Vec6d* a, double s)
{
    *r = Vec6d{a->tx / s, a->ty / s, a->tz / s, a->rx / s, a->ry / s, a->rz / s};
    return r;
}

// Passing a as both source and result works because DivideVec6d computes all six quotients before
// it stores them.
Vec6d* DivideAssignVec6d(Vec6d* a, double s) { return DivideVec6d(a, a, s); }

Vec6f* ScaleVec6f(Vec6f* r, const Vec6f* a, double s)
{
    const float f = static_cast<float>(s);
    *r = Vec6f{a->tx * f, a->ty * f, a->tz * f, a->rx * f, a->ry * f, a->rz * f};
    return r;
}

Vec6d* ScaleVec6dTmp(const Vec6d* a, double s)
{
    thread_local Vec6d r;
    r = Vec6d{a->tx * s, a->ty * s, a->tz * s, a->rx * s, a->ry * s, a->rz * s};
    return &r;
}

double DotVec3d(const Vec3d* a, const Vec3d* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }

double DotVec3dVec3f(const Vec3d* a, const Vec3f* b)
{
    return a->x * b->x + a->y * b->y + a->z * b->z;
}

double DotVec6d(const Vec6d* a, const Vec6d* b)
{
    return a->tx * b->tx + a->ty * b->ty + a->tz * b->tz + a->rx * b->rx + a->ry * b->ry +
           a->rz * b->rz;
}

double DotVec6dHalves(const Vec6d* a, const Vec6d* b)
{
    // The halves are summed separately and then added. Floating-point addition is not associative,
    // so the last bits can differ from DotVec6d, which adds from left to right; swapping the two
    // functions can change results.
    const double translation = a->tx * b->tx + a->ty * b->ty + a->tz * b->tz;
    const double rotation = a->rx * b->rx + a->ry * b->ry + a->rz * b->rz;
    return translation + rotation;
}

double DotVec6fHalves(const Vec6f* a, const Vec6f* b)
{
    // The casts make the products double. A product of two floats has at most 48 significant bits
    // and so is exact in double; rounding enters only with the additions.
    const double translation = static_cast<double>(a->tx) * b->tx +
                               static_cast<double>(a->ty) * b->ty +
                               static_cast<double>(a->tz) * b->tz;
    const double rotation = static_cast<double>(a->rx) * b->rx +
                            static_cast<double>(a->ry) * b->ry +
                            static_cast<double>(a->rz) * b->rz;
    return translation + rotation;
}

double NormVec3d(const Vec3d* a) { return std::sqrt(DotVec3d(a, a)); }

// Saves the square root where only sizes are compared: (3, 4, 0) gives 25 here and 5 from
// NormVec3d.
double SquaredNormVec3d(const Vec3d* a) { return DotVec3d(a, a); }

Vec3d* CrossVec3d(Vec3d* r, const Vec3d* a, const Vec3d* b)
{
    *r = Vec3d{a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x};
    return r;
}

Vec3d* CrossVec3dOut(const Vec3d* a, const Vec3d* b, Vec3d* r) { return CrossVec3d(r, a, b); }

Vec3d* CrossVec3dTmp(const Vec3d* a, const Vec3d* b)
{
    thread_local Vec3d r;
    return CrossVec3d(&r, a, b);
}

Vec3d* CrossVec3dVec3fTmp(const Vec3d* a, const Vec3f* b)
{
    thread_local Vec3d r;
    // CrossVec3d takes doubles, so b is widened, without loss, into a local copy.
    const Vec3d bd{b->x, b->y, b->z};
    return CrossVec3d(&r, a, &bd);
}

Vec3d* NormalizeVec3d(Vec3d* a)
{
    const double length = NormVec3d(a);
    // Only a length of exactly 0 is refused; a NaN length compares unequal and makes the
    // components NaN. Callers must test for null before nesting this call.
    if (length == 0.0)
        return nullptr;
    return DivideAssignVec3d(a, length);
}

Vec3d* UnitVec3d(Vec3d* r, const Vec3d* a)
{
    *r = *a;
    // The length is read from a after the copy, which still holds when r and a are the same
    // vector, as nothing has been divided yet.
    const double length = NormVec3d(a);
    if (length != 0.0)
        DivideAssignVec3d(r, length);
    return r;
}

Vec6d* CopyVec6fToVec6d(Vec6d* r, const Vec6f* a)
{
    r->assign(a);
    return r;
}

SymMat3d* CopyVec6fToVec6d(SymMat3d* r, const SymMat3f* a)
{
    *r = SymMat3d{a->xx, a->yy, a->zz, a->xy, a->xz, a->yz};
    return r;
}

Vec6f* CopyVec6dToVec6f(Vec6f* r, const Vec6d* a)
{
    r->assignVec6d(a);
    return r;
}

SymMat3f* CopyVec6dToVec6f(SymMat3f* r, const SymMat3d* a)
{
    r->assign(a);
    return r;
}

Vec6d* MaskVec6d(Vec6d* r, const Vec6d* a, uint32_t mask)
{
    // Mask 5 (binary 000101) keeps tx and tz and sets the other four to 0. Bits above 5 are
    // ignored, and a mask of 0 gives the zero vector.
    auto keep = [mask](int bit, double v) { return (mask >> bit) & 1u ? v : 0.0; };
    *r = Vec6d{keep(0, a->tx), keep(1, a->ty), keep(2, a->tz),
               keep(3, a->rx), keep(4, a->ry), keep(5, a->rz)};
    return r;
}

bool IsZeroVec6f(const Vec6f* a)
{
    // The comparison is exact: -0.0 counts as zero, while a NaN or the smallest nonzero value does
    // not.
    return a->tx == 0.0f && a->ty == 0.0f && a->tz == 0.0f && a->rx == 0.0f && a->ry == 0.0f &&
           a->rz == 0.0f;
}
