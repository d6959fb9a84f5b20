/*
 * Solves a sparse symmetric system by ordering it, factorising it once and substituting for each
 * right-hand side. Analysis turns the map of rows into a graph, takes over its ordering and
 * symbolic factor, and scatters the matrix values into the factor's storage. Factorisation
 * overwrites these values in place, and the state field records the outcome, so a new matrix has
 * to go through analysis again. Solving factorises on demand and works in the ordered numbering
 * between two permutations of the vector.
 */
#include "sparse/coarse/qmd_solver.h"

#include <algorithm>
#include <cfloat>
#include <new>

#include "control/base/allocation.h"
#include "control/base/clocks.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "sparse/coarse/column_cholesky.h"
#include "sparse/coarse/minimum_degree.h"

template <typename Value, typename Rhs>
void QMDSolver<Value, Rhs>::clear()
{
    n = 0;
    state = NOT_FACTORED;
    // Swapping with an empty vector gives the memory back, which clear() on the vector need not
    // do.
    for (std::vector<int32_t>* v : {&invp, &perm, &xlnz, &xnzsub, &nzsub})
        std::vector<int32_t>().swap(*v);
    std::vector<Value>().swap(lnz);
    std::vector<Value>().swap(diag);
}

template <typename Value, typename Rhs>
void QMDSolver<Value, Rhs>::analyse(const SparseRows& matrix)
{
    clear();
    if (matrix.empty())
        return;
    if (matrix.begin()->first < 0)
        InternalError("QMDSolver: row %d of the matrix is negative", matrix.begin()->first);
    // The map is sorted, so its last key is the largest row: keys 0, 1 and 4 give 5 equations.
    n = matrix.rbegin()->first + 1;
    std::vector<int32_t> xadj(static_cast<size_t>(n) + 1, 0);
    for (const auto& row : matrix)
        for (const auto& entry : row.second) {
            if (entry.first < 0 || entry.first >= n)
                InternalError("QMDSolver: column %d of row %d lies outside the %d equations", entry.first,
                              row.first, n);
            // Each off-diagonal entry counts for both of its vertices, because the graph holds
            // both triangles. A pair given in both rows would therefore appear twice.
            if (entry.first != row.first) {
                ++xadj[row.first];
                ++xadj[entry.first];
            }
        }
    int32_t total = 0;
    // Turns counts into starts: 2, 1, 1 become 0, 2, 3, and the extra last slot receives the total
    // 4.
    for (int32_t i = 0; i <= n; ++i) {
        const int32_t count = xadj[i];
        xadj[i] = total;
        total += count;
    }
    std::vector<int32_t> adjncy(static_cast<size_t>(total)), next(xadj.begin(), xadj.end() - 1);
    for (const auto& row : matrix)
        for (const auto& entry : row.second)
            if (entry.first != row.first) {
                adjncy[next[row.first]++] = entry.first;
                adjncy[next[entry.first]++] = row.first;
            }
    symbolic_factor_t f;
    OrderAndAnalyse(n, xadj.data(), adjncy.data(), &f);
    invp.swap(f.invp);
    perm.swap(f.perm);
    xlnz.swap(f.xlnz);
    xnzsub.swap(f.xnzsub);
    nzsub.swap(f.nzsub);
    lnz.assign(static_cast<size_t>(f.n_lnz), Value(0));
    // A row without its diagonal gets a zero pivot, which the factorisation reports.
    diag.assign(static_cast<size_t>(n), Value(0));
    for (const auto& row : matrix)
        for (const auto& entry : row.second) {
            // The values can be placed only now, since their slots depend on the ordering and the
            // symbolic factor.
            if (entry.first == row.first)
                diag[invp[row.first]] = entry.second;
            else
                putInMat(invp[row.first], invp[entry.first], entry.second);
        }
}

template <typename Value, typename Rhs>
void QMDSolver<Value, Rhs>::putInMat(int32_t i, int32_t j, Value value)
{
    // The factor is kept by column below the diagonal, so the smaller position is the column.
    if (i > j)
        std::swap(i, j);
    // Columns may share subscripts but not values, so the offset within the column is applied to
    // xnzsub and xlnz separately.
    for (int32_t e = xlnz[i]; e < xlnz[i + 1]; ++e)
        if (nzsub[xnzsub[i] + (e - xlnz[i])] == j) {
            lnz[e] = value;
            return;
        }
    FatalError(FATAL_INTERNAL, "Failure in putInMat: i = %d j = %d", i, j);
}

template <typename Value, typename Rhs>
int32_t QMDSolver<Value, Rhs>::factorize()
{
    if (n == 0)
        return 0;
    Message("Started QMDSolver::factorize\n");
    const double start = GetTime(0);
    const int32_t left = column_cholesky::FactorColumns<column_cholesky::Scalar>(
        n, xlnz.data(), xnzsub.data(), nzsub.data(), diag.data(), lnz.data());
    if (left > 0)
        Message("QMDSolver::factorize: the pivot of column %d is not positive\n", n - left);
    Message("Finished QMDSolver::factorize. Time %.1f\n", GetTime(0) - start);
    if (left == 0) {
        double lo = DBL_MAX, hi = -DBL_MAX;
        for (Value d : diag) {
            lo = std::min(lo, d);
            hi = std::max(hi, d);
        }
        Message("%s: minDiag = %.4g   maxDiag = %.4g   ratio = %.4g\n", "QMDSolver::sparse", lo, hi, hi / lo);
    }
    return left;
}

template <typename Value, typename Rhs>
int32_t QMDSolver<Value, Rhs>::factor()
{
    // The factor replaces the matrix values, so a second run would start from the wrong numbers.
    // Later calls answer from state, with 0 after success and 1 after a failure.
    if (state != NOT_FACTORED)
        return state == FACTORED ? 0 : 1;
    const int32_t left = factorize();
    state = left == 0 ? FACTORED : FAILED;
    return left;
}

template <typename Value, typename Rhs>
int32_t QMDSolver<Value, Rhs>::solve(Rhs* x)
{
    const int32_t result = factor();
    if (result != 0 || n == 0)
        return result;
    // The factor is in the ordered numbering, so x is brought into it and taken back afterwards. A
    // failed factor returns before x is touched.
    PermuteInPlace(x, sizeof(Rhs), n, invp.data());
    column_cholesky::SolveColumns<column_cholesky::Scalar>(n, xlnz.data(), xnzsub.data(), nzsub.data(), diag.data(),
                                                           lnz.data(), x);
    InversePermuteInPlace(x, sizeof(Rhs), n, invp.data());
    return 0;
}

// The members are defined in this source file, so other units can link only against the
// instantiation made here.
template class QMDSolver<double, double>;

// The caller owns the solver and must delete it.
QMDSolver<double, double>* CreateQMDSolver() { return new (std::nothrow) QMDSolver<double, double>(); }
