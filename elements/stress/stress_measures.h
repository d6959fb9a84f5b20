#pragma once

// Scalar measures of a stress tensor (packed xx, yy, zz, xy, xz, yz).

#include "elements/vectors.h"

struct material_t;

// 0 when |a| < 0.001 |b|, else a: a strain that only rounding keeps from cancelling.
double SnapSmall(double a, double b);
// The tensor's Frobenius norm (the shears counted on both sides of the diagonal): the same in
// every frame.
double TensorNorm(const SymMat3d& s);
double VonMisesStress(const SymMat3f& s);
// Complementary energy density of a stress for the material's E1 and nu12 at the given
// arguments (both clamped below at 0); 0 when E1 is 0.
double StressEnergyDensity(const SymMat3d& s, const material_t& material, const double* point, double parameter,
                           double temperature);

SymMat3d Widened(const SymMat3f& s);
