#pragma once

// The dense references of the tests: small row-major matrices, a dense solve, a Cholesky
// test of definiteness, an SPD test matrix over dof nodes, the block graph of a dense
// matrix and k11 of the model in memory as a dense matrix.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "control/globals.h"
#include "elements/vectors.h"
#include "sparse/block_graphs.h"
#include "sparse/globals.h"

namespace dense_reference {

// Row-major dense matrix.
struct Dense {
    int32_t rows = 0, cols = 0;
    std::vector<double> v;

    Dense(int32_t r, int32_t c) : rows(r), cols(c), v(static_cast<size_t>(r) * c, 0.0) {}
    double& operator()(int32_t i, int32_t j) { return v[static_cast<size_t>(i) * cols + j]; }
    double operator()(int32_t i, int32_t j) const { return v[static_cast<size_t>(i) * cols + j]; }

    double largest() const
    {
        double m = 0.0;
        for (double x : v)
            m = std::max(m, std::fabs(x));
        return m;
    }

    Dense transposed() const
    {
        Dense t(cols, rows);
        for (int32_t i = 0; i < rows; ++i)
            for (int32_t j = 0; j < cols; ++j)
                t(j, i) = (*this)(i, j);
        return t;
    }
    std::vector<double> operator*(const std::vector<double>& x) const
    {
        std::vector<double> y(static_cast<size_t>(rows), 0.0);
        for (int32_t i = 0; i < rows; ++i)
            for (int32_t j = 0; j < cols; ++j)
                y[i] += (*this)(i, j) * x[j];
        return y;
    }
    Dense operator*(const Dense& b) const
    {
        Dense r(rows, b.cols);
        for (int32_t i = 0; i < rows; ++i)
            for (int32_t k = 0; k < cols; ++k)
                for (int32_t j = 0; j < b.cols; ++j)
                    r(i, j) += (*this)(i, k) * b(k, j);
        return r;
    }
};

// Solves a x = b by Gaussian elimination with partial pivoting; smallest_pivot, when
// given, receives the smallest pivot magnitude (how near to singular a is).
inline std::vector<double> Solve(Dense a, std::vector<double> b, double* smallest_pivot = nullptr)
{
    const int32_t n = a.rows;
    double smallest = std::numeric_limits<double>::infinity();
    for (int32_t k = 0; k < n; ++k) {
        int32_t pivot = k;
        for (int32_t i = k + 1; i < n; ++i)
            if (std::fabs(a(i, k)) > std::fabs(a(pivot, k)))
                pivot = i;
        for (int32_t j = 0; j < n; ++j)
            std::swap(a(k, j), a(pivot, j));
        std::swap(b[k], b[pivot]);
        smallest = std::min(smallest, std::fabs(a(k, k)));
        for (int32_t i = k + 1; i < n; ++i) {
            const double f = a(i, k) / a(k, k);
            for (int32_t j = k; j < n; ++j)
                a(i, j) -= f * a(k, j);
            b[i] -= f * b[k];
        }
    }
    std::vector<double> x(static_cast<size_t>(n));
    for (int32_t i = n - 1; i >= 0; --i) {
        double s = b[i];
        for (int32_t j = i + 1; j < n; ++j)
            s -= a(i, j) * x[j];
        x[i] = s / a(i, i);
    }
    if (smallest_pivot)
        *smallest_pivot = smallest;
    return x;
}

// A symmetric positive definite matrix over n dof nodes of ndof components that couples
// every pair of consecutive nodes and the first node with the last.
inline Dense SpdMatrix(int32_t n, int ndof)
{
    const int32_t size = n * ndof;
    Dense a(size, size);
    auto couple = [&](int32_t p, int32_t q, double k) {
        for (int l = 0; l < ndof; ++l)
            for (int m = 0; m < ndof; ++m) {
                const double s = (l == m ? 1.0 : 0.2) * k;
                a(p * ndof + l, p * ndof + m) += s;
                a(q * ndof + l, q * ndof + m) += s;
                a(p * ndof + l, q * ndof + m) -= s;
                a(q * ndof + l, p * ndof + m) -= s;
            }
    };
    for (int32_t i = 0; i + 1 < n; ++i)
        couple(i, i + 1, 2.0 + 0.5 * i);
    if (n > 2)
        couple(0, n - 1, 0.7);
    for (int32_t r = 0; r < size; ++r)
        a(r, r) += 0.5 + 0.05 * r;
    return a;
}

// Fills g with the dense matrix a over ndof-component blocks: the upper triangle of the
// coupled blocks when half, both triangles otherwise.
inline void GraphFromDense(graph_d_t& g, const Dense& a, int ndof, bool half)
{
    g.freeArrays();
    g.n = a.rows / ndof;
    g.half = half ? 1 : 0;
    auto coupled = [&](int32_t i, int32_t j) {
        for (int l = 0; l < ndof; ++l)
            for (int m = 0; m < ndof; ++m)
                if (a(i * ndof + l, j * ndof + m) != 0.0)
                    return true;
        return false;
    };
    std::vector<int32_t> xadj(1, 0), adjncy;
    for (int32_t i = 0; i < g.n; ++i) {
        for (int32_t j = half ? i + 1 : 0; j < g.n; ++j)
            if (j != i && coupled(i, j))
                adjncy.push_back(j);
        xadj.push_back(static_cast<int32_t>(adjncy.size()));
    }
    g.n_adj = static_cast<int32_t>(adjncy.size());
    const bool saved = six_dof_model;
    six_dof_model = ndof == 6;
    AllocGraph(&g);
    six_dof_model = saved;
    std::copy(xadj.begin(), xadj.end(), g.xadj);
    std::copy(adjncy.begin(), adjncy.end(), g.adjncy);
    for (int32_t i = 0; i < g.n; ++i) {
        for (int32_t k = g.xadj[i]; k < g.xadj[i + 1]; ++k) {
            double* block = ndof == 3 ? g.offdiag[k].a : g.offdiag6[k].a;
            for (int l = 0; l < ndof; ++l)
                for (int m = 0; m < ndof; ++m)
                    block[ndof * l + m] = a(i * ndof + l, g.adjncy[k] * ndof + m);
        }
        if (ndof == 3) {
            auto at = [&](int l, int m) { return a(i * 3 + l, i * 3 + m); };
            g.diag[i] = SymMat3d{at(0, 0), at(1, 1), at(2, 2), at(0, 1), at(0, 2), at(1, 2)};
        } else {
            for (int l = 0; l < 6; ++l)
                for (int m = l; m < 6; ++m)
                    g.diag6[i].a[SYM6_INDEX[l][m]] = a(i * 6 + l, i * 6 + m);
        }
    }
}

// Three translations and three rotations about the axes through the origin of the vertex
// nodes (3 unknowns each, in node order) in vectors of size unknowns, zero elsewhere.
inline std::vector<std::vector<double>> RigidMotions(const Vec3f* points, int32_t n_points, size_t unknowns)
{
    std::vector<std::vector<double>> modes(6, std::vector<double>(unknowns, 0.0));
    for (int32_t i = 0; i < n_points; ++i) {
        const double x[3] = {points[i].x, points[i].y, points[i].z};
        for (int a = 0; a < 3; ++a) {
            modes[a][3 * i + a] = 1.0;
            const int b = (a + 1) % 3, c = (a + 2) % 3; // about axis a: (x_b, x_c) turns to (-x_c, x_b)
            modes[3 + a][3 * i + b] = -x[c];
            modes[3 + a][3 * i + c] = x[b];
        }
    }
    return modes;
}

inline void Orthonormalize(std::vector<std::vector<double>>& vectors)
{
    for (size_t m = 0; m < vectors.size(); ++m) {
        for (size_t q = 0; q < m; ++q) {
            double dot = 0.0;
            for (size_t i = 0; i < vectors[m].size(); ++i)
                dot += vectors[m][i] * vectors[q][i];
            for (size_t i = 0; i < vectors[m].size(); ++i)
                vectors[m][i] -= dot * vectors[q][i];
        }
        double norm = 0.0;
        for (double v : vectors[m])
            norm += v * v;
        for (double& v : vectors[m])
            v /= std::sqrt(norm);
    }
}

// Cholesky of a copy of the symmetric matrix a.
inline bool IsPositiveDefinite(Dense a)
{
    const int32_t n = a.rows;
    auto at = [&a](int32_t i, int32_t j) -> double& { return a(i, j); };
    for (int32_t j = 0; j < n; ++j) {
        double d = at(j, j);
        for (int32_t m = 0; m < j; ++m)
            d -= at(j, m) * at(j, m);
        if (!(d > 0.0))
            return false;
        d = std::sqrt(d);
        at(j, j) = d;
        for (int32_t i = j + 1; i < n; ++i) {
            double s = at(i, j);
            for (int32_t m = 0; m < j; ++m)
                s -= at(i, m) * at(j, m);
            at(i, j) = s / d;
        }
    }
    return true;
}

// Whether a is positive definite once the motions (orthonormalised here) are stiffened by
// scale: nothing but those motions is free.
inline bool IsPositiveDefiniteBeside(const Dense& a, std::vector<std::vector<double>> motions, double scale)
{
    Orthonormalize(motions);
    Dense stiffened = a;
    for (const std::vector<double>& r : motions)
        for (int32_t i = 0; i < a.rows; ++i)
            for (int32_t j = 0; j < a.rows; ++j)
                stiffened(i, j) += scale * r[i] * r[j];
    return IsPositiveDefinite(stiffened);
}

inline double SymAt(const SymMat3d& s, int r, int c)
{
    const double v[3][3] = {{s.xx, s.xy, s.xz}, {s.xy, s.yy, s.yz}, {s.xz, s.yz, s.zz}};
    return v[r][c];
}

// k11 as a dense matrix over its scalar unknowns: each stored block (i, j) above the
// diagonal and its transpose. Blocks stored below the diagonal must have stayed zero.
inline Dense DenseK11()
{
    const int b = six_dof_model ? 6 : 3;
    Dense d(b * k11.n, b * k11.n);
    for (int32_t i = 0; i < k11.n; ++i) {
        for (int r = 0; r < b; ++r)
            for (int c = 0; c < b; ++c)
                d(b * i + r, b * i + c) = six_dof_model ? k11.diag6[i].a[SYM6_INDEX[r][c]] : SymAt(k11.diag[i], r, c);
        for (int32_t k = k11.xadj[i]; k < k11.xadj[i + 1]; ++k) {
            const int32_t j = k11.adjncy[k];
            const double* block = six_dof_model ? k11.offdiag6[k].a : k11.offdiag[k].a;
            for (int r = 0; r < b; ++r)
                for (int c = 0; c < b; ++c) {
                    const double v = block[b * r + c];
                    if (j < i) {
                        EXPECT_EQ(v, 0.0) << "block (" << i << ", " << j << ") below the diagonal";
                        continue;
                    }
                    d(b * i + r, b * j + c) = v;
                    d(b * j + c, b * i + r) = v;
                }
        }
    }
    return d;
}

} // namespace dense_reference
