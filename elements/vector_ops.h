#pragma once

// Free functions over the 3- and 6-component values. A name is the verb and the operand
// types in argument order; Assign forms update their first argument, Out forms take the
// result last, Tmp forms return a buffer of the function and the calling thread that
// stays valid until the thread calls the same function again. The others write into the
// caller's result and return it.

#include <cstdint>

#include "elements/vectors.h"

inline Vec3d Widen(const Vec3f& v) { return Vec3d{v.x, v.y, v.z}; }
inline Vec6d Widen(const Vec6f& v) { return Vec6d{v.tx, v.ty, v.tz, v.rx, v.ry, v.rz}; }
inline Vec3f Narrowed(const Vec3d& v)
{
    return Vec3f{static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}
inline Vec3d Scaled(const Vec3d& v, double s) { return Vec3d{v.x * s, v.y * s, v.z * s}; }
inline Vec3d operator-(const Vec3d& a, const Vec3d& b) { return Vec3d{a.x - b.x, a.y - b.y, a.z - b.z}; }

Vec3d* ZeroVec3d(Vec3d* a);

Vec3d* AddVec3d(Vec3d* r, const Vec3d* a, const Vec3d* b);
Vec3d* AddAssignVec3d(Vec3d* a, const Vec3d* b);
Vec6d* AddAssignVec6d(Vec6d* a, const Vec6d* b);
Vec6d* SubAssignVec6d(Vec6d* a, const Vec6d* b);
Vec6f* SubAssignVec6fVec6d(Vec6f* a, const Vec6d* b);
Vec3d* SubVec3fTmp(const Vec3f* a, const Vec3f* b);
Vec6d* SubVec6fVec6dTmp(const Vec6f* a, const Vec6d* b);

Vec3d* ScaleAssignVec3d(Vec3d* a, double s);
Vec3d* DivideAssignVec3d(Vec3d* a, double s);
Vec3d* ScaleVec3dTmp(const Vec3d* a, double s);
Vec6d* DivideVec6d(Vec6d* r, const Vec6d* a, double s);
Vec6d* DivideAssignVec6d(Vec6d* a, double s);
// The scalar is rounded to float and the product formed in float.
Vec6f* ScaleVec6f(Vec6f* r, const Vec6f* a, double s);
Vec6d* ScaleVec6dTmp(const Vec6d* a, double s);

double DotVec3d(const Vec3d* a, const Vec3d* b);
double DotVec3dVec3f(const Vec3d* a, const Vec3f* b);
double DotVec6d(const Vec6d* a, const Vec6d* b);
// Translation dot product plus rotation dot product.
double DotVec6dHalves(const Vec6d* a, const Vec6d* b);
double DotVec6fHalves(const Vec6f* a, const Vec6f* b);
double NormVec3d(const Vec3d* a);
double SquaredNormVec3d(const Vec3d* a);
// |a - b| as NormVec3d measures it: the same either way round.
inline double Distance(const Vec3d& a, const Vec3d& b)
{
    const Vec3d d = a - b;
    return NormVec3d(&d);
}

Vec3d* CrossVec3d(Vec3d* r, const Vec3d* a, const Vec3d* b);
Vec3d* CrossVec3dOut(const Vec3d* a, const Vec3d* b, Vec3d* r);
Vec3d* CrossVec3dTmp(const Vec3d* a, const Vec3d* b);
Vec3d* CrossVec3dVec3fTmp(const Vec3d* a, const Vec3f* b);

// Null for a zero vector, which is left unchanged.
Vec3d* NormalizeVec3d(Vec3d* a);
// a / |a|; a copy of a when its length is 0.
Vec3d* UnitVec3d(Vec3d* r, const Vec3d* a);

// Both also convert the six values of a SymMat3f / SymMat3d.
Vec6d* CopyVec6fToVec6d(Vec6d* r, const Vec6f* a);
SymMat3d* CopyVec6fToVec6d(SymMat3d* r, const SymMat3f* a);
Vec6f* CopyVec6dToVec6f(Vec6f* r, const Vec6d* a);
SymMat3f* CopyVec6dToVec6f(SymMat3f* r, const SymMat3d* a);
// Keeps component i where bit i of the 6-bit dof mask is set.
Vec6d* MaskVec6d(Vec6d* r, const Vec6d* a, uint32_t mask);
bool IsZeroVec6f(const Vec6f* a);
