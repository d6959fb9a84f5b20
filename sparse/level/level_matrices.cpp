/*
 * Manages the memory of the hierarchic level records and of the coarse model's factor blocks.
 * Sizing comes first: a caller sets the counts in a record, then allocates its structure and later
 * its values from those counts. The allocators keep arrays that are already present, so they can
 * run again on a partly filled record. Resetting or forgetting only drops pointers, while the free
 * functions and the k22 destructor release memory.
 */
#include "sparse/level/level_matrices.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "control/base/allocation.h"
#include "control/globals.h"
#include "platform/prefaulted_memory.h"

namespace {

void* AllocBytes(size_t bytes) { return bytes ? Allocate(bytes, nullptr) : nullptr; }

// Starts that already exist keep their contents: the zeroing applies to a new array only, so group
// starts filled earlier survive a second call.
void AllocZeroedStarts(int32_t*& starts, int count)
{
    if (starts)
        return;
    starts = static_cast<int32_t*>(AllocBytes(sizeof(int32_t) * count));
    std::memset(starts, 0, sizeof(int32_t) * count);
}

} // namespace

void k12_matrix_t::reset()
{
    group_count = row_capacity = nnz = 0;
    level_start = xadj = adjncy = nullptr;
    mat = mat2 = nullptr;
    std::fill(std::begin(mat_pos), std::end(mat_pos), parked_block_t());
}

// Drops the structure and main value pointers without freeing them. The counts and the work file
// places stay, so the groups can still be found there.
void k12_matrix_t::forgetArrays()
{
    level_start = xadj = adjncy = nullptr;
    mat = nullptr;
}

k22_matrix_t::~k22_matrix_t()
{
    FreeArray(level_start);
    FreeArray(mat);
    FreeArray(diag);
    FreeArray(rhs);
    FreeArray(mat2);
    FreeArray(diag2);
    FreeArray(xadj);
    FreeArray(adjncy);
}

// Releases none of the raw arrays, so a record that still owns some must go through FreeK22Matrix
// first.
void k22_matrix_t::reset()
{
    n = n_adj = 0;
    xadj = adjncy = nullptr;
    colptr.clear();
    colent.clear();
    group_count = diag_count = 0;
    level_start = nullptr;
    mat = mat2 = nullptr;
    diag = diag2 = nullptr;
    rhs = nullptr;
    struct_pos = -1;
    std::fill(std::begin(val_pos), std::end(val_pos), parked_block_t());
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    std::vector<int32_t>().swap(row_map);
}

void k22_matrix_t::forgetArrays()
{
    level_start = xadj = adjncy = nullptr;
    mat = nullptr;
    diag = nullptr;
    rhs = nullptr;
}

void ResetK22(k22_matrix_t* k) { k->reset(); }

// Needs row_capacity and nnz set beforehand. Eleven starts hold ten groups and the closing total.
void AllocK12Structure(k12_matrix_t* k)
{
    AllocZeroedStarts(k->level_start, 11);
    // Widened before the addition so that the extra closing entry cannot overflow 32 bits.
    AllocIfAbsent(k->xadj, static_cast<int64_t>(k->row_capacity) + 1);
    AllocIfAbsent(k->adjncy, k->nnz);
}

void AllocK12Values(k12_matrix_t* k)
{
    AllocIfAbsent(k->mat, k->nnz);
    if (solution_type == ST_BUCKLING)
        AllocIfAbsent(k->mat2, k->nnz);
}

void AllocK22Structure(k22_matrix_t* k)
{
    AllocZeroedStarts(k->level_start, 6);
    AllocIfAbsent(k->xadj, static_cast<int64_t>(k->n) + 1);
    AllocIfAbsent(k->adjncy, k->n_adj);
}

// The off-diagonal blocks follow the entry count n_adj, but the diagonal and right-hand side
// follow diag_count, because rows and dofs are numbered separately.
void AllocK22Values(k22_matrix_t* k)
{
    AllocIfAbsent(k->mat, k->n_adj);
    AllocIfAbsent(k->diag, k->diag_count);
    AllocIfAbsent(k->rhs, k->diag_count);
    if (solution_type == ST_BUCKLING) {
        AllocIfAbsent(k->mat2, k->n_adj);
        AllocIfAbsent(k->diag2, k->diag_count);
    }
}

void FreeK12Matrix(k12_matrix_t* k)
{
    FreeArray(k->level_start);
    FreeArray(k->xadj);
    FreeArray(k->adjncy);
    FreeArray(k->mat);
    FreeArray(k->mat2);
}

void FreeK22Matrix(k22_matrix_t* k)
{
    FreeArray(k->level_start);
    FreeArray(k->xadj);
    FreeArray(k->adjncy);
    FreeArray(k->mat);
    FreeArray(k->diag);
    FreeArray(k->rhs);
    FreeArray(k->mat2);
    FreeArray(k->diag2);
}

void AllocBMatrixStructure(b_matrix_t* b)
{
    AllocIfAbsent(b->xlnz, static_cast<int64_t>(b->n) + 1);
    AllocIfAbsent(b->xnzsub, static_cast<int64_t>(b->n) + 1);
    AllocIfAbsent(b->nzsub, b->n_sub);
}

// is_double, n and n_mat must be final here: the arrays are untyped, and the flag alone tells
// later users which block type they hold.
void AllocBMatrixValues(b_matrix_t* b)
{
    auto alloc = [](void*& field, size_t block_bytes, int32_t count) {
        if (field || count <= 0)
            return;
        const size_t bytes = block_bytes * static_cast<size_t>(count);
        field = AllocBytes(bytes);
        // The factor's values are all written at once by the fill or the restore.
        PrefaultBlock(field, bytes);
    };
    const bool d = b->is_double != 0;
    // Only the pair of arrays for the model's kind is allocated; the other pair stays as it was.
    if (six_dof_model) {
        alloc(b->offdiag6, d ? sizeof(Mat6d) : sizeof(Mat6f), b->n_mat);
        alloc(b->diag6, d ? sizeof(SymMat6d) : sizeof(SymMat6f), b->n);
    } else {
        alloc(b->offdiag, d ? sizeof(Mat3d) : sizeof(Mat3f), b->n_mat);
        alloc(b->diag, d ? sizeof(SymMat3d) : sizeof(SymMat3f), b->n);
    }
}

void FreeBMatrix(b_matrix_t* b)
{
    FreeArray(b->xlnz);
    FreeArray(b->xnzsub);
    FreeArray(b->nzsub);
    FreeArray(b->offdiag);
    FreeArray(b->diag);
    FreeArray(b->offdiag6);
    FreeArray(b->diag6);
}
