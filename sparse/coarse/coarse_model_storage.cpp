/*
 * Moves the coarse model's arrays between memory and the work file. Stores with a size estimate go
 * through ParkVerified, which picks the place, writes the pieces back to back and compares the
 * written length with the estimate. No counts are written with the data: a restore takes its
 * lengths from the counts in the record, so these must be unchanged since the store. The order of
 * the pieces in a store and its restore must match too.
 */
#include "sparse/coarse/coarse_model_storage.h"

#include <initializer_list>

#include "control/base/allocation.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/base/parked_block.h"
#include "control/base/work_file.h"
#include "control/globals.h"
#include "sparse/block_graphs.h"
#include "sparse/level/level_matrices.h"

namespace {

const char* const GRAPH_SIZE_ERROR = "Storing error. Incorrect storage size estimate";
const char* const BMATRIX_SIZE_ERROR = "Error storing the sparse matrix. Incorrect storage size estimate";

struct verified_store_t {
    const char* label;  // names the store in the slot report
    int64_t estimate;   // bytes the counts give
    const char* error;  // the text when the written length differs
    int32_t n, n_adj;
};

// Parks the pieces where the store goes (see the header) and checks the written length.
void ParkVerified(parked_block_t& own, bool append, parked_block_t* slot, const verified_store_t& v,
                  std::initializer_list<block_piece_t> pieces)
{
    if (slot)
        Message("%s: sizeEstimate = %lld  storedSize = %lld  n = %d  n_adj = %d\n", v.label,
                static_cast<long long>(v.estimate), static_cast<long long>(slot->room), v.n, v.n_adj);
    else if (append)
        own = parked_block_t();
    parked_block_t& target = slot ? *slot : own;
    ParkBlock(target, pieces);
    // Relies on ParkBlock leaving the file position just behind the last piece, so no other access
    // to the work file may come between.
    if (work_file.tell() - target.offset != v.estimate)
        FatalError(FATAL_INTERNAL, "%s", v.error);
    // Copied only after the write, since ParkBlock may have moved the slot to the end of the data.
    if (slot)
        own = *slot;
}

// The pieces hold addresses, so the flag bytes need storage that outlives the call to Flag.
const uint8_t FLAG_SET = 1, FLAG_CLEAR = 0;

const uint8_t* Flag(bool set) { return set ? &FLAG_SET : &FLAG_CLEAR; }

// Bytes of one off-diagonal and one diagonal block of a coarse block.
struct block_sizes_t {
    int64_t offdiag, diag;
};

block_sizes_t BlockSizes(const b_matrix_t& b)
{
    const bool d = b.is_double != 0;
    if (six_dof_model)
        return d ? block_sizes_t{sizeof(Mat6d), sizeof(SymMat6d)} : block_sizes_t{sizeof(Mat6f), sizeof(SymMat6f)};
    return d ? block_sizes_t{sizeof(Mat3d), sizeof(SymMat3d)} : block_sizes_t{sizeof(Mat3f), sizeof(SymMat3f)};
}

// The untyped pointer does not tell the precision behind it; byte lengths come from BlockSizes.
// six_dof_model must not change between a store and its restore.
void* OffdiagOf(const b_matrix_t& b) { return six_dof_model ? b.offdiag6 : b.offdiag; }
void* DiagOf(const b_matrix_t& b) { return six_dof_model ? b.diag6 : b.diag; }

int64_t Ints(int64_t count) { return BytesOf<int32_t>(count); }

} // namespace

void Store(graph_t* g, bool append, parked_block_t* slot)
{
    if (!g->xadj)
        return;
    const int64_t rows = static_cast<int64_t>(g->n) + 1;
    // 4(n + 1) bytes for xadj, 4 n_adj for adjncy and one for the flag: n = 3 and n_adj = 2 give
    // 16 + 8 + 1 = 25.
    const verified_store_t v{"Store", 4 * (static_cast<int64_t>(g->n) + g->n_adj) + 5, GRAPH_SIZE_ERROR, g->n, g->n_adj};
    ParkVerified(g->struct_pos, append, slot, v, {{g->xadj, Ints(rows)}, {g->adjncy, Ints(g->n_adj)}, {&g->half, 1}});
}

