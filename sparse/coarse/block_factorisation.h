#pragma once

// The block Cholesky factorisation of a coarse block (b_matrix_t with double values) and
// the solves with its factor: 3x3 blocks for 3-dof and mixed models, 6x6 for shell-only ones.

#include <cstdint>

#include "elements/vectors.h"

struct b_matrix_t;

// 0 on success, else the number of block columns not factored (a pivot block that is not
// positive definite stops the factorisation; the factor must not be used then). 0 at once
// for an empty block.
int32_t FactorSparse(b_matrix_t* b);
int32_t FactorisationD(b_matrix_t* b);
int32_t FactorSparseD(b_matrix_t* b);

// x = A^-1 x with a factored block.
void SolveSparse(const b_matrix_t* b, Vec3d* x);
void SolveSparseD(const b_matrix_t* b, Vec6d* x);
