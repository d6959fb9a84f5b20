#pragma once

// The block Cholesky factorisation of a coarse block (b_matrix_t with double values) and
// the solves with its factor: 3x3 blocks for 3-dof and mixed models, 6x6 for shell-only ones.

#include <cstdint>
#include <vector>

#include "elements/vectors.h"

struct b_matrix_t;

// 0 on success, else the number of block columns not factored (a pivot block that is not
// positive definite stops the factorisation; the factor must not be used then). 0 at once
// for an empty block. Pivot_ratios, when given, receives B per block column (B the block
// size): the pivots of the factor over their diagonal entries of the matrix, L_jj^2 / A_jj;
// after a failure 0 for the 3x3 block column that failed (the failed row of a 6x6 block is
// not known) and 1 elsewhere.
int32_t FactorSparse(b_matrix_t* b, std::vector<double>* pivot_ratios = nullptr);
int32_t FactorisationD(b_matrix_t* b, std::vector<double>* pivot_ratios = nullptr);
int32_t FactorSparseD(b_matrix_t* b, std::vector<double>* pivot_ratios = nullptr);

// x = A^-1 x with a factored block.
void SolveSparse(const b_matrix_t* b, Vec3d* x);
void SolveSparseD(const b_matrix_t* b, Vec6d* x);
