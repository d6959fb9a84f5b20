/*
 * Multiplies the whole symmetric system by a vector and hands out its right-hand side. Vectors
 * hold the k11 dofs first, then the k22 diagonals, then those of k22_faces; p_cycle decides which
 * of them take part. The k11 and diagonal products overwrite y while the record products add to
 * it, so the former must run first. A nonzero tpath takes the serial loops, zero the threaded
 * ones. The overloads with a team share let a caller run the same steps inside its own region
 * after PrepareThreadedProducts.
 */
#include "sparse/whole_matrix_product.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "control/base/allocation.h"
#include "control/base/clocks.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/base/solver_log.h"
#include "control/globals.h"
#include "elements/vector_ops.h"
#include "sparse/block_multiply.h"
#include "sparse/globals.h"
#include "sparse/level_block_products.h"
#include "sparse/symmetric_record_product.h"
#include "sparse/transposed_index.h"

namespace {

// Outside p_cycle 1 to 3 both counts are 0 and the system is k11 alone; at 1 the k22 diagonals
// join, at 2 and 3 those of the faces too.
int32_t HierarchicDiagonals() { return p_cycle >= 1 && p_cycle <= 3 ? k22.diag_count : 0; }
int32_t FaceDiagonals() { return p_cycle >= 2 && p_cycle <= 3 ? k22_faces.diag_count : 0; }

inline Vec3d MulSym(const SymMat3d& d, const Vec3d& x)
{
    return Vec3d{d.xx * x.x + d.xy * x.y + d.xz * x.z, d.xy * x.x + d.yy * x.y + d.yz * x.z,
                 d.xz * x.x + d.yz * x.y + d.zz * x.z};
}

void MulK11Serial(Vec3d* y, const Vec3d* x)
{
    for (int32_t i = 0; i < k11.n; ++i)
        y[i] = MulSym(k11.diag[i], x[i]);
    // The diagonal pass above has to finish first: with half storage a row also adds into y[c] of
    // another row, which a later assignment would wipe out.
    for (int32_t i = 0; i < k11.n; ++i)
        for (int32_t e = k11.xadj[i]; e < k11.xadj[i + 1]; ++e) {
            const int32_t c = k11.adjncy[e];
            AddMul(y[i], k11.offdiag[e], x[c]);
            if (k11.half)
                AddMulT(y[c], k11.offdiag[e], x[i]);
        }
}

// An iteration writes its own y[i] alone, so threads share no output: with half storage the
// transposed blocks are fetched through the column index, built ahead of the region, instead of
// being scattered to other rows.
void MulK11Omp(Vec3d* y, const Vec3d* x)
{
    if (k11.half)
        BuildTransposedIndex(&k11, 0);
    const int32_t n = k11.n;
#pragma omp parallel for num_threads(std::max(omp, 1)) if (RunsParallel(n)) schedule(static)
    for (int32_t i = 0; i < n; ++i) {
        Vec3d acc = MulSym(k11.diag[i], x[i]);
        for (int32_t e = k11.xadj[i]; e < k11.xadj[i + 1]; ++e)
            AddMul(acc, k11.offdiag[e], x[k11.adjncy[e]]);
        if (k11.half)
            for (int32_t at = k11.colptr[static_cast<size_t>(i)]; at < k11.colptr[static_cast<size_t>(i) + 1]; ++at) {
                const auto& [r, e] = k11.colent[static_cast<size_t>(at)];
                AddMulT(acc, k11.offdiag[e], x[r]);
            }
        y[i] = acc;
    }
}

template <class D>
void MulDiagonals(Vec3d* y, const Vec3d* x, const D* d, int32_t count)
{
#pragma omp parallel for num_threads(std::max(omp, 1)) if (tpath == 0 && RunsParallel(count)) schedule(static)
    for (int32_t i = 0; i < count; ++i)
        y[i] = MulSym(d[i], x[i]);
}

bool IsCoupling(LevelRecord record) { return record == LR_K12 || record == LR_K12_FACES; }

// The records of the vertex-hierarchic coupling, or those between hierarchic dofs: the k12
// rows of active edges couple two hierarchic dofs, so k12 joins them only when such rows exist.
bool InSet(LevelRecord record, bool coupling)
{
    if (!LevelRecordInUse(record))
        return false;
    // With active edges k12 belongs to both sets, so both products visit it and the dof windows
    // tell which of its blocks count in which.
    return coupling ? IsCoupling(record) : !IsCoupling(record) || n_active_edges > 0;
}

record_set_t HierarchicSet()
{
    record_set_t set = 0;
    for (int32_t r = 0; r < LR_COUNT; ++r)
        if (InSet(static_cast<LevelRecord>(r), false))
            set |= 1u << r;
    return set;
}

// The windows of the product between hierarchic dofs.
dof_window_t HierarchicWindow(Vec3d* y_h) { return dof_window_t{y_h, k11.n, WholeSystemSize()}; }

const_dof_window_t HierarchicWindow(const Vec3d* x_h) { return const_dof_window_t{x_h, k11.n, WholeSystemSize()}; }

// Every record of the set with the given output and input windows; `upper` and `lower`
// select the halves. On the threaded path the hierarchic set goes through its chunks instead,
// so both halves at once come only on the serial path.
void MulRecords(bool coupling, dof_window_t y, const_dof_window_t x, bool upper, bool lower, double s)
{
    for (int32_t r = 0; r < LR_COUNT; ++r) {
        const LevelRecord record = static_cast<LevelRecord>(r);
        if (!InSet(record, coupling))
            continue;
        // The factor s is not handed on here; the one caller that asks for both halves passes 1.0.
        if (upper && lower && tpath != 0) {
            MulRecordSymmetric(record, y, x);
            continue;
        }
        if (upper) {
            if (tpath != 0)
                MulRecordUpper(record, y, x, s);
            else
                MulRecordUpperOmp(record, y, x, s);
        }
        if (lower) {
            if (tpath != 0)
                MulRecordLower(record, y, x, s);
            else
                MulRecordLowerOmp(record, y, x, s);
        }
    }
}

// The coupling records on the threaded path as steps of a region's part.
void MulCouplingRecords(dof_window_t y, const_dof_window_t x, bool upper, bool lower, double s,
                        const team_share_t& me)
{
    for (int32_t r = 0; r < LR_COUNT; ++r) {
        const LevelRecord record = static_cast<LevelRecord>(r);
        if (!InSet(record, true))
            continue;
        if (upper)
            MulRecordUpperOmp(record, y, x, s, me);
        if (lower)
            MulRecordLowerOmp(record, y, x, s, me);
    }
}

// Opens no region: the calling thread handles its own share of the count, so y is complete only
// when the whole team has called it.
template <class D>
void MulDiagonals(Vec3d* y, const Vec3d* x, const D* d, int32_t count, const team_share_t& me)
{
    for (int64_t i = me.lo(count); i < me.hi(count); ++i)
        y[i] = MulSym(d[i], x[i]);
}

void CheckHierarchicBlocks()
{
    if ((HierarchicDiagonals() > 0 && !k22.diag) || (FaceDiagonals() > 0 && !k22_faces.diag))
        InternalError("The hierarchic blocks of the level are not in memory");
}

template <class V, class F>
void GatherRHSAs(V** rhs, int32_t n, F convert)
{
    // n has to end at a part boundary: with counts 100, 60 and 40 it may be 100, 160 or 200,
    // giving 1, 2 or 3 parts, while 130 is fatal.
    const int32_t counts[3] = {k11.n, HierarchicDiagonals(), FaceDiagonals()};
    const Vec3d* sources[3] = {k11.rhs, k22.rhs, k22_faces.rhs};
    int32_t parts = -1, total = 0;
    for (int32_t k = 0; k < 3; ++k) {
        total += counts[k];
        if (n == total && (k == 0 || counts[k] > 0))
            parts = k + 1;
    }
    if (parts < 0)
        FatalError(FATAL_INTERNAL, "Size of the right hand side does not match size of the matrix");
    // A null pointer gets a new array of at least one entry, left to the caller; otherwise the
    // caller's own array must have room for n entries.
    if (!*rhs)
        *rhs = static_cast<V*>(Allocate(sizeof(V) * static_cast<size_t>(std::max(n, 1)), nullptr));
    V* next = *rhs;
    for (int32_t k = 0; k < parts; ++k) {
        if (counts[k] > 0 && !sources[k])
            InternalError("The right-hand side of the level is not in memory");
        for (int32_t i = 0; i < counts[k]; ++i)
            *next++ = convert(sources[k][i]);
    }
}

template <class D>
void PrintDiagRange(const char* label, const D* d, int32_t count)
{
    // Off-diagonal terms of the blocks are left out. With count 0 the starting values remain and
    // the printed ratio is -1.
    double lo = DBL_MAX, hi = -DBL_MAX;
    for (int32_t i = 0; i < count; ++i)
        for (double v : {static_cast<double>(d[i].xx), static_cast<double>(d[i].yy), static_cast<double>(d[i].zz)}) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    Message("%s: minDiag = %.4g   maxDiag = %.4g   ratio = %.4g\n", label, lo, hi, hi / lo);
}

} // namespace

