#pragma once

// Rows of the product v A of a sparse block row v with one of the level's block matrices
// (the rows of the vertex system are graph_d_t::mulSparseColumn and mulSparseColumn6). Each
// clears its output first; w[j] sums B A(a, j) over the entries (a, B) of v, a block being
// created zero when first touched.

#include <cstdint>

#include "sparse/sparse_row.h"

struct k12_matrix_t;
struct k22_matrix_t;

// The rows a of k12 that it holds.
void MulK12SparseColumn(SparseRow* w, const SparseRow& v, const k12_matrix_t& k12);
// k22 while it holds the p2 level alone, its diagonal index d holding dof first + d: the
// diagonal block, the stored row of the dof and, through the transposed index, the lower
// triangle (columns the p2 dofs of the rows' edges). Builds the row map and the index.
void MulSparseColumnMixed(SparseRow* w, const SparseRow& v, k22_matrix_t* k22, int32_t first);
