#pragma once

// One eigenpair of K x = lambda M x: the lowest eigenvalue in the space M-orthogonal to the
// modes found so far, by a preconditioned nonlinear conjugate-gradient minimisation of the
// Rayleigh quotient x'Kx / x'Mx with Polak-Ribiere directions, an exact line search and a
// restart every RestartPeriod() steps. x holds the start vector on entry and the eigenvector,
// normalised to x'Mx = 1, on return. A mode is accepted when its value has settled and its
// residual is small (AcceptsMode); after 5000 steps without that the iteration gives it up
// and says so in what it returns.

#include <cstdint>

#include "dynamic/eigen_iteration.h"
#include "dynamic/eigen_operators.h"
#include "elements/vectors.h"

mode_iteration_t ComputeModePCG(EigenOperators<Vec3d>& ops, Vec3d* x, double epsilon);
mode_iteration_t ComputeModePCG6(EigenOperators<Vec6d>& ops, Vec6d* x, double epsilon);

// The gradient of the Rayleigh quotient of value lambda, c (Kx - lambda Mx) on the first nAll
// entries and c Kx on the rest up to n, with its copy into g_old at a cycle start; one region
// of omp threads, each on its static block, parallel only when omp_auto is set. Returns g.g,
// the threads' sums added in thread order.
double ComputeResidualAndGradientOmp(double c, double lambda, const Vec3d* Mx, const Vec3d* Kx, Vec3d* g_old,
                                     Vec3d* g, int32_t nAll, int32_t n);
double ComputeGradientOmp(double c, double lambda, const Vec3d* Mx, const Vec3d* Kx, Vec3d* g, int32_t nAll,
                          int32_t n);
