#pragma once

// The coarse model factorised by the system's own block Cholesky (option solver 1): the
// vertex matrix is ordered and split into b1 and b2 (sparse/coarse_ordering.h), filled into
// their factor structure, factorised, solved, and parked between the p levels.

#include <cstdint>

#include "elements/vectors.h"

struct graph_d_t;
struct b_matrix_t;

// Order, split, allocate and fill b1 and b2 from the vertex matrix (3x3 or 6x6 blocks).
void FormSparseCourseModel(const graph_d_t& k11_p);
void FormSparseCourseModel6(const graph_d_t& k11_p);
// Copies the blocks of k11_p into the factor structure of b1 and b2.
void FillCourseBlocks(const graph_d_t& k11_p);
// Puts block B of the vertex pair at coarse positions (a: column node, b: row node) into the
// factor structure; a pair the structure does not hold is fatal 1.
void PutinSparseMatrixDouble(const Mat3d& block, int32_t a, int32_t b);
void PutinSparseMatrix6(const Mat6d& block, int32_t a, int32_t b);

// The smallest pivot of a coarse factor over its diagonal entry of the matrix among the
// translational rows, and the dof node it lies in; 0 and the dof node that failed when a
// factorisation failed in such a row; 1 and -1 when none was measured. The same apart for
// the rotational rows.
struct smallest_pivot_t {
    double ratio = 1.0;
    int32_t block = -1;
    double rotation_ratio = 1.0;
    int32_t rotation_block = -1;
};

// Factorises b1, then b2; false at the first that fails. Pivot, when given, receives the
// smallest pivot of the two.
bool FactorCourseBlocks(smallest_pivot_t* pivot = nullptr);
// Adds x to the translational diagonal entries of b2 (before the factorisation).
void AddToCourseDiagonal(double x);
// b1 or b2 parked in the work file with its factor.
bool CourseFactorStored();
// The factor is in memory.
bool CourseFactorReady();
// Parks the factored b1 and b2.
void StoreCourseFactor();
// Reads the permutation and the factored b1 and b2 back from the work file.
void RestoreCourseFactor();
// Frees b1, b2 and the permutation; with forget the parked factor is no longer valid either.
void FreeCourseFactor(bool forget);

// z = coarse model^-1 z over the vertex rows, by the factorisation the option solver chose.
void ApplyCourseModel(Vec3d* z);
void ApplyCourseModel6(Vec6d* z);
