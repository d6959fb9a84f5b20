#pragma once

// Small fixtures of the element tests: tabulated material attributes and the eigenvalues of
// a dense symmetric matrix.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "control/model/materials.h"
#include "elements/dense_solve.h"
#include "elements/vectors.h"

namespace element_fixtures {

inline Vec3d Times(const Mat3d& q, const Vec3d& v)
{
    return {q.a[0] * v.x + q.a[1] * v.y + q.a[2] * v.z, q.a[3] * v.x + q.a[4] * v.y + q.a[5] * v.z,
            q.a[6] * v.x + q.a[7] * v.y + q.a[8] * v.z};
}

// q^T v: a turned vector turned back.
inline Vec3d TimesTransposed(const Mat3d& q, const Vec3d& v)
{
    return {q.a[0] * v.x + q.a[3] * v.y + q.a[6] * v.z, q.a[1] * v.x + q.a[4] * v.y + q.a[7] * v.z,
            q.a[2] * v.x + q.a[5] * v.y + q.a[8] * v.z};
}

// A rotation about the axis (1, 2, 3) by 0.7 rad.
inline Mat3d Turn()
{
    const double n = std::sqrt(14.0), x = 1.0 / n, y = 2.0 / n, z = 3.0 / n;
    const double c = std::cos(0.7), s = std::sin(0.7), v = 1.0 - c;
    return Mat3d{{c + x * x * v, x * y * v - z * s, x * z * v + y * s, y * x * v + z * s, c + y * y * v,
                  y * z * v - x * s, z * x * v - y * s, z * y * v + x * s, c + z * z * v}};
}

inline void SetTable(AttrEntry& a, uint8_t mode, std::vector<std::pair<double, double>> table)
{
    a.mode = mode;
    a.table = std::move(table);
}

// Eigenvalues of the symmetric row-major n x n matrix a, ascending.
inline std::vector<double> Eigenvalues(std::vector<double> a, size_t n)
{
    std::vector<double> vectors(n * n);
    JacobiEigenSymmetric(a.data(), static_cast<int32_t>(n), vectors.data());
    std::vector<double> d(n);
    for (size_t i = 0; i < n; ++i)
        d[i] = a[i * n + i];
    std::sort(d.begin(), d.end());
    return d;
}

} // namespace element_fixtures
