#pragma once

// Indexes that reach the lower triangle of a half-stored block matrix and the rows of k22.

#include <cstdint>

struct graph_t;
struct k22_matrix_t;

// For every column c = adjncy[k] - first the stored entries (row, position k) of that
// column, in row order: colptr[c] is the first place of column c in colent. Kept when it has
// the sizes of the structure. A column outside 0 .. n - 1 is an internal error.
void BuildTransposedIndex(graph_t* graph, int32_t first);
void BuildTransposedIndex(k22_matrix_t* k22, int32_t first);

// row_map of k22: for every diagonal index the row that holds it, the rows whose edge has a
// p2 dof, in order. Kept when it has diag_count entries; another count is fatal 1.
void BuildK22RowMap(k22_matrix_t* k22);
