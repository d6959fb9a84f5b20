#pragma once

#include <cstdint>
#include <vector>

#include "tests/platform/upper_rows.h"

// A stiffness-like matrix of 3 dofs a node on an nx x ny x nz grid whose cells are cut into
// tetrahedra (each node coupled to 14 neighbours, as in a mesh of 6-tet boxes), diagonally
// dominant, as 1-based upper compressed rows: a coarse model's factor with a real
// elimination tree.
struct TetGridMatrix : UpperRows {
    TetGridMatrix(int nx, int ny, int nz)
    {
        n = 3 * nx * ny * nz;
        auto id = [&](int i, int j, int k) { return (k * ny + j) * nx + i; };
        static const int forward[7][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}};
        ia.push_back(1);
        for (int k = 0; k < nz; ++k)
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i)
                    for (int d = 0; d < 3; ++d) {
                        const int node = id(i, j, k), r = 3 * node + d;
                        for (int e = d; e < 3; ++e) {
                            ja.push_back(3 * node + e + 1);
                            a.push_back(e == d ? 16.0 + 0.01 * (r % 7) : 0.1);
                        }
                        for (const auto& o : forward) {
                            if (i + o[0] >= nx || j + o[1] >= ny || k + o[2] >= nz)
                                continue;
                            const int c = 3 * id(i + o[0], j + o[1], k + o[2]) + d;
                            ja.push_back(c + 1);
                            a.push_back(-1.0 - 0.001 * ((r + c) % 5));
                        }
                        ia.push_back(static_cast<int32_t>(ja.size()) + 1);
                    }
    }
};
