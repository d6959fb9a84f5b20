#include "platform/sparse_cholesky.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <suitesparse/cholmod.h>

#include "control/base/exit_steps.h"
#include "control/base/fatal_error.h"
#include "control/base/zero_fill.h"
#include "platform/supernodal_factorisation.h"
#include "platform/thread_teams.h"

namespace {

// The kit runs its supernodes one after another, its dense kernels on a team only where
// they are large: below 1e10 operations its teams made it as slow or slower. Ours shares the
// elimination tree, and pays from about 1e9 operations: on the vertex graphs of boxes beside
// other work, a 60 x 6 x 6 box (4e8) took as long on 2 threads as on 1 and longer on 4, an
// 80 x 8 x 8 box (2e9) half as long on 4 and longer on 8 than on 4, a 24^3 box (4e10) 0.30
// of its one-thread time on 4 and 0.21 on 8 (bench/bench_coarse_factor.cpp, some ten jobs
// on eight processors; at twenty no team paid below 1e10). Smaller factors stay with the kit
// on one thread, as they were: there its factor's rounding is the one the runs were proven
// with, and on one thread ours was no faster (0.88 to 1.09 times the kit's speed).
constexpr double TEAM_FACTOR_OPERATIONS = 1e9;
constexpr int32_t TEAM_FACTOR_THREADS = 4;
constexpr double LARGE_TEAM_FACTOR_OPERATIONS = 1e10;
constexpr int32_t MOST_FACTOR_THREADS = 8;

// The kit allocates its factor's values and writes them on one thread as it goes, and the
// system clears the pages of a new block on their first write: for a factor of hundreds of
// megabytes under a hypervisor that clearing took as long as the factorisation. From this
// many values (8 MB) the team writes the pages first; the kit then overwrites every value.
constexpr size_t TOUCHED_VALUES = size_t{1} << 20;

// A failure of the kit's solve ends the process with code 3, after the exit steps (the work
// file is removed).
[[noreturn]] void SolveFailure(int status)
{
    std::printf("\nERROR during solution: %d", status);
    std::fflush(stdout);
    RunExitSteps();
    _exit(3);
}

void CheckStatus(const cholmod_common* common)
{
    if (common->status == CHOLMOD_OUT_OF_MEMORY)
        FatalError(FATAL_OUT_OF_MEMORY, "Out of memory");
    if (common->status < CHOLMOD_OK)
        FatalError(FATAL_INTERNAL, "Sparse Cholesky failure, status %d", common->status);
}

} // namespace

// A factor of fewer entries (8 MB) streams from the caches fast enough on one thread: a
// team's barriers and its trunk of small supernodes made such solves slower, not faster. At
// 1M-2M entries the team broke even on cubes and took a third off elongated parts.
size_t team_solve_min_entries = size_t{1} << 20;

int32_t FactorisationThreads(double operations, int32_t threads)
{
    if (!(operations >= TEAM_FACTOR_OPERATIONS))
        return 1;
    const int32_t most = operations >= LARGE_TEAM_FACTOR_OPERATIONS ? MOST_FACTOR_THREADS : TEAM_FACTOR_THREADS;
    return std::max(1, std::min(threads, most));
}

supernodal_factor_t SparseCholesky::supernodalView() const
{
    supernodal_factor_t f;
    if (!_factor || !_factor->is_super)
        return f;
    const cholmod_factor* L = _factor;
    f.n = static_cast<int64_t>(L->n);
    f.supernodes = static_cast<int64_t>(L->nsuper);
    f.super = static_cast<const int64_t*>(L->super);
    f.pi = static_cast<const int64_t*>(L->pi);
    f.px = static_cast<const int64_t*>(L->px);
    f.rows = static_cast<const int64_t*>(L->s);
    f.values = static_cast<const double*>(L->x);
    f.perm = static_cast<const int64_t*>(L->Perm);
    return f;
}

