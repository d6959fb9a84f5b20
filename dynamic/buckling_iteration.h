#pragma once

// One eigenpair of K x = lambda G x for a buckling run (G: minus the geometric stiffness of
// the prestress): mu(x) = x'Gx / x'Kx is driven to its extreme by a locally optimal
// three-term iteration. Each step solves the 3 x 3 Rayleigh-Ritz problem on the previous
// iterate, the current one and the preconditioned, deflated residual, and takes its best
// vector. Iterates are scaled to x'Kx = 1; x leaves that way, and the load factor 1 / mu is
// returned with the residual and the verdict of AcceptsMode; after 5000 steps without that
// the mode is given up. A restart every RestartPeriod() steps drops the previous iterate.

#include <cstdint>

#include "dynamic/eigen_iteration.h"
#include "dynamic/eigen_operators.h"
#include "elements/vectors.h"

mode_iteration_t ComputeBucklingModePCG(EigenOperators<Vec3d>& ops, Vec3d* x, double epsilon);
mode_iteration_t ComputeBucklingModePCG6(EigenOperators<Vec6d>& ops, Vec6d* x, double epsilon);

// The dominant mu of B c = mu A c (A positive definite) by a power iteration on A^-1 B from a
// start drawn from the program's rand; c comes back with c'Ac = 1. More than 1000 power steps
// are fatal (17 when the model has rigid body modes, else 1); more than 50 give warning 1.
double FindMaxEigenvalue(const SymMat3d& A, const SymMat3d& B, Vec3d& c);

// sqrt of the sum of |a_i - b_i|^2 over i < n, serially.
double DifferenceNorm(const Vec3d* a, const Vec3d* b, int32_t n);
double DifferenceNorm6(const Vec6d* a, const Vec6d* b, int32_t n);
