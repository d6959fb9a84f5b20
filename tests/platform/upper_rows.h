#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

// A symmetric matrix held as 1-based upper compressed rows, as the sparse Cholesky takes it.
struct UpperRows {
    int32_t n = 0;
    std::vector<int32_t> ia, ja;
    std::vector<double> a;

    std::vector<double> times(const std::vector<double>& x) const
    {
        std::vector<double> y(static_cast<size_t>(n), 0.0);
        for (int r = 0; r < n; ++r)
            for (int q = ia[r] - 1; q < ia[r + 1] - 1; ++q) {
                const int c = ja[q] - 1;
                y[r] += a[q] * x[c];
                if (c != r)
                    y[c] += a[q] * x[r];
            }
        return y;
    }
};

// |A x - b| / |b|.
inline double RelativeResidual(const UpperRows& m, const std::vector<double>& x, const std::vector<double>& b)
{
    const std::vector<double> ax = m.times(x);
    double r = 0.0, nb = 0.0;
    for (int i = 0; i < m.n; ++i) {
        r += (ax[i] - b[i]) * (ax[i] - b[i]);
        nb += b[i] * b[i];
    }
    return std::sqrt(r / nb);
}
