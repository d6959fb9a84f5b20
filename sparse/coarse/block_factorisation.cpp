/*
 * Factorises a sparse symmetric block matrix in place and solves with the result, using one
 * template for 3x3 and 6x6 blocks. FactorBlocks checks the arrays, saves the diagonal if pivot
 * ratios are wanted, calls the supernodal factorisation and turns the saved diagonal into ratios.
 * The factor replaces the matrix values, so the matrix must be filled again before another
 * factorisation. The solves read those same arrays without checking that a factorisation
 * succeeded, so the caller must look at the returned count first.
 */
#include "sparse/coarse/block_factorisation.h"

#include <algorithm>
#include <cfloat>
#include <vector>

#include "control/base/clocks.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/base/solver_log.h"
#include "control/globals.h"
#include "sparse/coarse/column_cholesky.h"
#include "sparse/coarse/supernodal_cholesky.h"
#include "sparse/level/level_matrices.h"
#include "sparse/whole_matrix_product.h"

namespace {

using column_cholesky::Block;

void PrintDiagRangeSymMat6d(const char* label, const SymMat6d* d, int32_t count)
{
    // With a count of 0 these start values would be printed; FactorBlocks returns before that for
    // an empty block.
    double lo = DBL_MAX, hi = -DBL_MAX;
    for (int32_t i = 0; i < count; ++i)
        for (int k = 0; k < 6; ++k) {
            lo = std::min(lo, d[i].a[SYM6_INDEX[k][k]]);
            hi = std::max(hi, d[i].a[SYM6_INDEX[k][k]]);
        }
    Message("%s: minDiag = %.4g   maxDiag = %.4g   ratio = %.4g\n", label, lo, hi, hi / lo);
}

void PrintDiagRange(const SymMat3d* d, int32_t n) { PrintDiagRangeSymMat3d("b2", d, n); }
void PrintDiagRange(const SymMat6d* d, int32_t n) { PrintDiagRangeSymMat6d("b2", d, n); }

// Overloaded for the two block types, so that the templates can read a diagonal without knowing
// how it is stored.
double DiagonalEntry(const SymMat3d& d, int k) { return k == 0 ? d.xx : (k == 1 ? d.yy : d.zz); }
double DiagonalEntry(const SymMat6d& d, int k) { return d.a[SYM6_INDEX[k][k]]; }

// The diagonal of a block's lower factor holds the square roots of its scalar pivots.
template <int B, class Diag>
void PivotRatios(const Diag* factor, int32_t n, std::vector<double>& ratios)
{
    for (int32_t i = 0; i < n; ++i)
        for (int k = 0; k < B; ++k) {
            // On entry r holds A_jj, afterwards the ratio: A_jj = 4 and a factor entry of 1 give
            // 0.25, so elimination took away three quarters of the diagonal. A ratio near 0 marks
            // a column almost dependent on earlier ones.
            const double l = DiagonalEntry(factor[i], k);
            double& r = ratios[static_cast<size_t>(B) * i + k];
            r = l * l / r;
        }
}

template <int B>
int32_t FactorBlocks(b_matrix_t* b, void* diag, void* off, const char* started, const char* name,
                     std::vector<double>* pivot_ratios)
{
    using Diag = typename Block<B>::Diag;
    using Off = typename Block<B>::Off;
    // An empty block leaves pivot_ratios as it was; the vector is not emptied.
    if (b->n == 0)
        return 0;
    // A purely diagonal matrix may come without an off-diagonal array.
    if (!b->is_double || !diag || (b->n_mat > 0 && !off))
        InternalError("The coarse block has no double values to factorise");
    Message("%s", started);
    const double start = GetTime(0);
    Diag* d = static_cast<Diag*>(diag);
    PrintDiagRange(d, b->n);
    // The matrix's diagonal, over which the pivots are measured.
    if (pivot_ratios) {
        // The diagonal has to be saved before FactorSupernodes, which overwrites d.
        pivot_ratios->resize(static_cast<size_t>(B) * b->n);
        for (int32_t i = 0; i < b->n; ++i)
            for (int k = 0; k < B; ++k)
                (*pivot_ratios)[static_cast<size_t>(B) * i + k] = DiagonalEntry(d[i], k);
    }
    const int32_t left =
        supernodal_cholesky::FactorSupernodes<B>(b->n, b->xlnz, b->xnzsub, b->nzsub, d, static_cast<Off*>(off), omp);
    Message("Finished %s. Time %.1f\n", name, GetTime(0) - start);
    // After a failure d is not a complete factor, so its range is not printed.
    if (left == 0)
        PrintDiagRange(d, b->n);
    if (pivot_ratios && left == 0) {
        PivotRatios<B>(d, b->n, *pivot_ratios);
    } else if (pivot_ratios) {
        // The columns before the failed one number n - left: with 3x3 blocks, n = 10 and left = 4,
        // block column 6 failed and entries 18 to 20 become 0.
        std::fill(pivot_ratios->begin(), pivot_ratios->end(), 1.0);
        if (B == 3)
            std::fill_n(pivot_ratios->begin() + static_cast<size_t>(B) * (b->n - left), B, 0.0);
    }
    return left;
}

} // namespace

int32_t FactorisationD(b_matrix_t* b, std::vector<double>* pivot_ratios)
{
    return FactorBlocks<3>(b, b->diag, b->offdiag, "Started Factorisation-D \n", "Factorisation-D", pivot_ratios);
}

// Everything this system factorises holds double blocks; a float block has no factor here.
int32_t FactorSparse(b_matrix_t* b, std::vector<double>* pivot_ratios) { return FactorisationD(b, pivot_ratios); }

int32_t FactorSparseD(b_matrix_t* b, std::vector<double>* pivot_ratios)
{
    return FactorBlocks<6>(b, b->diag6, b->offdiag6, "Started FactorSparseD\n", "FactorSparseD", pivot_ratios);
}

// x holds the right-hand side on entry and the solution on return. The time goes to the same total
// as that of SolveSparseD.
void SolveSparse(const b_matrix_t* b, Vec3d* x)
{
    const double start = GetTime(0);
    column_cholesky::SolveColumns<Block<3>>(b->n, b->xlnz, b->xnzsub, b->nzsub, static_cast<const SymMat3d*>(b->diag),
                                            static_cast<const Mat3d*>(b->offdiag), x);
    solver_log.solve_sparse_time.add(GetTime(0) - start);
}

void SolveSparseD(const b_matrix_t* b, Vec6d* x)
{
    const double start = GetTime(0);
    column_cholesky::SolveColumns<Block<6>>(b->n, b->xlnz, b->xnzsub, b->nzsub,
                                            static_cast<const SymMat6d*>(b->diag6),
                                            static_cast<const Mat6d*>(b->offdiag6), x);
    solver_log.solve_sparse_time.add(GetTime(0) - start);
}
