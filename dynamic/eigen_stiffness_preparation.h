#pragma once

// The stiffness the eigen iterations precondition with. Its coarse model must factorise,
// which a free part, parts not held against each other or a thin shell prevent: rigid body
// modes of a single part are then taken analytically (modes of eigenvalue 0, deflated from
// every iterate) and only the coarse model is shifted; otherwise the stiffness itself is
// shifted by sigma times the lumped mass, escalating with the soft-spring steps until it
// factorises, and k_shift holds the sum of every sigma added, which the eigen driver
// subtracts from each eigenvalue. No escalation left, or a failed attempt with a user
// spring value, is PreconditionerFailure. The coarse model of a mixed model is always shifted
// on its diagonal: the drilling turns of its shells are held by nothing else.

#include <cstdint>

#include "elements/vectors.h"

// The whole preparation, once per eigen solve, before the first mode. Returns whether the
// rigid body modes are handled analytically (their stored vectors go into the found-mode
// list as modes of eigenvalue 0).
bool PrepareStiffnessForEigen();
// The coarse model of the current stiffness, built and not yet factorised.
void SetUpSolverForEigen();
// Factorises it; false when it is not positive definite.
bool FactorStiffnessForEigen();
// Shifts the coarse model's diagonal: the direct solver's matrix, or the blocks of b2.
void ShiftDiagonals();
// ShiftDiagonals on n packed SymMat3d (6 doubles) or SymMat6d (21 doubles) diagonal blocks.
void ShiftDiag(double* blocks, int32_t n);
void ShiftDiag6(double* blocks, int32_t n);
// Adds sigma times the lumped mass (mass per k11 row, mass6 the rotary inertia of a
// shell-only model) to the stiffness; r is the relative shift, which also stiffens the
// rotations of a shell-only model.
void ShiftStiffnessMatrix(double sigma, double r, const SymMat3d* mass, const SymMat3d* mass6);
