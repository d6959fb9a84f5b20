#pragma once

// The system of all levels of the current p_cycle as one dense matrix over 3 unknowns per
// dof node, both triangles, with its right-hand side: k11, the k22 diagonals and every
// block of the level records (tests/support/level_setup.h).

#include <cstddef>
#include <cstdint>
#include <vector>

struct DenseSystem {
    int32_t n = 0;
    std::vector<double> a;
    std::vector<double> rhs;
    double& at(int32_t i, int32_t j) { return a[static_cast<size_t>(i) * n + j]; }
    double at(int32_t i, int32_t j) const { return a[static_cast<size_t>(i) * n + j]; }
    double largest() const;
};

DenseSystem LevelSystem();

std::vector<double> Multiply(const DenseSystem& k, const std::vector<double>& x);
double Dot(const std::vector<double>& a, const std::vector<double>& b);
