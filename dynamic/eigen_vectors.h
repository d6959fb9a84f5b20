#pragma once

// Whole-array operations of the eigen iterations on Vec3d and Vec6d fields, written once:
// a nodal value is a run of doubles. Dot products and norms are the program's parallel
// reductions, so their bits depend on the team size only.

#include <cmath>
#include <cstdint>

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

// y = a x + b y over n nodal values, serially.
template <class V>
void FieldCombine(V* y, double a, const V* x, double b, int32_t n)
{
    double* yc = ComponentsOf(y);
    const double* xc = ComponentsOf(x);
    const int64_t m = static_cast<int64_t>(n) * NodalComponents<V>;
    for (int64_t i = 0; i < m; ++i)
        yc[i] = a * xc[i] + b * yc[i];
}

// x = s x.
template <class V>
void FieldScale(V* x, double s, int32_t n)
{
    double* xc = ComponentsOf(x);
    const int64_t m = static_cast<int64_t>(n) * NodalComponents<V>;
    for (int64_t i = 0; i < m; ++i)
        xc[i] *= s;
}

// Sum of the squares of the components, serially.
template <class V>
double FieldSquaredSum(const V* x, int32_t n)
{
    const double* xc = ComponentsOf(x);
    const int64_t m = static_cast<int64_t>(n) * NodalComponents<V>;
    double s = 0.0;
    for (int64_t i = 0; i < m; ++i)
        s += xc[i] * xc[i];
    return s;
}