// With k11.n = 100, 60 k22 diagonals and 40 of k22_faces this is 160 at p_cycle 1 and 200 at
// p_cycle 2, the faces starting at entry 160.
int32_t WholeSystemSize() { return k11.n + HierarchicDiagonals() + FaceDiagonals(); }

// y must not overlap x: parts of y are written while later steps still read x.
void MatrixVectorMulRM(Vec3d* y, const Vec3d* x)
{
    const double start = GetTime(0);
    const int32_t n = k11.n;
    if (tpath != 0)
        MulK11Serial(y, x);
    else
        MulK11Omp(y, x);
    if (WholeSystemSize() > n) {
        const double hierarchic = GetTime(0);
        MulHierarchicBlocks(y + n, x + n);
        const double coupling = GetTime(0);
        solver_log.mul_2a_p_22.add(coupling - hierarchic);
        MulK12(y, x + n, 1.0);
        MulK21(y + n, x, 1.0);
        solver_log.mul_2a_p_od12.add(GetTime(0) - coupling);
    }
    solver_log.matrix_vector_mul_rm.add(GetTime(0) - start);
}

void MulK12(Vec3d* r_v, const Vec3d* z_h, double s)
{
    const int32_t n = k11.n;
    MulRecords(true, dof_window_t{r_v, 0, n}, const_dof_window_t{z_h, n, WholeSystemSize()}, true, false, s);
}

