#pragma once

// Constants and small vector helpers that tests across the folders share.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "control/model/model.h"
#include "elements/vectors.h"

constexpr double PI = 3.14159265358979323846;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// The steel-like elastic constants most solver tests use.
constexpr double YOUNG = 2.0e11;
constexpr double POISSON = 0.3;

// SteelMaterial of the test model writer.
constexpr double STEEL_YOUNG = 2.1e11, STEEL_POISSON = 0.3, STEEL_DENSITY = 7850.0;

// The quadratic edge mode at the middle of its edge.
inline const double EDGE_MODE_MID = -std::sqrt(6.0) / 4.0;

// The mean and the largest magnitude of a set of (relative) errors.
struct ErrorSpread {
    double sum = 0.0, worst = 0.0;
    int count = 0;
    void add(double e)
    {
        sum += std::fabs(e);
        worst = std::max(worst, std::fabs(e));
        ++count;
    }
    double mean() const { return count > 0 ? sum / count : 0.0; }
};

inline Vec3d Cross(const Vec3d& a, const Vec3d& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline Vec3d Unit(const Vec3d& a)
{
    const double l = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    return {a.x / l, a.y / l, a.z / l};
}

// The rotation by angle (radians) about the axis, right-handed, as a row-major matrix.
inline Mat3d RotationAbout(const Vec3d& axis, double angle)
{
    const Vec3d n = Unit(axis);
    const double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
    return Mat3d{{t * n.x * n.x + c, t * n.x * n.y - s * n.z, t * n.x * n.z + s * n.y,
                  t * n.x * n.y + s * n.z, t * n.y * n.y + c, t * n.y * n.z - s * n.x,
                  t * n.x * n.z - s * n.y, t * n.y * n.z + s * n.x, t * n.z * n.z + c}};
}

inline Vec3d Apply(const Mat3d& m, const Vec3d& v)
{
    return {m.a[0] * v.x + m.a[1] * v.y + m.a[2] * v.z, m.a[3] * v.x + m.a[4] * v.y + m.a[5] * v.z,
            m.a[6] * v.x + m.a[7] * v.y + m.a[8] * v.z};
}

// The full 3x3 matrix of a packed symmetric one.
inline Mat3d Full(const SymMat3d& s) { return Mat3d{{s.xx, s.xy, s.xz, s.xy, s.yy, s.yz, s.xz, s.yz, s.zz}}; }

// The tensor s turned by q: q s q^T.
inline Mat3d TurnedTensor(const Mat3d& q, const Mat3d& s)
{
    Mat3d r{};
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    r.a[3 * a + b] += q.a[3 * a + i] * s.a[3 * i + j] * q.a[3 * b + j];
    return r;
}

// The coordinates of a node of the model in memory.
inline Vec3d NodePoint(int32_t node) { return {node_xyz[node].x, node_xyz[node].y, node_xyz[node].z}; }

// Uniform in [-1, 1) from the test file's own generator, so each file's values are reproducible.
inline double RandomUniform(std::mt19937& rng) { return std::uniform_real_distribution<double>(-1.0, 1.0)(rng); }

inline Mat3d RandomMat3d(std::mt19937& rng)
{
    Mat3d m;
    for (double& v : m.a)
        v = RandomUniform(rng);
    return m;
}

// The slot of block (i, j), i <= j, of an element matrix over n functions stored as its
// upper triangle by rows.
inline int32_t BlockIndex(int32_t i, int32_t j, int32_t n) { return i * (n - 1) - i * (i - 1) / 2 + j; }

// A zeroed array from calloc, as the code under test frees its arrays (never empty).
template <typename T>
T* Zeroed(int32_t count)
{
    return static_cast<T*>(std::calloc(static_cast<size_t>(count > 0 ? count : 1), sizeof(T)));
}

// How often `what` occurs in `text` (a console line in a run's output, say).
inline size_t CountOccurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}
