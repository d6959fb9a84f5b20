#pragma once

// The system of all levels of the current p_cycle as one dense matrix over 3 unknowns per
// dof node, both triangles, with its right-hand side: k11, the k22 diagonals and every
// block of the level records (tests/support/level_setup.h).

#include <cstdint>
#include <vector>

#include "tests/support/dense_reference.h"

struct DenseSystem : dense_reference::Dense {
    explicit DenseSystem(int32_t n) : Dense(n, n), rhs(static_cast<size_t>(n), 0.0) {}
    std::vector<double> rhs;
};

DenseSystem LevelSystem();

double Dot(const std::vector<double>& a, const std::vector<double>& b);