void MulK21(Vec3d* y_h, const Vec3d* w_v, double s)
{
    const int32_t n = k11.n;
    MulRecords(true, dof_window_t{y_h, n, WholeSystemSize()}, const_dof_window_t{w_v, 0, n}, false, true, s);
}

void SubtractK12Product(Vec3d* r_v, const Vec3d* z_h)
{
    const double start = GetTime(0);
    MulK12(r_v, z_h, -1.0);
    solver_log.mul_2a_p_od12_right.add(GetTime(0) - start);
}

void MulHierarchicBlocks(Vec3d* y_h, const Vec3d* x_h)
{
    const int32_t h = HierarchicDiagonals(), f = FaceDiagonals();
    CheckHierarchicBlocks();
    MulDiagonals(y_h, x_h, k22.diag, h);
    MulDiagonals(y_h + h, x_h + h, k22_faces.diag, f);
    if (tpath != 0)
        MulRecords(false, HierarchicWindow(y_h), HierarchicWindow(x_h), true, true, 1.0);
    else
        MulSymmetricRecordsOmp(HierarchicSet(), HierarchicWindow(y_h), HierarchicWindow(x_h));
}

// Has to run outside a parallel region and before the chunk functions, which check nothing
// themselves. The coupling records get copies and the hierarchic set its chunks; k12 with active
// edges takes part in both. Call it again after InvalidateTransposedBlocks, which drops both.
void PrepareThreadedProducts()
{
    CheckHierarchicBlocks();
    for (int32_t r = 0; r < LR_COUNT; ++r) {
        const LevelRecord record = static_cast<LevelRecord>(r);
        if (InSet(record, true))
            PrepareRecordCopy(record);
    }
    PrepareSymmetricRecords(HierarchicSet(), k11.n, WholeSystemSize());
}

