#pragma once

#include <cstdint>

#include "elements/vectors.h"
#include "platform/sparse_cholesky.h"

struct graph_d_t;

// The sparse direct solver of the coarse model: the scalar upper triangle of a block graph
// in 1-based compressed rows (the master copy, which addToDiagonal edits), factorised once
// and solved for one right-hand side per call.
class DirectSolver {
public:
    enum { METHOD_SUPERNODAL = 2, METHOD_SIMPLICIAL = 3, UNKNOWN_METHOD = 100 };

    DirectSolver() = default;
    ~DirectSolver() { free(); }
    DirectSolver(const DirectSolver&) = delete;
    DirectSolver& operator=(const DirectSolver&) = delete;

    void init(int32_t blockRows, int32_t nAdjBlocks, int32_t blockSize);
    void setMatrix(const graph_d_t& g);
    void setMethod(int32_t chosen) { method = chosen; }
    // 0 on success, SparseCholesky::NOT_POSITIVE_DEFINITE, or UNKNOWN_METHOD.
    int32_t factor(int32_t method_override = -1, int32_t mtype_override = 0);
    void solve(int32_t method_override = -1, int32_t mtype_override = 0);
    // The team solve a part of a region runs from rhs into solution, small factors' too, or
    // null (SparseCholesky::partSolve).
    SupernodalSolve* partSolve();
    void release();
    void free();
    void addToDiagonal(double x);
    // The eigen solve's shift of a singular matrix (sparse/diagonal_shift.h), translations
    // and rotations apart; block sizes other than 3 and 6 are left alone.
    void shiftDiag();
    int32_t factorNonZeros() const { return factorBlocks; }
    // The factor's smallest pivot over its diagonal entry of the matrix among the
    // translational rows, or the rotational ones (SparseCholesky), and the block row it lies
    // in; 0 and the block that failed after a factor failed in such a row.
    double smallestPivot(bool rotational, int32_t* block_row) const;
    int64_t solveBytes() const { return _cholesky.solveBytes(); }
    void setRhs(const Vec3d* v);
    void setRhs6(const Vec6d* v);
    void getSolution(Vec3d* v) const;
    void getSolution6(Vec6d* v) const;

    int32_t blockSize = 0;
    int32_t n = 0;
    int32_t nnz = 0;
    int32_t* ia = nullptr;
    int32_t* ja = nullptr;
    double* a = nullptr;
    double* rhs = nullptr;
    double* solution = nullptr;
    int32_t mtype = 2;    // real symmetric positive definite
    int32_t method = METHOD_SUPERNODAL;
    int32_t factorBlocks = 0;

private:
    // With block size 3 a block's kind is its dof node's, with 6 the last three rows of a
    // block are rotations.
    bool rowIsRotational(int32_t r) const;

    SparseCholesky _cholesky;
};
