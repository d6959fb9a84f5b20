#pragma once

// A working copy of the stiffness pattern of the first refined level (k11, the first-level
// k12 and the p2 k22) with value arrays of its own, zero at the start: a transformed
// stiffness is summed into it while the matrix it is computed from stays untouched, then
// setK overwrites the level's values with it. The level's structures must not change in
// between.

#include <cstdint>
#include <vector>

#include "elements/vectors.h"
#include "sparse/level/level_matrices.h"

struct graph_d_t;

class BlockSparseK {
public:
    BlockSparseK(graph_d_t& k11, k12_matrix_t& k12, k22_matrix_t& k22);

    // Adds B to the block (row, col) of the global dof numbering: rows below k11.n are the
    // vertex rows, the others the p2 dofs. Each coupled pair comes once: row <= col within the
    // vertex and within the hierarchic block, the vertex row first between them; a diagonal
    // block takes B's upper triangle. A block outside the pattern is fatal 1.
    void addAsg(int32_t row, int32_t col, const Mat3d& b);
    // Copies the values into the k11, k12 and k22 it was built from.
    void setK() const;

private:
    struct Pattern {
        int32_t rows = 0;
        std::vector<int32_t> xadj, adjncy;
    };

    graph_d_t& _k11_target;
    k12_matrix_t& _k12_target;
    k22_matrix_t& _k22_target;
    int32_t _n = 0;  // vertex rows
    Pattern _k11, _k12, _k22;
    std::vector<int32_t> _k22_row; // k22 row of each p2 dof
    std::vector<SymMat3d> _diag;
    std::vector<Mat3d> _offdiag;
    std::vector<LevelBlock> _k12_mat;
    std::vector<LevelDiagBlock> _k22_diag;
    std::vector<LevelBlock> _k22_mat;
};
