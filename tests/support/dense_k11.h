#pragma once

// k11 of the model in memory as a dense square matrix over its scalar unknowns, for tests
// that compare assembled blocks with dense references.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "control/globals.h"
#include "elements/vectors.h"
#include "sparse/globals.h"

// Row-major.
struct SquareMatrix {
    explicit SquareMatrix(int32_t size) : n(size), a(static_cast<size_t>(size) * size, 0.0) {}
    double& at(int32_t i, int32_t j) { return a[static_cast<size_t>(i) * n + j]; }
    double at(int32_t i, int32_t j) const { return a[static_cast<size_t>(i) * n + j]; }
    double largest() const
    {
        double m = 0.0;
        for (double v : a)
            m = std::max(m, std::fabs(v));
        return m;
    }
    int32_t n;
    std::vector<double> a;
};

inline double SymAt(const SymMat3d& s, int r, int c)
{
    const double v[3][3] = {{s.xx, s.xy, s.xz}, {s.xy, s.yy, s.yz}, {s.xz, s.yz, s.zz}};
    return v[r][c];
}

// k11 as a dense matrix: each stored block (i, j) above the diagonal and its transpose.
// Blocks stored below the diagonal must have stayed zero.
inline SquareMatrix DenseK11()
{
    const int b = six_dof_model ? 6 : 3;
    SquareMatrix d(b * k11.n);
    for (int32_t i = 0; i < k11.n; ++i) {
        for (int r = 0; r < b; ++r)
            for (int c = 0; c < b; ++c)
                d.at(b * i + r, b * i + c) =
                    six_dof_model ? k11.diag6[i].a[SYM6_INDEX[r][c]] : SymAt(k11.diag[i], r, c);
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
                    d.at(b * i + r, b * j + c) = v;
                    d.at(b * j + c, b * i + r) = v;
                }
        }
    }
    return d;
}
