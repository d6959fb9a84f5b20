#pragma once

// The split of a refined level into the vertex rows (the coarse model k11) and the
// hierarchic dofs (edge and face modes of every level): the block-diagonal preconditioner
// of the hierarchic part, the two-level preconditioner of the whole system and the product
// with the hierarchic Schur complement S = K22 - K21 K11^-1 K12. Hierarchic arrays hold the
// dofs from k11.n on; whole arrays every dof of the level.

#include <cstdint>

#include "elements/vectors.h"
#include "sparse/level/level_matrices.h"

// LDLt factors of the hierarchic diagonal blocks (k22's, then k22_faces'), one per
// hierarchic dof; allocated by the solvers, freed with the solver data.
extern SymMat3f* k22diag;

// Hierarchic dofs of the current level.
int32_t HierarchicDofCount();
void AllocK22Diagonal();
void FreeK22Diagonal();

// LDLt factors of count blocks into factors, in float; returns the index of the first block
// that is not positive definite (factors then holds the blocks before it), or -1.
int32_t FactorSymBlocks(const LevelDiagBlock* blocks, int32_t count, SymMat3f* factors);
// Factors every hierarchic diagonal block. One that is not positive definite ends the run:
// at p_cycle 1 with the block printed and fatal 18, later with 19 (edge dofs) or 20 (face
// dofs).
void FactorK22Diagonal();
// z_i = D_i^-1 r_i for every hierarchic dof; z may be r.
void ApplyK22DiagonalInverse(Vec3d* z, const Vec3d* r);
// D_i^-1 r_i for hierarchic dof i alone, for passes that do more with each entry.
Vec3d K22DiagonalInverse(int32_t i, const Vec3d& r_i);
// z = M^-1 r over whole arrays: the two-level form below, with contacts over Ct A C (its
// couplings of the two parts taken as products with the constrained operator).
void ApplyPreconditioner(Vec3d* z, const Vec3d* r);
// z = M^-1 r over whole arrays: coarse solve of the vertex rows, block-diagonal step on the
// coupled hierarchic residual (passed on unchanged without k22diag), coarse re-solve.
void ApplyTwoLevelPreconditioner(Vec3d* z, const Vec3d* r);
// y = S x over hierarchic arrays; w is scratch of k11.n entries. With a team and a coarse
// solve that shares one, the solve runs beside the products with the hierarchic blocks, on
// the threads CondensedCoarseThreads gives it.
void MatrixVectorMulRMinSubspace(Vec3d* y, const Vec3d* x, Vec3d* w);
// The same with the coarse solve on coarse_threads of the team beside the others' hierarchic
// blocks (it must share a team, and leave a thread), or, at 0, after them on the whole team:
// the same bits at every split, and at 0 too unless the factor is small enough for the kit to
// solve it there (then the same to rounding).
void MatrixVectorMulRMinSubspace(Vec3d* y, const Vec3d* x, Vec3d* w, int32_t coarse_threads);
// The threads of the team that take the coarse solve beside the others' hierarchic blocks
// in the condensed product: a function of the thread count and the level's sizes; 0 on one
// thread, on the serial path, or when the coarse solve does not share a team.
int32_t CondensedCoarseThreads();
// Bytes one such product streams: the level's blocks and the coarse factor's solve (with the
// kit's factor; 0 for the system's own).
int64_t CondensedProductBytes();
