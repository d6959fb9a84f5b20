#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "control/base/parked_block.h"
#include "elements/vectors.h"
#include "sparse/sparse_row.h"

// Compressed-row block graphs of the system matrices. They are semigraphs: the diagonal
// never appears in adjncy; diagonal blocks live in their own array, one per row. Arrays are
// C blocks owned by the record (null = absent), structure and values allocated apart so
// either can be parked in the work file on its own (offsets -1 = never stored).
struct graph_t {
    int32_t n = 0;              // rows (dof nodes)
    int32_t n_adj = 0;          // stored off-diagonal entries
    int32_t* xadj = nullptr;    // n + 1 row starts
    int32_t* adjncy = nullptr;  // n_adj column numbers
    std::vector<int32_t> colptr;                       // transposed index: column starts
    std::vector<std::pair<int32_t, int32_t>> colent;   // (row, entry position) grouped by column
    uint8_t half = 0;           // 1 = only entries with column > row are stored
    parked_block_t struct_pos;  // xadj and adjncy in the work file
    Vec3d* rhs = nullptr;       // right-hand side per row (3-dof models)
    Vec6f* rhs6 = nullptr;      // right-hand side per row (6-dof models)

    graph_t() = default;
    graph_t(const graph_t&) = delete;
    graph_t& operator=(const graph_t&) = delete;
    ~graph_t();

    void clear();
    void freeStructure();
};

// The vertex system and its copies, with double blocks.
struct graph_d_t : graph_t {
    parked_block_t values_pos;   // the value arrays in the work file
    Mat3d* offdiag = nullptr;    // one block per entry (3-dof and mixed models)
    SymMat3d* diag = nullptr;    // one block per row
    Mat6d* offdiag6 = nullptr;   // one block per entry (shell-only models)
    SymMat6d* diag6 = nullptr;   // one block per row
    // Initial-stress matrix beside the stiffness, for buckling only.
    Mat3d* offdiag2 = nullptr;
    SymMat3d* diag2 = nullptr;
    Mat6d* offdiag6_2 = nullptr;
    SymMat6d* diag6_2 = nullptr;

    ~graph_d_t();
    void freeArrays();
    // Keeps the entries with column > row, compacting the structure (no values yet).
    void keepUpper();
    // y = A x (y cleared first); a half graph adds the mirror image of every stored block.
    void multiply(const Vec3d* x, Vec3d* y) const;
    void multiply6(const Vec6d* x, Vec6d* y) const;
    // w = v A (w cleared first): every entry (a, B) of v with a < n adds B times row a
    // of A, the lower triangle of a half graph through its transposed index.
    void mulSparseColumn(SparseRow* w, const SparseRow& v);
    void mulSparseColumn6(SparseRow6* w, const SparseRow6& v);
    // The check of a full semigraph: no diagonal entry, every entry mirrored by one of the
    // same (transposed) block, positive diagonals, no duplicate; fatal 1 otherwise. A half
    // graph is not examined. Rows must be sorted.
    void verify(bool six_dof) const;
    // Every row with its diagonal and off-diagonal blocks, or its columns when there are none.
    void dump(const char* title) const;
};

// Graphs with float blocks; without values for the entity connectivity graphs.
struct graph_p_t : graph_t {
    int64_t values_pos = -1;
    Mat3f* offdiag = nullptr;
    SymMat3f* diag = nullptr;

    ~graph_p_t();
    void reset();
};

// Rectangular connectivity graphs (vertex to edge, edge to face, ...).
struct csr_graph_t {
    int32_t n = 0;
    int32_t n_adj = 0;
    int32_t* xadj = nullptr;
    int32_t* adjncy = nullptr;
    Mat3f* aux = nullptr;      // one block per entry, optional
    parked_block_t struct_pos; // xadj and adjncy in the work file
    int64_t aux_pos = -1;

    void init();
    void reset();
};

void AllocGraphStructure(graph_t* g);
void AllocGraphValues(graph_d_t* g);
void AllocGraph(graph_d_t* g);
void FreeCsrGraph(csr_graph_t* g);
void SortGraphRows(graph_t* g);
void SortGraphRowsOf(int32_t n, const int32_t* xadj, int32_t* adjncy);

// Counts to starts: entries 0 .. count - 2 move one place up, entry 0 becomes 0.
void ShiftRight(int32_t* array, int32_t count);
void PrefixSum(int32_t* array, int32_t count);
