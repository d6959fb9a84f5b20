/*
 * Builds, factors, stores and applies the coarse model's own sparse factor, held as two diagonal
 * parts b1 and b2 in a common ordering. Forming it partitions the graph, reads back the
 * permutation and structures, and then scatters the graph's blocks into them; factorisation and
 * the solve work on that storage. Templates carry the shared logic, with a small traits type for
 * 3x3 and for 6x6 blocks. The permutation, both parts and the stored positions are global state,
 * so the structures must be in memory before values are filled in.
 */
#include "sparse/coarse/sparse_course_model.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "contact/contact_library.h"
#include "control/base/allocation.h"
#include "control/base/clocks.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/base/solver_log.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "elements/block_ops.h"
#include "elements/nodal_arrays.h"
#include "sparse/coarse/block_factorisation.h"
#include "sparse/coarse/coarse_model.h"
#include "sparse/coarse/coarse_model_storage.h"
#include "sparse/coarse/coarse_ordering.h"
#include "sparse/globals.h"

namespace {

// What differs between the 3x3 and the 6x6 coarse blocks.
struct Blocks3 {
    using Diag = SymMat3d;
    using Off = Mat3d;
    static Diag* diag(b_matrix_t& b) { return static_cast<Diag*>(b.diag); }
    static Off* offdiag(b_matrix_t& b) { return static_cast<Off*>(b.offdiag); }
    static const Diag* diagOf(const graph_d_t& g) { return g.diag; }
    static const Off* offdiagOf(const graph_d_t& g) { return g.offdiag; }
    static Off transposed(const Off& block) { return *TransposeMat3dTmp(&block); }
    // The position is reported relative to the part that was searched, so for b2 the message adds
    // b1.n to allow the global position to be recovered.
    [[noreturn]] static void notFound(bool in_b1, int32_t lo, int32_t hi)
    {
        if (in_b1)
            FatalError(FATAL_INTERNAL, "Failure in PutinSparseMatrixDouble: i = %d j = %d", lo, hi);
        FatalError(FATAL_INTERNAL, "Failure in PutinSparseMatrixDouble: i = %d j = %d  b1d.n = %d", lo, hi, b1.n);
    }
};

// The 6x6 counterpart, with the same member names so that the templates below work with either
// type.
struct Blocks6 {
    using Diag = SymMat6d;
    using Off = Mat6d;
    static Diag* diag(b_matrix_t& b) { return static_cast<Diag*>(b.diag6); }
    static Off* offdiag(b_matrix_t& b) { return static_cast<Off*>(b.offdiag6); }
    static const Diag* diagOf(const graph_d_t& g) { return g.diag6; }
    static const Off* offdiagOf(const graph_d_t& g) { return g.offdiag6; }
    static Off transposed(const Off& block) { return *TransposeMat6dTmp(&block); }
    [[noreturn]] static void notFound(bool, int32_t, int32_t)
    {
        FatalError(FATAL_INTERNAL, "Failed to put element into sparse matrix 6");
    }
};

// The entry of row hi in column lo of block b, searched within the column's own entries
// (their rows ascend; a column of a large model holds thousands); -1 when the structure does
// not hold it.
int32_t FindEntry(const b_matrix_t& b, int32_t lo, int32_t hi)
{
    // Subscripts and values have separate starts. If a column's values begin at 10 and its rows
    // are 3, 7, 9, row 7 is found at offset 1 and the result is 11.
    const int32_t* rows = b.nzsub + b.xnzsub[lo];
    const int32_t* end = rows + (b.xlnz[lo + 1] - b.xlnz[lo]);
    const int32_t* at = std::lower_bound(rows, end, hi);
    return at != end && *at == hi ? b.xlnz[lo] + static_cast<int32_t>(at - rows) : -1;
}

template <class T>
void PutBlock(const typename T::Off& block, int32_t a, int32_t b)
{
    // The factor keeps A(k, row) with the rows of the column node k.
    const bool upper = a >= b;
    int32_t lo = upper ? b : a, hi = upper ? a : b;
    const typename T::Off value = upper ? block : T::transposed(block);
    // lo is not above hi, so hi inside b1 puts both positions there.
    if (hi < b1.n) {
        const int32_t e = FindEntry(b1, lo, hi);
        if (e < 0)
            T::notFound(true, lo, hi);
        T::offdiag(b1)[e] = value;
        return;
    }
    // With b1.n = 10, positions 12 and 4 give lo = 4 - 10 = -6 and the block is dropped, while 15
    // and 12 become row 5 of column 2 in b2.
    lo -= b1.n;
    if (lo < 0)
        return; // couplings between b1 and b2 are not kept
    const int32_t e = FindEntry(b2, lo, hi - b1.n);
    if (e < 0)
        T::notFound(false, lo, hi - b1.n);
    T::offdiag(b2)[e] = value;
}

template <class T>
void FillBlocks(const graph_d_t& k11_p)
{
    AllocBMatrixValues(&b1);
    AllocBMatrixValues(&b2);
    // Fill entries of the factor have no block in the graph and must start at zero. The diagonal
    // needs no clearing, since the loop below assigns a block for each vertex.
    for (b_matrix_t* b : {&b1, &b2})
        if (b->n_mat > 0)
            std::memset(T::offdiag(*b), 0, sizeof(typename T::Off) * static_cast<size_t>(b->n_mat));
    const typename T::Diag* diag = T::diagOf(k11_p);
    const typename T::Off* off = T::offdiagOf(k11_p);
    for (int32_t i = 0; i < k11_p.n; ++i) {
        const int32_t at = coarse_invperm[i];
        if (at < b1.n)
            T::diag(b1)[at] = diag[i];
        else
            T::diag(b2)[at - b1.n] = diag[i];
    }
    // Needs coarse_invperm and both structures in place, because each block is looked up by its
    // position in the ordering.
    for (int32_t j = 0; j < k11_p.n; ++j)
        for (int32_t k = k11_p.xadj[j]; k < k11_p.xadj[j + 1]; ++k)
            PutBlock<T>(off[k], coarse_invperm[k11_p.adjncy[k]], coarse_invperm[j]);
}

void ReadPermutation(int32_t n)
{
    // Freed first, so that arrays sized for an earlier model are not kept.
    FreeArray(coarse_perm);
    FreeArray(coarse_invperm);
    AllocIfAbsent(coarse_perm, n);
    AllocIfAbsent(coarse_invperm, n);
    RestoreBlock(coarse_invperm_pos, "coarse permutation", {{coarse_invperm, BytesOf<int32_t>(n)}});
    // Only the inverse is read back; the forward permutation is derived from it.
    InvertPermutation(coarse_perm, coarse_invperm, n);
}

void RestoreStructures()
{
    for (b_matrix_t* b : {&b1, &b2}) {
        AllocBMatrixStructure(b);
        RestoreBMatrixStructure(b);
        b->is_double = 1;
    }
}

template <class T>
void FormModel(const graph_d_t& k11_p)
{
    // The old factor goes first, along with the record of its stored values, which belong to the
    // previous matrix.
    FreeCourseFactor(true);
    PartitionCoarseModel(k11_p);
    Message("b1.n_sub: %d, b1.n_mat: %d\n", b1.n_sub, b1.n_mat);
    Message("k11_p.n: %d , b2.n_sub: %d, b2.n_mat: %d\n", k11_p.n, b2.n_sub, b2.n_mat);
    // Integer division drops the fraction: 4500 entries over 1000 vertices are reported as 4. An
    // empty graph gives 0.
    const int32_t ratio = k11_p.n > 0 ? b2.n_mat / k11_p.n : 0;
    Message("sparse ratio: %d \n", ratio);
    solver_log.sparse_non_zeros = static_cast<uint32_t>(b2.n_mat);
    solver_log.sparse_ratio = ratio;
    ReadPermutation(k11_p.n);
    RestoreStructures();
    FillBlocks<T>(k11_p);
}

// The coarse solve over the vertex rows: the sparse direct solver, or the internal factor in
// its own ordering (b1 is empty, so b2 covers every position).
template <typename V>
void ApplyWith(V* z, void (*direct)(V*), void (*sparse)(const b_matrix_t*, V*))
{
    if (solver != 1) {
        direct(z);
        return;
    }
    // The internal factor works on ordered positions, so the vector is permuted before the solve
    // and restored after it. The offset b1.n selects the part that belongs to b2.
    PermuteInPlace(z, sizeof(V), k11.n, coarse_invperm);
    sparse(&b2, z + b1.n);
    InversePermuteInPlace(z, sizeof(V), k11.n, coarse_invperm);
}

} // namespace

