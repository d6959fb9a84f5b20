#pragma once

// Dense kernels over NDOF-component nodal values and NDOF x NDOF row-major blocks, seen as
// plain double (or float) arrays; the library's bodies are written once with NDOF as a
// parameter. Products are accumulated in double.

#include <cstdint>

#include "elements/nodal_arrays.h"
#include "elements/vectors.h"

// The components of a nodal value as an array.
inline double* Components(Vec3d* v) { return reinterpret_cast<double*>(v); }
inline const double* Components(const Vec3d* v) { return reinterpret_cast<const double*>(v); }
inline double* Components(Vec6d* v) { return reinterpret_cast<double*>(v); }
inline const double* Components(const Vec6d* v) { return reinterpret_cast<const double*>(v); }
inline float* Components(Vec3f* v) { return reinterpret_cast<float*>(v); }
inline const float* Components(const Vec3f* v) { return reinterpret_cast<const float*>(v); }
inline float* Components(Vec6f* v) { return reinterpret_cast<float*>(v); }
inline const float* Components(const Vec6f* v) { return reinterpret_cast<const float*>(v); }

// y += B x
template <int N, class X>
inline void AddBlockProduct(double* y, const double* b, const X* x)
{
    for (int i = 0; i < N; ++i) {
        double s = 0.0;
        for (int k = 0; k < N; ++k)
            s += b[N * i + k] * static_cast<double>(x[k]);
        y[i] += s;
    }
}

// y = B^T x
template <int N, class X>
inline void TransposedBlockProduct(double* y, const double* b, const X* x)
{
    for (int i = 0; i < N; ++i) {
        double s = 0.0;
        for (int k = 0; k < N; ++k)
            s += b[N * k + i] * static_cast<double>(x[k]);
        y[i] = s;
    }
}

// r += a b
template <int N>
inline void AddBlockBlockProduct(double* r, const double* a, const double* b)
{
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) {
            double s = 0.0;
            for (int k = 0; k < N; ++k)
                s += a[N * i + k] * b[N * k + j];
            r[N * i + j] += s;
        }
}

// The nodal-array reductions of elements/nodal_arrays.h by value type.
inline double NodalNorm(const Vec3d* a, int64_t n) { return NormArrayVec3d(a, n); }
inline double NodalNorm(const Vec6d* a, int64_t n) { return NormArrayVec6d(a, n); }
inline double NodalNorm(const Vec3f* a, int64_t n) { return NormArrayVec3f(a, n); }
inline double NodalNorm(const Vec6f* a, int64_t n) { return NormArrayVec6f(a, n); }
inline double NodalDot(const Vec3d* a, const Vec3d* b, int64_t n) { return DotArrayVec3d(a, b, n); }
inline double NodalDot(const Vec6d* a, const Vec6d* b, int64_t n) { return DotArrayVec6d(a, b, n); }
