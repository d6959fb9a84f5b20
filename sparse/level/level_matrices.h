#pragma once

#include <cstdint>
#include <vector>

#include "control/base/parked_block.h"
#include "elements/vectors.h"
#include "sparse/block_graphs.h"

// The blocks of the hierarchic levels are double. On a thin part the condensed operator
// K22 - K21 K11^-1 K12 keeps only a small share of what its terms hold (the bending of the
// part), and float blocks lose that share in the cancellation.
using LevelBlock = Mat3d;
using LevelDiagBlock = SymMat3d;

// A per-level rectangular block matrix; rows come in level groups.
struct k12_matrix_t {
    int32_t group_count = 0;       // level groups built
    int32_t row_capacity = 0;      // rows allowed while building (more is fatal 101)
    int32_t nnz = 0;               // entry capacity while building, then stored blocks
    int32_t* level_start = nullptr; // 11 entries: first row of each group, total, then -1
    int32_t* xadj = nullptr;       // rows + 1
    int32_t* adjncy = nullptr;     // nnz global dof-node numbers of the column dofs
    LevelBlock* mat = nullptr;     // one block per entry
    LevelBlock* mat2 = nullptr;    // initial-stress copy, buckling only
    parked_block_t mat_pos[10];    // each group's blocks in the work file

    k12_matrix_t() { reset(); }
    void reset();
    void forgetArrays();
};

// A per-level square block matrix of hierarchic dofs.
struct k22_matrix_t {
    int32_t n = 0;
    int32_t n_adj = 0;
    int32_t* xadj = nullptr;
    int32_t* adjncy = nullptr;
    std::vector<int32_t> colptr;
    std::vector<std::pair<int32_t, int32_t>> colent;
    int32_t group_count = 0;        // level groups
    int32_t diag_count = 0;         // diagonal blocks (the dofs of the record)
    int32_t* level_start = nullptr; // 6 entries, as in k12_matrix_t
    LevelBlock* mat = nullptr;      // one block per stored entry (strict upper triangle)
    LevelDiagBlock* diag = nullptr; // one block per dof
    Vec3d* rhs = nullptr;           // one per dof
    LevelBlock* mat2 = nullptr;     // initial-stress copies, buckling only
    LevelDiagBlock* diag2 = nullptr;
    int64_t struct_pos = -1;
    parked_block_t val_pos[6];      // each group's values in the work file
    std::vector<int32_t> row_map;   // for each diagonal index the row that holds it

    k22_matrix_t() { reset(); }
    k22_matrix_t(const k22_matrix_t&) = delete;
    k22_matrix_t& operator=(const k22_matrix_t&) = delete;
    ~k22_matrix_t();
    void reset();
    void forgetArrays();
};

// One block of the coarse model with its symbolic factor.
struct b_matrix_t {
    int32_t n = 0;              // block rows
    int32_t n_sub = 0;          // compressed subscripts of the symbolic factor
    int32_t n_mat = 0;          // off-diagonal blocks of the factor
    int32_t* xlnz = nullptr;    // n + 1
    int32_t* xnzsub = nullptr;  // n + 1
    int32_t* nzsub = nullptr;   // n_sub
    int32_t is_double = 0;      // value arrays hold double blocks when non-zero
    void* offdiag = nullptr;    // n_mat Mat3d or Mat3f (3-dof models)
    void* diag = nullptr;       // n SymMat3d or SymMat3f
    void* offdiag6 = nullptr;   // n_mat Mat6d or Mat6f (6-dof models)
    void* diag6 = nullptr;      // n SymMat6d or SymMat6f
    parked_block_t struct_pos;  // xlnz, xnzsub, nzsub in the work file
    parked_block_t values_pos;  // the factor values; its room is the slot's size
};

void ResetK22(k22_matrix_t* k);
void AllocK12Structure(k12_matrix_t* k);
void AllocK12Values(k12_matrix_t* k);
void AllocK22Structure(k22_matrix_t* k);
void AllocK22Values(k22_matrix_t* k);
void FreeK12Matrix(k12_matrix_t* k);
void FreeK22Matrix(k22_matrix_t* k);
void AllocBMatrixStructure(b_matrix_t* b);
void AllocBMatrixValues(b_matrix_t* b);
void FreeBMatrix(b_matrix_t* b);
