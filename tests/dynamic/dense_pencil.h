#pragma once

// Small pencils for the eigen iterations: K and the second operator (a mass or a geometric
// stiffness) as dense matrices over the components of a Vec3d or Vec6d field, a dense
// preconditioner and a deflation against the modes the test has found.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "control/globals.h"
#include "dynamic/eigen_operators.h"
#include "dynamic/eigen_state.h"
#include "dynamic/eigen_vectors.h"
#include "tests/support/dense_reference.h"

namespace dense_pencil {

using dense_reference::Dense;

inline Dense Identity(int32_t n)
{
    Dense d(n, n);
    for (int32_t i = 0; i < n; ++i)
        d(i, i) = 1.0;
    return d;
}

inline Dense Diagonal(const std::vector<double>& values)
{
    Dense d(static_cast<int32_t>(values.size()), static_cast<int32_t>(values.size()));
    for (size_t i = 0; i < values.size(); ++i)
        d(static_cast<int32_t>(i), static_cast<int32_t>(i)) = values[i];
    return d;
}

inline Dense Inverse(const Dense& a)
{
    Dense inv(a.rows, a.rows);
    for (int32_t j = 0; j < a.rows; ++j) {
        std::vector<double> e(static_cast<size_t>(a.rows), 0.0);
        e[j] = 1.0;
        const std::vector<double> col = dense_reference::Solve(a, e);
        for (int32_t i = 0; i < a.rows; ++i)
            inv(i, j) = col[i];
    }
    return inv;
}

inline Dense JacobiOf(const Dense& a)
{
    Dense d(a.rows, a.rows);
    for (int32_t i = 0; i < a.rows; ++i)
        d(i, i) = 1.0 / a(i, i);
    return d;
}

// A chain of `nodes` unit masses joined by unit springs and held at both ends, one chain
// per component c of the nodal value with its springs scaled by scales[c]: the scalar
// unknown (node i, component c) sits at i * components + c. Its eigenvalues are
// scales[c] * 4 sin^2(j pi / (2 (nodes + 1))), j = 1 .. nodes.
inline Dense SpringChain(int32_t nodes, const std::vector<double>& scales)
{
    const int32_t k = static_cast<int32_t>(scales.size());
    Dense K(nodes * k, nodes * k);
    for (int32_t i = 0; i < nodes; ++i)
        for (int32_t c = 0; c < k; ++c) {
            const int32_t r = i * k + c;
            K(r, r) = 2.0 * scales[c];
            if (i + 1 < nodes) {
                K(r, r + k) = -scales[c];
                K(r + k, r) = -scales[c];
            }
        }
    return K;
}

template <class V>
class DensePencil : public EigenOperators<V> {
public:
    // buckling: the found modes carry K times their shape (K-orthogonal deflation); else the
    // second operator's image (M-orthogonal deflation).
    DensePencil(Dense K, Dense S, Dense P, bool buckling)
        : _K(std::move(K)), _S(std::move(S)), _P(std::move(P)), _buckling(buckling)
    {
    }

    int32_t size() const override { return _K.rows / NodalComponents<V>; }
    void stiffness(V* y, const V* x, V*) override { Apply(_K, y, x); ++stiffness_products; }
    void second(V* y, const V* x, V*) override { Apply(_S, y, x); }
    double secondProduct(const V* a, const V* b) override
    {
        std::vector<V> t(static_cast<size_t>(size()));
        Apply(_S, t.data(), b);
        return Dot(a, t.data());
    }
    void precondition(V* z, const V* r) override { Apply(_P, z, r); }
    void deflate(V* x, V*) override { Subtract(x, _images, _modes); }
    void deflateResidual(V* r) override { Subtract(r, _modes, _images); }
    void beginMode() override { ++modes_begun; }
    void endMode() override { ++modes_ended; }

    void addFound(const V* x)
    {
        _modes.emplace_back(x, x + size());
        _images.emplace_back(static_cast<size_t>(size()));
        Apply(_buckling ? _K : _S, _images.back().data(), x);
    }
    double Dot(const V* a, const V* b) const
    {
        const double* ac = ComponentsOf(a);
        const double* bc = ComponentsOf(b);
        double s = 0.0;
        for (int32_t i = 0; i < _K.rows; ++i)
            s += ac[i] * bc[i];
        return s;
    }
    double form(const Dense& A, const V* a, const V* b) const
    {
        std::vector<V> t(static_cast<size_t>(size()));
        Apply(A, t.data(), b);
        return Dot(a, t.data());
    }
    const Dense& K() const { return _K; }
    const Dense& S() const { return _S; }

    int32_t stiffness_products = 0;
    int32_t modes_begun = 0;
    int32_t modes_ended = 0;

private:
    static void Apply(const Dense& A, V* y, const V* x)
    {
        double* yc = ComponentsOf(y);
        const double* xc = ComponentsOf(x);
        for (int32_t i = 0; i < A.rows; ++i) {
            double s = 0.0;
            for (int32_t j = 0; j < A.cols; ++j)
                s += A(i, j) * xc[j];
            yc[i] = s;
        }
    }

    // v -= (v . dots[j]) steps[j] for every found mode j.
    void Subtract(V* v, const std::vector<std::vector<V>>& dots, const std::vector<std::vector<V>>& steps) const
    {
        for (size_t j = 0; j < _modes.size(); ++j) {
            const double s = Dot(v, dots[j].data());
            double* vc = ComponentsOf(v);
            const double* m = ComponentsOf(steps[j].data());
            for (int32_t i = 0; i < _K.rows; ++i)
                vc[i] -= s * m[i];
        }
    }

    Dense _K, _S, _P;
    bool _buckling;
    std::vector<std::vector<V>> _modes, _images;
};

// The settings the iterations read, as a serial run of the given kind leaves them.
inline void ResetEigenSettings(int32_t kind)
{
    restartIteration = 0;
    info = 0;
    omp = 1;
    omp_auto = 0;
    solution_type = kind;
}

// The value a mode iteration returned and what it printed.
struct ModeRun {
    double lambda;
    std::string out;
};

// A start vector of n nodal values with every component in (0, 1].
template <class V>
std::vector<V> StartVector(int32_t n)
{
    std::vector<V> x(static_cast<size_t>(n));
    double* c = ComponentsOf(x.data());
    for (int64_t i = 0; i < static_cast<int64_t>(n) * NodalComponents<V>; ++i)
        c[i] = 0.5 + 0.45 * std::sin(1.7 * i + 0.3);
    return x;
}

} // namespace dense_pencil