void FormSparseCourseModel(const graph_d_t& k11_p) { FormModel<Blocks3>(k11_p); }
void FormSparseCourseModel6(const graph_d_t& k11_p) { FormModel<Blocks6>(k11_p); }

// Refills the values for the existing partition, without ordering again; the permutation and
// structures must be loaded.
void FillCourseBlocks(const graph_d_t& k11_p) { FillBlocks<Blocks3>(k11_p); }

void PutinSparseMatrixDouble(const Mat3d& block, int32_t a, int32_t b) { PutBlock<Blocks3>(block, a, b); }
void PutinSparseMatrix6(const Mat6d& block, int32_t a, int32_t b) { PutBlock<Blocks6>(block, a, b); }

// Factors b1 and then b2, stopping at the first failure, and tracks the smallest pivot ratio
// separately for translations and rotations. The ratios of a failed part are examined before the
// loop ends, so the reported pivot can still include them.
bool FactorCourseBlocks(smallest_pivot_t* pivot)
{
    const int32_t size = six_dof_model ? 6 : 3;
    smallest_pivot_t smallest;
    std::vector<double> ratios;
    bool factored = true;
    for (b_matrix_t* b : {&b1, &b2}) {
        ratios.clear();
        factored = (six_dof_model ? FactorSparseD(b, &ratios) : FactorSparse(b, &ratios)) == 0;
        // The blocks' positions follow the coarse ordering: b2's after b1's.
        const int32_t first = b == &b2 ? b1.n : 0;
        for (size_t k = 0; k < ratios.size(); ++k) {
            // Each block supplies size ratios, so k / size is its position within the part. With
            // 6x6 blocks k = 16 is block 2, and 16 % 6 = 4 makes it a rotation; with 3x3 blocks
            // the dof node decides.
            const int32_t dof_node = coarse_perm[first + static_cast<int32_t>(k) / size];
            const bool rotational = six_dof_model ? k % 6 >= 3 : DofNodeToEntity(dof_node).rotational;
            double& ratio = rotational ? smallest.rotation_ratio : smallest.ratio;
            // The strict comparison keeps the first of equal ratios.
            if (ratios[k] < ratio) {
                ratio = ratios[k];
                (rotational ? smallest.rotation_block : smallest.block) = dof_node;
            }
        }
        if (!factored)
            break;
    }
    if (pivot)
        *pivot = smallest;
    return factored;
}