double SparseCholesky::smallestPivotRatio(const double* diagonal, const std::vector<char>& judged,
                                          int32_t* column) const
{
    double smallest = 1.0;
    *column = -1;
    if (_failed_column >= 0 && judged[_failed_column]) {
        *column = _failed_column;
        return 0.0;
    }
    if (!_factor || _failed_column >= 0)
        return smallest;
    const cholmod_factor* L = _factor;
    const double* x = static_cast<const double*>(L->x);
    const int64_t* perm = static_cast<const int64_t*>(L->Perm);
    auto visit = [&](int64_t j, double l) {
        const int64_t row = perm ? perm[j] : j;
        if (!judged[row])
            return;
        // An LDL' factor holds the pivot itself.
        const double ratio = (L->is_ll ? l * l : l) / diagonal[row];
        if (*column < 0 || ratio < smallest) {
            smallest = ratio;
            *column = static_cast<int32_t>(row);
        }
    };
    if (L->is_super) {
        const int64_t* super = static_cast<const int64_t*>(L->super);
        const int64_t* pi = static_cast<const int64_t*>(L->pi);
        const int64_t* px = static_cast<const int64_t*>(L->px);
        for (size_t s = 0; s < L->nsuper; ++s) {
            const int64_t rows = pi[s + 1] - pi[s];
            for (int64_t j = super[s]; j < super[s + 1]; ++j)
                visit(j, x[px[s] + (j - super[s]) * (rows + 1)]);
        }
    } else {
        const int64_t* p = static_cast<const int64_t*>(L->p);
        for (size_t j = 0; j < L->n; ++j)
            visit(static_cast<int64_t>(j), x[p[j]]);
    }
    return smallest;
}

SparseCholesky::SparseCholesky(Ordering ordering, Numeric numeric) : _common(new cholmod_common), _numeric(numeric)
{
    cholmod_l_start(_common);
    _common->final_ll = 1;
    _common->quick_return_if_not_posdef = 1;
    _common->print = 0;
    if (ordering == NESTED_DISSECTION) {
        // The kit's own choice keeps AMD wherever its fill looks low, and on elongated parts
        // that is a chain of supernodes no team can share. METIS alone, and never AMD in its
        // place for a dense graph (a guard against a fault of an old METIS).
        _common->nmethods = 1;
        _common->method[0].ordering = CHOLMOD_METIS;
        _common->metis_memory = 0.0;
        _common->metis_nswitch = 0;
    }
}

SparseCholesky::~SparseCholesky()
{
    release();
    cholmod_l_finish(_common);
    delete _common;
}

void SparseCholesky::writeValuePages(int32_t threads)
{
    if (!_factor->is_super || _factor->xsize < TOUCHED_VALUES)
        return;
    makeValuesReal();
    ZeroFill(static_cast<double*>(_factor->x), static_cast<int64_t>(_factor->xsize), threads);
}

cholmod_sparse SparseCholesky::lowerView(double* a) const
{
    cholmod_sparse A{};
    A.nrow = A.ncol = static_cast<size_t>(_n);
    A.nzmax = _row_indices.size();
    A.p = const_cast<int64_t*>(_col_starts.data());
    A.i = const_cast<int64_t*>(_row_indices.data());
    A.x = a;
    A.stype = -1;
    A.itype = CHOLMOD_LONG;
    A.xtype = a ? CHOLMOD_REAL : CHOLMOD_PATTERN;
    A.dtype = CHOLMOD_DOUBLE;
    A.sorted = 0;
    A.packed = 1;
    return A;
}

void SparseCholesky::analyse(int32_t n, const int32_t* ia, const int32_t* ja, Method method, bool verbose)
{
    release();
    _n = n;
    const int64_t nnz = ia[n] - 1;
    // The upper triangle by rows is the lower triangle by columns.
    _col_starts.resize(static_cast<size_t>(n) + 1);
    for (int32_t r = 0; r <= n; ++r)
        _col_starts[r] = ia[r] - 1;
    _row_indices.resize(static_cast<size_t>(nnz));
    for (int64_t k = 0; k < nnz; ++k)
        _row_indices[k] = ja[k] - 1;

    cholmod_sparse A = lowerView(nullptr);
    _common->print = verbose ? 3 : 0;
    _common->supernodal = method == SUPERNODAL ? CHOLMOD_SUPERNODAL : CHOLMOD_SIMPLICIAL;
    RunWithThreadLimit(1, [&] { _factor = cholmod_l_analyze(&A, _common); });
    CheckStatus(_common);
    _factor_nonzeros = static_cast<int64_t>(_common->lnz);
    _factor_operations = _common->fl;
}