void MulK12(Vec3d* r_v, const Vec3d* z_h, double s, const team_share_t& me)
{
    const int32_t n = k11.n;
    MulCouplingRecords(dof_window_t{r_v, 0, n}, const_dof_window_t{z_h, n, WholeSystemSize()}, true, false, s, me);
}

void MulK21(Vec3d* y_h, const Vec3d* w_v, double s, const team_share_t& me)
{
    const int32_t n = k11.n;
    MulCouplingRecords(dof_window_t{y_h, n, WholeSystemSize()}, const_dof_window_t{w_v, 0, n}, false, true, s, me);
}

// Overwrites y_h. The shares are cut from h and f separately, while AddHierarchicSums cuts h + f
// as one window, so a thread's ranges can differ between the two and the team must wait in
// between.
void MulHierarchicDiagonals(Vec3d* y_h, const Vec3d* x_h, const team_share_t& me)
{
    const int32_t h = HierarchicDiagonals(), f = FaceDiagonals();
    MulDiagonals(y_h, x_h, k22.diag, h, me);
    MulDiagonals(y_h + h, x_h + h, k22_faces.diag, f, me);
}

int64_t HierarchicChunks() { return SymmetricChunks(); }

void MulHierarchicChunk(int64_t c, const Vec3d* x_h) { MulSymmetricChunk(c, x_h); }

// Needs the buffers of all chunks finished: a dof in this thread's share may have slots in chunks
// that other threads took.
void AddHierarchicSums(Vec3d* y_h, const team_share_t& me)
{
    const int64_t window = WholeSystemSize() - k11.n;
    AddSymmetricSums(y_h, me.lo(window), me.hi(window));
}

// Bytes of a record's blocks and their column indices, 0 for a record not in use.
int64_t RecordBlockBytes(LevelRecord record)
{
    const level_record_view_t k = LevelRecordView(record);
    if (!LevelRecordInUse(record) || !k.hasBlocks())
        return 0;
    return static_cast<int64_t>(sizeof(LevelBlock) + sizeof(int32_t)) * k.xadj[k.level_start[k.groups]];
}

int64_t CouplingProductBytes() { return RecordBlockBytes(LR_K12) + RecordBlockBytes(LR_K12_FACES); }

int64_t LevelProductBytes()
{
    int64_t bytes = 0;
    if (tpath != 0) {
        for (int32_t r = 0; r < LR_COUNT; ++r)
            bytes += RecordBlockBytes(static_cast<LevelRecord>(r));
    } else {
        // SymmetricRecordsBytes is 0 while nothing is prepared, so the chunks are built here if
        // need be; the call therefore belongs outside a parallel region.
        PrepareThreadedProducts();
        // Coupling blocks count twice, once for MulK12 and once for MulK21; the chunks go over
        // theirs once for both halves.
        bytes = 2 * CouplingProductBytes() + SymmetricRecordsBytes();
    }
    const int64_t h = HierarchicDiagonals() + FaceDiagonals();
    bytes += h * static_cast<int64_t>(sizeof(LevelDiagBlock));
    return bytes + 2 * static_cast<int64_t>(sizeof(Vec3d)) * 2 * (h + k11.n);
}

void GetRHS(Vec3f** rhs, int32_t n)
{
    GatherRHSAs(rhs, n, [](const Vec3d& v) { return Narrowed(v); });
}

void GetRHS2(Vec3d** rhs, int32_t n)
{
    GatherRHSAs(rhs, n, [](const Vec3d& v) { return v; });
}

// The k11 index stays, as it holds rows and positions but no values. Copies and chunks come back
// with the next PrepareThreadedProducts.
void InvalidateTransposedBlocks()
{
    FreeLevelRecordCopies();
    FreeSymmetricRecords();
}

void FreeTransposedIndexes()
{
    FreeLevelRecordCopies();
    FreeSymmetricRecords();
    // Swapping with an empty vector gives the memory back, where clear would keep the capacity.
    // Size 0 never equals n + 1, so the next threaded k11 product with half storage builds the
    // index anew.
    std::vector<int32_t>().swap(k11.colptr);
    std::vector<std::pair<int32_t, int32_t>>().swap(k11.colent);
}

void PrintDiagRangeSymMat3d(const char* label, const SymMat3d* d, int32_t count) { PrintDiagRange(label, d, count); }
