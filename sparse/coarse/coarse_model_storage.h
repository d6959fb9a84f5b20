#pragma once

// The stores of the coarse model: a graph structure and the double values of a vertex
// system (the constrained copy of k11 while it is compacted), and the split blocks b1, b2
// with their factors. Each store checks what it wrote against the size its counts give
// (fatal 1 when they differ); each restore reads exactly the bytes stored (fatal 25
// otherwise) and nothing for an item never stored.
//
// Where a store goes: with a slot, into the slot when it has room, else at the end of the
// data, and the record takes the slot's place; without one, at the end of the data when
// append is set, else in the record's own place when it has room.

struct b_matrix_t;
struct graph_d_t;
struct graph_t;
struct parked_block_t;

// xadj, adjncy and the half flag of a graph with xadj; read back by
// RestoreGraphStructureAlloc (sparse/level_storage.h).
void Store(graph_t* g, bool append, parked_block_t* slot = nullptr);

// The 3x3 double values of a graph with a diagonal: off-diagonal and diagonal blocks, then
// the right-hand side and the buckling copies, each behind a flag byte.
void StoreRealPart(graph_d_t* g, bool append, parked_block_t* slot = nullptr);
// Allocates what is absent of the arrays stored, then reads them.
void RestoreRealPart(graph_d_t* g);

// The values of a coarse block (double or float by is_double, 3x3 or 6x6 by the model) with
// its diagonal of the model's kind.
void StoreBMatrix(b_matrix_t* b, bool append);
// xlnz, xnzsub and nzsub of a block with xlnz, appended.
void StoreBMatrixStructure(b_matrix_t* b);
// Read into arrays the caller allocated (AllocBMatrixStructure, AllocBMatrixValues).
void RestoreBMatrixStructure(b_matrix_t* b);
void RestoreBMatrixValues(b_matrix_t* b);
