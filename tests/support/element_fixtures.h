#pragma once

// Small fixtures of the element tests: tabulated material attributes and the eigenvalues of
// a dense symmetric matrix.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "control/materials.h"
#include "elements/vectors.h"

namespace element_fixtures {

inline Vec3d Times(const Mat3d& q, const Vec3d& v)
{
    return {q.a[0] * v.x + q.a[1] * v.y + q.a[2] * v.z, q.a[3] * v.x + q.a[4] * v.y + q.a[5] * v.z,
            q.a[6] * v.x + q.a[7] * v.y + q.a[8] * v.z};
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

// Eigenvalues of the symmetric row-major n x n matrix a by cyclic Jacobi rotations, ascending.
inline std::vector<double> Eigenvalues(std::vector<double> a, size_t n)
{
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0.0, all = 0.0;
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < n; ++j) {
                all += a[i * n + j] * a[i * n + j];
                if (i != j)
                    off += a[i * n + j] * a[i * n + j];
            }
        if (off <= 1e-32 * all)
            break;
        for (size_t p = 0; p + 1 < n; ++p)
            for (size_t q = p + 1; q < n; ++q) {
                const double apq = a[p * n + q];
                if (apq == 0.0)
                    continue;
                const double theta = (a[q * n + q] - a[p * n + p]) / (2.0 * apq);
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
                for (size_t k = 0; k < n; ++k) {
                    const double kp = a[k * n + p], kq = a[k * n + q];
                    a[k * n + p] = c * kp - s * kq;
                    a[k * n + q] = s * kp + c * kq;
                }
                for (size_t k = 0; k < n; ++k) {
                    const double pk = a[p * n + k], qk = a[q * n + k];
                    a[p * n + k] = c * pk - s * qk;
                    a[q * n + k] = s * pk + c * qk;
                }
            }
    }
    std::vector<double> d(n);
    for (size_t i = 0; i < n; ++i)
        d[i] = a[i * n + i];
    std::sort(d.begin(), d.end());
    return d;
}

} // namespace element_fixtures
