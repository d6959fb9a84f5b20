#pragma once

// The stiffness sums of a solid element over its integration points. The element routine
// hands every point over once (the physical gradients of its functions and the elastic
// coefficients times the point's weight); the blocks are then summed with the point loop
// innermost, a vector loop over arrays laid out point by point. Each thread's integrator
// owns one kernel and reuses its storage for every element.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "elements/vectors.h"

class SolidStiffnessKernel {
public:
    // Points of the largest tetrahedron rule, and the functions of order 4.
    static constexpr int32_t MAX_POINTS = 45;
    static constexpr int32_t MAX_FUNCTIONS = 35;

    // Starts an element of n functions (at most MAX_FUNCTIONS); forgets the points added so far.
    void start(int32_t n_functions);
    // The next point: gradients of the n functions, shear (G12, G13, G23), normal diagonal
    // (C11, C22, C33) and coupling (C12, C13, C23) already multiplied by the point's weight.
    void addPoint(const Vec3d* gradients, const Vec3d& shear, const Vec3d& diagonal, const Vec3d& coupling);
    // k += the sum over the points of B_i^T D B_j for the packed upper triangle of blocks
    // over the n functions; last_column_only: blocks (i, n - 1) alone.
    void addStiffness(Mat3d* k, bool last_column_only) const;

private:
    // Points per row of the arrays, a multiple of the widest vector.
    static constexpr int32_t STRIDE = 48;
    const double* gradientRow(int32_t function, int32_t component) const
    {
        return _gradients.data() + (static_cast<size_t>(function) * 3 + component) * STRIDE;
    }

    std::vector<double> _gradients;             // [function][x, y, z][point]
    std::vector<double> _coefficients;          // [G12 G13 G23 C11 C22 C33 C12 C13 C23][point]
    int32_t _n = 0;
    int32_t _points = 0;
};
