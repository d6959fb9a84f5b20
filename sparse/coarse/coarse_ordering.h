#pragma once

// Ordering and symbolic structure of the coarse model: the vertex graph is ordered by
// quotient minimum degree and the structure of its Cholesky factor is computed and parked
// in the work file with the inverse of the ordering. b1 is the leading block and b2 the
// trailing block of the ordered graph; every vertex goes to b2, so b1 stays empty.

#include <cstdint>

#include "control/base/parked_block.h"

struct b_matrix_t;
struct csr_graph_t;
struct graph_t;

extern int32_t* coarse_perm;             // vertex at each coarse position; null outside a coarse solve
extern int32_t* coarse_invperm;          // coarse position of each vertex
extern parked_block_t coarse_invperm_pos; // coarse_invperm in the work file, written by the set-up

// Orders the vertex graph g (half or both triangles) and parks the structure of b1 and b2
// and coarse_invperm; leaves no arrays behind.
void PartitionCoarseModel(const graph_t& g);
// The split and ordering of a graph with both triangles.
void SplitCoarseGraph(const graph_t& g);
// Orders one block and builds its symbolic factor; invp receives old vertex -> position.
void OrderAndFactorBlock(b_matrix_t& b, const graph_t& sub, int32_t* invp);
// The graph induced by the vertices at positions start .. end - 1, numbered from 0.
void ExtractSubgraph(graph_t& dst, const graph_t& g, const int32_t* invperm, const int32_t* perm, int32_t start,
                     int32_t end);
// Rows: the vertices at positions below count; columns: their neighbours at count and
// above, numbered from count.
void ExtractCouplingGraph(csr_graph_t& dst, const graph_t& g, const int32_t* invperm, const int32_t* perm,
                          int32_t count);
