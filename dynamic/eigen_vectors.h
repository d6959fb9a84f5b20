#pragma once

// Whole-array operations of the eigen iterations on Vec3d and Vec6d fields, written once:
// a nodal value is a run of doubles. Dot products and norms are the program's parallel
// reductions, so their bits depend on the team size only.

#include <array>
#include <cmath>
#include <cstdint>

#include "dynamic/field_team.h"
#include "elements/nodal_arrays.h"
#include "elements/vectors.h"

template <class V>
constexpr int NodalComponents = sizeof(V) / sizeof(double);

template <class V>
double* ComponentsOf(V* v) { return reinterpret_cast<double*>(v); }
template <class V>
const double* ComponentsOf(const V* v) { return reinterpret_cast<const double*>(v); }

inline double FieldDot(const Vec3d* a, const Vec3d* b, int32_t n) { return DotArrayVec3d(a, b, n); }
inline double FieldDot(const Vec6d* a, const Vec6d* b, int32_t n) { return DotArrayVec6d(a, b, n); }
inline double FieldNorm(const Vec3d* a, int32_t n) { return NormArrayVec3d(a, n); }
inline double FieldNorm(const Vec6d* a, int32_t n) { return NormArrayVec6d(a, n); }

// The dot product of one nodal value, its components in order (a Vec6d by halves, as the
// program's array dot products take it).
inline double EntryDot(const Vec3d& a, const Vec3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline double EntryDot(const Vec6d& a, const Vec6d& b)
{
    return (a.tx * b.tx + a.ty * b.ty + a.tz * b.tz) + (a.rx * b.rx + a.ry * b.ry + a.rz * b.rz);
}

// Sums of EntryDot over entries lo .. hi - 1 of the pairs, in entry order.
template <class V, size_t K>
std::array<double, K> BlockDots(const std::array<const V*, 2 * K>& pairs, int64_t lo, int64_t hi)
{
    std::array<double, K> s{};
    for (int64_t i = lo; i < hi; ++i)
        for (size_t k = 0; k < K; ++k)
            s[k] += EntryDot(pairs[2 * k][i], pairs[2 * k + 1][i]);
    return s;
}

// x1.y1 and x2.y2 in one pass over the fields and one region.
template <class V>
std::array<double, 2> FieldDots(const V* x1, const V* y1, const V* x2, const V* y2, int32_t n)
{
    return FieldSums<2>(n, [&](int64_t lo, int64_t hi) { return BlockDots<V, 2>({x1, y1, x2, y2}, lo, hi); });
}

// y = a x + b y over the components of entries lo .. hi - 1.
template <class V>
void BlockCombine(V* y, double a, const V* x, double b, int64_t lo, int64_t hi)
{
    double* yc = ComponentsOf(y);
    const double* xc = ComponentsOf(x);
    for (int64_t i = lo * NodalComponents<V>; i < hi * NodalComponents<V>; ++i)
        yc[i] = a * xc[i] + b * yc[i];
}

// y = a x + b y over n nodal values; each component on its own, so threads change no bit.
template <class V>
void FieldCombine(V* y, double a, const V* x, double b, int32_t n)
{
    FieldTeam::Run(n, [&](FieldTeam::Member& me) { BlockCombine(y, a, x, b, me.lo, me.hi); });
}

// x = s x.
template <class V>
void FieldScale(V* x, double s, int32_t n)
{
    double* xc = ComponentsOf(x);
    const int64_t entries = static_cast<int64_t>(n) * NodalComponents<V>;
    for (int64_t i = 0; i < entries; ++i)
        xc[i] *= s;
}