void StoreRealPart(graph_d_t* g, bool append, parked_block_t* slot)
{
    if (!g->diag)
        return;
    const int64_t n = g->n, n_adj = g->n_adj;
    const bool rhs = g->rhs != nullptr, copies = g->diag2 != nullptr;
    // A symmetric block takes 6 doubles (48 bytes), a full one 9 (72); the 2 are the flag bytes,
    // written even when their arrays are absent. With n = 2, n_adj = 1, a right-hand side and no
    // copies: 96 + 72 + 2 + 48 = 218.
    int64_t estimate = 48 * n + 72 * n_adj + 2;
    if (rhs)
        estimate += 24 * n;
    if (copies)
        estimate += 48 * n + 72 * n_adj;
    const verified_store_t v{"StoreRealPart", estimate, GRAPH_SIZE_ERROR, g->n, g->n_adj};
    ParkVerified(g->values_pos, append, slot, v,
                 {{g->offdiag, BytesOf<Mat3d>(n_adj)},
                  {g->diag, BytesOf<SymMat3d>(n)},
                  {Flag(rhs), 1},
                  {g->rhs, rhs ? BytesOf<Vec3d>(n) : 0},
                  {Flag(copies), 1},
                  {g->offdiag2, copies ? BytesOf<Mat3d>(n_adj) : 0},
                  {g->diag2, copies ? BytesOf<SymMat3d>(n) : 0}});
}

void RestoreRealPart(graph_d_t* g)
{
    BlockReader r(g->values_pos, "real part");
    if (!r.ok())
        return;
    AllocIfAbsent(g->offdiag, g->n_adj);
    AllocIfAbsent(g->diag, g->n);
    r.read(g->offdiag, BytesOf<Mat3d>(g->n_adj));
    r.read(g->diag, BytesOf<SymMat3d>(g->n));
    uint8_t flag = 0;
    r.read(&flag, 1);
    // After a clear flag no bytes follow for that array, so an rhs already in memory stays as it
    // is.
    if (flag) {
        AllocIfAbsent(g->rhs, g->n);
        r.read(g->rhs, BytesOf<Vec3d>(g->n));
    }
    r.read(&flag, 1);
    if (flag) {
        AllocIfAbsent(g->offdiag2, g->n_adj);
        AllocIfAbsent(g->diag2, g->n);
        r.read(g->offdiag2, BytesOf<Mat3d>(g->n_adj));
        r.read(g->diag2, BytesOf<SymMat3d>(g->n));
    }
    r.finish();
}

void StoreBMatrix(b_matrix_t* b, bool append)
{
    if (!DiagOf(*b))
        return;
    const block_sizes_t s = BlockSizes(*b);
    // Negative counts are taken as zero, as in RestoreBMatrixValues, so that both sides compute
    // equal lengths.
    const int64_t offdiag = s.offdiag * (b->n_mat > 0 ? b->n_mat : 0), diag = s.diag * (b->n > 0 ? b->n : 0);
    const verified_store_t v{"StoreBMatrix", offdiag + diag, BMATRIX_SIZE_ERROR, b->n, b->n_mat};
    ParkVerified(b->values_pos, append, nullptr, v, {{OffdiagOf(*b), offdiag}, {DiagOf(*b), diag}});
}

void StoreBMatrixStructure(b_matrix_t* b)
{
    if (!b->xlnz)
        return;
    const int64_t rows = static_cast<int64_t>(b->n) + 1;
    b->struct_pos = parked_block_t();
    ParkBlock(b->struct_pos, {{b->xlnz, Ints(rows)}, {b->xnzsub, Ints(rows)}, {b->nzsub, Ints(b->n_sub)}});
}

void RestoreBMatrixStructure(b_matrix_t* b)
{
    const int64_t rows = static_cast<int64_t>(b->n) + 1;
    RestoreBlock(b->struct_pos, "coarse block structure",
                 {{b->xlnz, Ints(rows)}, {b->xnzsub, Ints(rows)}, {b->nzsub, Ints(b->n_sub)}});
}

void RestoreBMatrixValues(b_matrix_t* b)
{
    const block_sizes_t s = BlockSizes(*b);
    RestoreBlock(b->values_pos, "coarse block values",
                 {{OffdiagOf(*b), s.offdiag * (b->n_mat > 0 ? b->n_mat : 0)}, {DiagOf(*b), s.diag * (b->n > 0 ? b->n : 0)}});
}