// Adds x times the identity to b2's 3x3 diagonal blocks; b1 and the off-diagonal blocks are left
// as they are.
void AddToCourseDiagonal(double x)
{
    SymMat3d* d = Blocks3::diag(b2);
    for (int32_t i = 0; i < b2.n; ++i) {
        d[i].xx += x;
        d[i].yy += x;
        d[i].zz += x;
    }
}

// A negative offset means that nothing is stored for that part.
bool CourseFactorStored() { return b1.values_pos.offset >= 0 || b2.values_pos.offset >= 0; }

// An empty b2 may have no diagonal array, so in that case the loaded permutation shows that the
// model is present.
bool CourseFactorReady() { return (six_dof_model ? b2.diag6 : b2.diag) != nullptr || (b2.n == 0 && coarse_invperm); }

void StoreCourseFactor()
{
    StoreBMatrix(&b1, false);
    StoreBMatrix(&b2, false);
}

// Repeats the order used when forming the model, with permutation and structures first, but reads
// the values back instead of filling them from the graph. k11.n must still be the size the
// permutation was stored for. Rigid mode vectors in use are loaded as well.
void RestoreCourseFactor()
{
    ReadPermutation(k11.n);
    RestoreStructures();
    for (b_matrix_t* b : {&b1, &b2}) {
        AllocBMatrixValues(b);
        RestoreBMatrixValues(b);
    }
    if (six_dof_model) {
        if (lib6::rigidModes.vectorsStored())
            lib6::LoadRigidModeVectors();
    } else if (lib3::rigidModes.activeCount() > 0 && lib3::rigidModes.useVectors) {
        lib3::LoadRigidModeVectors();
    }
}

// Releases the memory of the permutation and both parts. Without forget the stored value positions
// survive, so RestoreCourseFactor can bring the factor back; with it they are reset.
void FreeCourseFactor(bool forget)
{
    FreeArray(coarse_perm);
    FreeArray(coarse_invperm);
    for (b_matrix_t* b : {&b1, &b2}) {
        FreeBMatrix(b);
        if (forget)
            b->values_pos = parked_block_t{};
    }
}

// Passes both solvers to ApplyWith, which picks one by the global solver setting; z is overwritten
// with the result.
void ApplyCourseModel(Vec3d* z) { ApplyWith(z, SolveDirect, SolveSparse); }
void ApplyCourseModel6(Vec6d* z) { ApplyWith(z, SolveDirect6, SolveSparseD); }
