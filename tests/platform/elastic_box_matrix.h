#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "tests/platform/upper_rows.h"

// The stiffness of a linear elastic box of nx x ny x nz unit cubes, each cut into six linear
// tetrahedra (E = 1, nu = 0.3), clamped on its face x = 0: a real coarse model's matrix (not
// diagonally dominant, conditioned as the part's shape makes it), 3 unknowns a free node, as
// 1-based upper compressed rows.
struct ElasticBoxMatrix : UpperRows {
    ElasticBoxMatrix(int nx, int ny, int nz)
    {
        auto node = [&](int i, int j, int k) { return (k * (ny + 1) + j) * (nx + 1) + i; };
        const int nodes = (nx + 1) * (ny + 1) * (nz + 1);
        std::vector<int> unknown(static_cast<size_t>(nodes), -1);
        std::vector<std::array<double, 3>> at(static_cast<size_t>(nodes));
        for (int k = 0; k <= nz; ++k)
            for (int j = 0; j <= ny; ++j)
                for (int i = 0; i <= nx; ++i) {
                    at[node(i, j, k)] = {double(i), double(j), double(k)};
                    if (i > 0) {
                        unknown[node(i, j, k)] = n;
                        n += 3;
                    }
                }
        std::vector<std::map<int, double>> upper(static_cast<size_t>(n));
        const double e = 1.0, nu = 0.3, lambda = e * nu / ((1 + nu) * (1 - 2 * nu)), mu = e / (2 * (1 + nu));
        // The six tetrahedra of a cube around its diagonal from corner 0 to corner 7.
        static const int tets[6][4] = {{0, 1, 3, 7}, {0, 1, 5, 7}, {0, 2, 3, 7}, {0, 2, 6, 7}, {0, 4, 5, 7}, {0, 4, 6, 7}};
        for (int k = 0; k < nz; ++k)
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i)
                    for (const auto& t : tets) {
                        int v[4];
                        for (int c = 0; c < 4; ++c)
                            v[c] = node(i + (t[c] & 1), j + ((t[c] >> 1) & 1), k + ((t[c] >> 2) & 1));
                        addTetrahedron(v, at, unknown, lambda, mu, upper);
                    }
        ia.push_back(1);
        for (int r = 0; r < n; ++r) {
            for (const auto& [c, value] : upper[r]) {
                ja.push_back(c + 1);
                a.push_back(value);
            }
            ia.push_back(static_cast<int32_t>(ja.size()) + 1);
        }
    }

private:
    // K = V G^T D G over the tetrahedron, with the gradients g of its barycentric functions.
    static void addTetrahedron(const int v[4], const std::vector<std::array<double, 3>>& at,
                               const std::vector<int>& unknown, double lambda, double mu,
                               std::vector<std::map<int, double>>& upper)
    {
        double m[3][3];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                m[r][c] = at[v[r + 1]][c] - at[v[0]][c];
        const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        // Rows of m^-1 transposed: the gradients of the functions of vertices 1..3.
        double inv[3][3];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
                inv[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
            }
        double g[4][3];
        for (int d = 0; d < 3; ++d) {
            g[0][d] = 0.0;
            for (int p = 1; p < 4; ++p) {
                g[p][d] = inv[d][p - 1];
                g[0][d] -= g[p][d];
            }
        }
        const double volume = (det < 0 ? -det : det) / 6.0;
        for (int p = 0; p < 4; ++p)
            for (int q = 0; q < 4; ++q) {
                const int rp = unknown[v[p]], rq = unknown[v[q]];
                if (rp < 0 || rq < 0 || rp > rq)
                    continue;
                const double dot = g[p][0] * g[q][0] + g[p][1] * g[q][1] + g[p][2] * g[q][2];
                for (int a = 0; a < 3; ++a)
                    for (int b = 0; b < 3; ++b) {
                        if (rp == rq && b < a)
                            continue;
                        const double k = lambda * g[p][a] * g[q][b] + mu * g[p][b] * g[q][a] + (a == b ? mu * dot : 0.0);
                        upper[rp + a][rq + b] += volume * k;
                    }
            }
    }
};
