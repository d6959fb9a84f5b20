#pragma once

// The whole stiffness of the current p level as one operator over the dof nodes: the k11
// rows first, then the k22 dofs, then (from p_cycle 2) the k22_faces dofs. The option tpath
// selects the serial kernels (non-zero) or the threaded ones; both give the same product up
// to the order of summation, and the threaded one does not depend on the thread count.

#include <cstdint>

#include "elements/vectors.h"
#include "platform/sub_team.h"

// Dof nodes of the whole system of the current level: k11.n plus the hierarchic diagonals.
int32_t WholeSystemSize();

// y = K x.
void MatrixVectorMulRM(Vec3d* y, const Vec3d* x);

// r_v += s K12 z_h and y_h += s K21 w_v over every vertex-hierarchic block of the level:
// r_v, w_v hold the k11 rows, z_h, y_h the hierarchic dofs from k11.n on.
void MulK12(Vec3d* r_v, const Vec3d* z_h, double s);
void MulK21(Vec3d* y_h, const Vec3d* w_v, double s);
// r_v -= K12 z_h, the condensation's product (its time goes to Mul_2a_p_od12_right).
void SubtractK12Product(Vec3d* r_v, const Vec3d* z_h);
// y_h = K_hh x_h: every block between hierarchic dofs.
void MulHierarchicBlocks(Vec3d* y_h, const Vec3d* x_h);

// The threaded forms of the three (tpath 0) as steps of a parallel region: the same bits.
// MulK12 and MulK21 run on a part of its threads that all call them; their dependent steps
// meet at the part's barrier, and a caller that reads their output on another thread needs a
// barrier of its own (a product with no blocks passes none). All read what
// PrepareThreadedProducts makes ready before the region (the transposed copies, the chunks).
void PrepareThreadedProducts();
void MulK12(Vec3d* r_v, const Vec3d* z_h, double s, const team_share_t& me);
void MulK21(Vec3d* y_h, const Vec3d* w_v, double s, const team_share_t& me);
// y_h = K_hh x_h in steps, for a region whose threads come to the blocks at different times:
// y_h = D x_h on a part's static shares; the chunks of the blocks (HierarchicChunks() of
// them), each by whichever thread takes it; then, once every chunk and the diagonals are
// done and seen (a barrier), the chunks' sums added on static shares of the team. The same
// bits as MulHierarchicBlocks, however the chunks were dealt.
void MulHierarchicDiagonals(Vec3d* y_h, const Vec3d* x_h, const team_share_t& me);
int64_t HierarchicChunks();
void MulHierarchicChunk(int64_t c, const Vec3d* x_h);
void AddHierarchicSums(Vec3d* y_h, const team_share_t& me);

// Bytes that y_h = K_hh x_h with r_v -= K12 x_h and y_h += K21 w_v stream: the blocks with
// their indexes, the diagonals, and each vector once in and once out. On the threaded path
// the coupling blocks go twice (K21 from their transposed copies) and K_hh's chunks add
// their gathers and sums; it prepares the threaded products to count them.
int64_t LevelProductBytes();
// Bytes one pass over the vertex-hierarchic blocks streams, with their indexes.
int64_t CouplingProductBytes();

// The right-hand sides of k11, k22 and k22_faces, in that order, as far as n reaches; n must
// end at one of those boundaries (fatal 1). The array is allocated when *rhs is null.
void GetRHS(Vec3f** rhs, int32_t n);
void GetRHS2(Vec3d** rhs, int32_t n);

// The threaded kernels keep transposed copies of the vertex system and of the coupling blocks,
// and the chunks of the hierarchic blocks: after the values change the copies must be dropped
// (they are rebuilt on the next use, the chunks with them), and all go with the solver data.
void InvalidateTransposedBlocks();
void FreeTransposedIndexes();

// "%s: minDiag = %.4g   maxDiag = %.4g   ratio = %.4g\n" over the diagonal entries.
void PrintDiagRangeSymMat3d(const char* label, const SymMat3d* d, int32_t count);
