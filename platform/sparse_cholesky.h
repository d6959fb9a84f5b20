#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/supernodal_solve.h"

struct cholmod_common_struct;
struct cholmod_factor_struct;
struct cholmod_dense_struct;
struct cholmod_sparse_struct;

// The threads the numeric factorisation runs on, at most `threads`, for a factor that takes
// `operations` floating-point operations (the symbolic analysis's count): 1 for a factor too
// small for a team, which the kit then makes alone.
int32_t FactorisationThreads(double operations, int32_t threads);

// Supernodal factors of fewer entries are solved by the kit on one thread, larger ones by a
// team (SupernodalSolve).
extern size_t team_solve_min_entries;

// Sparse Cholesky factor of a symmetric positive-definite matrix held as the 1-based
// upper-triangle compressed-row arrays (ia, ja, a); the caller keeps those arrays as the
// master copy. Called from the main thread only; every call runs no more threads than the
// count it is given, the kit's own teams and the dense kernels' alike.
class SparseCholesky {
public:
    enum Method { SUPERNODAL, SIMPLICIAL };
    // The fill-reducing ordering: nested dissection (METIS alone), or the kit's own choice
    // (AMD, with METIS tried only when AMD's fill looks high), which the benchmarks print
    // beside it.
    enum Ordering { NESTED_DISSECTION, KIT_CHOICE };
    static constexpr int NOT_POSITIVE_DEFINITE = -4;

    // Who computes a supernodal factor's values on how many threads: by the factor's size
    // (FactorisationThreads; our team over the elimination tree where that gives a team, the
    // kit on one thread otherwise), or always ours or always the kit's, on the threads given
    // (what the benchmarks and tests compare).
    enum Numeric { BY_SIZE, OWN, KIT };
    explicit SparseCholesky(Ordering ordering = NESTED_DISSECTION, Numeric numeric = BY_SIZE);
    ~SparseCholesky();
    SparseCholesky(const SparseCholesky&) = delete;
    SparseCholesky& operator=(const SparseCholesky&) = delete;

    // 0 on success, NOT_POSITIVE_DEFINITE when a pivot fails. Out of memory is fatal 15,
    // any other failure fatal 1. `a` must stay alive and unchanged until release. The
    // analysis runs on one thread, the numeric factorisation on FactorisationThreads (BY_SIZE)
    // or on `threads`.
    int factor(int32_t n, const int32_t* ia, const int32_t* ja, double* a, Method method, bool verbose,
               int32_t threads);
    // The analysis alone, on one thread: the ordering and the factor's structure (its
    // supernodes, non-zeros and operations) without values; fatal as factor is.
    void analyse(int32_t n, const int32_t* ia, const int32_t* ja, Method method, bool verbose);
    // x = A^-1 b, a large supernodal factor's shared by a team of `threads`; a failure
    // prints its text, runs the exit steps and ends the process with exit code 3.
    void solve(const double* b, double* x, bool verbose, int32_t threads);
    // The team solve that solve runs at `threads`, made ready; null when the factor is solved
    // by the kit on one thread (none, simplicial, small, or one thread).
    SupernodalSolve* teamSolve(int32_t threads);
    // The same schedule for a small supernodal factor too, for a part of a region to run
    // beside the other threads' work (on a part of one thread it streams the factor as the
    // kit does); null for none, a simplicial factor or one thread.
    SupernodalSolve* partSolve(int32_t threads);
    void release();
    bool hasFactor() const { return _factor != nullptr; }
    // The threads the last numeric factorisation ran on.
    int32_t factorThreads() const { return _factor_threads; }
    // Non-zeros of the factor, diagonal included.
    int64_t factorNonZeros() const { return _factor_nonzeros; }
    // Floating-point operations of the last factorisation, by the analysis's count.
    double factorOperations() const { return _factor_operations; }
    // The smallest pivot of the factor over the diagonal entry of the matrix in its column,
    // L_jj^2 / A_jj, among the columns j that judged marks, with A_jj = diagonal[j] in the
    // matrix's own numbering; column receives j. After a failed factorisation 0 and the
    // column that failed when judged marks it; else, or without a factor, 1 and -1.
    double smallestPivotRatio(const double* diagonal, const std::vector<char>& judged, int32_t* column) const;
    // The factor's supernodes, all empty unless the factor is supernodal.
    supernodal_factor_t supernodalView() const;
    // Bytes one solve reads of the factor: its values and row indices, once forward and once
    // back.
    int64_t solveBytes() const;

private:
    // The lower triangle by columns, aliasing the values a (the pattern alone when null).
    cholmod_sparse_struct lowerView(double* a) const;
    // The analysed supernodal factor's values allocated (their first write is the caller's).
    void makeValuesReal();
    // Makes a large analysed supernodal factor's values real and writes their pages on a team
    // of `threads`; smaller or simplicial factors are left to the kit.
    void writeValuePages(int32_t threads);
    // The values of the analysed supernodal factor from a, by our own factorisation on
    // _factor_threads: -1, or the column whose pivot failed, in the factor's order.
    int64_t factorSupernodes(const double* a);

    cholmod_common_struct* _common = nullptr;
    Numeric _numeric;
    cholmod_factor_struct* _factor = nullptr;
    // Solve workspace kept between calls: the coarse solve runs once or twice per iteration.
    cholmod_dense_struct* _x = nullptr;
    cholmod_dense_struct* _y = nullptr;
    cholmod_dense_struct* _e = nullptr;
    // The team's solve of a supernodal factor, made for the thread count it was last called with.
    std::unique_ptr<SupernodalSolve> _team_solve;
    std::vector<int64_t> _col_starts;
    std::vector<int64_t> _row_indices;
    int32_t _n = 0;
    int64_t _factor_nonzeros = 0;
    double _factor_operations = 0.0;
    int32_t _factor_threads = 1;
    int32_t _failed_column = -1; // of the last factorisation, in the matrix's numbering
};