int SparseCholesky::factor(int32_t n, const int32_t* ia, const int32_t* ja, double* a, Method method,
                           bool verbose, int32_t threads)
{
    _failed_column = -1;
    analyse(n, ia, ja, method, verbose);
    threads = std::max(threads, 1);
    _factor_threads = _numeric == BY_SIZE ? FactorisationThreads(_factor_operations, threads) : threads;
    const bool own = _factor->is_super && (_numeric == OWN || (_numeric == BY_SIZE && _factor_threads > 1));
    int64_t failed = -1;
    if (own) {
        failed = factorSupernodes(a);
    } else {
        if (threads > 1)
            writeValuePages(threads);
        cholmod_sparse A = lowerView(a);
        RunWithThreadLimit(_factor_threads, [&] { cholmod_l_factorize(&A, _factor, _common); });
        CheckStatus(_common);
        if (_common->status == CHOLMOD_NOT_POSDEF || _factor->minor < static_cast<size_t>(n))
            failed = static_cast<int64_t>(std::min(_factor->minor, static_cast<size_t>(n - 1)));
    }
    if (failed >= 0) {
        const int64_t* perm = static_cast<const int64_t*>(_factor->Perm);
        _failed_column = static_cast<int32_t>(perm ? perm[failed] : failed);
        release();
        return NOT_POSITIVE_DEFINITE;
    }
    return 0;
}

void SparseCholesky::makeValuesReal()
{
    if (!cholmod_l_change_factor(CHOLMOD_REAL, 1, 1, 1, 1, _factor, _common))
        CheckStatus(_common);
    if (!_factor->x)
        FatalError(FATAL_INTERNAL, "Sparse Cholesky failure: the factor has no values");
}

int64_t SparseCholesky::factorSupernodes(const double* a)
{
    makeValuesReal();
    SupernodalFactorisation numeric(supernodalView(), _col_starts.data(), _row_indices.data(), _factor_threads);
    int64_t failed = -1;
    RunWithThreadLimit(_factor_threads, [&] { failed = numeric.factor(a, static_cast<double*>(_factor->x)); });
    _factor->minor = failed >= 0 ? static_cast<size_t>(failed) : _factor->n;
    return failed;
}

void SparseCholesky::solve(const double* b, double* x, bool verbose, int32_t threads)
{
    if (!_factor)
        SolveFailure(-1);
    if (SupernodalSolve* team = teamSolve(threads)) {
        team->solve(b, x);
        return;
    }
    _common->print = verbose ? 3 : 0;
    cholmod_dense B{};
    B.nrow = B.d = B.nzmax = static_cast<size_t>(_n);
    B.ncol = 1;
    B.x = const_cast<double*>(b);
    B.xtype = CHOLMOD_REAL;
    B.dtype = CHOLMOD_DOUBLE;
    int solved = 0;
    RunWithThreadLimit(threads,
                    [&] { solved = cholmod_l_solve2(CHOLMOD_A, _factor, &B, nullptr, &_x, nullptr, &_y, &_e, _common); });
    if (!solved)
        SolveFailure(_common->status);
    std::memcpy(x, _x->x, sizeof(double) * static_cast<size_t>(_n));
}

SupernodalSolve* SparseCholesky::teamSolve(int32_t threads)
{
    if (_factor && _factor->is_super && _factor->xsize < team_solve_min_entries)
        return nullptr;
    return partSolve(threads);
}

SupernodalSolve* SparseCholesky::partSolve(int32_t threads)
{
    if (threads <= 1 || !_factor || !_factor->is_super)
        return nullptr;
    if (!_team_solve || _team_solve->threads() != threads)
        _team_solve = std::make_unique<SupernodalSolve>(supernodalView(), threads);
    return _team_solve.get();
}

int64_t SparseCholesky::solveBytes() const
{
    if (!_factor)
        return 0;
    const int64_t entries = _factor->is_super ? static_cast<int64_t>(_factor->xsize) + static_cast<int64_t>(_factor->ssize)
                                              : 2 * static_cast<int64_t>(_factor->nzmax);
    return 2 * 8 * entries;
}

void SparseCholesky::release()
{
    _team_solve.reset();
    if (_factor)
        cholmod_l_free_factor(&_factor, _common);
    for (cholmod_dense** d : {&_x, &_y, &_e})
        if (*d)
            cholmod_l_free_dense(d, _common);
}
