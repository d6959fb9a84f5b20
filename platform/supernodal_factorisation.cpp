#include "platform/supernodal_factorisation.h"

#include <algorithm>
#include <cstring>

#include <omp.h>

#include "platform/dense_kernels.h"

namespace {

// A supernode's columns are gathered and updated in blocks of this width: the unit the team
// shares a top supernode by, and the bound of an update's scratch block.
constexpr int32_t BLOCK_COLUMNS = 64;
// What a team's region and its barrier cost a top supernode, in floating-point operations.
constexpr int64_t REGION_OPERATIONS = 200000;

} // namespace

int32_t SupernodalFactorisation::blocks(int32_t s) const
{
    const int64_t cols = _f.super[s + 1] - _f.super[s];
    return static_cast<int32_t>((cols + BLOCK_COLUMNS - 1) / BLOCK_COLUMNS);
}

SupernodalFactorisation::SupernodalFactorisation(const supernodal_factor_t& factor, const int64_t* col_starts,
                                                 const int64_t* rows, int32_t threads)
    : _f(factor), _threads(std::max(threads, 1))
{
    const int32_t ns = static_cast<int32_t>(_f.supernodes);
    const size_t n = static_cast<size_t>(_f.n);
    std::vector<int32_t> owner(n);
    int64_t max_rows = 0;
    for (int32_t s = 0; s < ns; ++s) {
        for (int64_t k = _f.super[s]; k < _f.super[s + 1]; ++k)
            owner[static_cast<size_t>(k)] = s;
        max_rows = std::max(max_rows, _f.pi[s + 1] - _f.pi[s]);
    }

    // Each supernode's rows below its columns (the kit keeps them in ascending order), cut into
    // runs by the supernode they fall in: counted, then listed in the factor's order of the
    // supernodes that send them.
    _update_starts.assign(static_cast<size_t>(ns) + 1, 0);
    auto runs = [&](auto visit) {
        for (int32_t d = 0; d < ns; ++d) {
            const int64_t* r = _f.rows + _f.pi[d];
            const int32_t rows_d = static_cast<int32_t>(_f.pi[d + 1] - _f.pi[d]);
            for (int32_t p = static_cast<int32_t>(_f.super[d + 1] - _f.super[d]); p < rows_d;) {
                const int32_t s = owner[static_cast<size_t>(r[p])];
                int32_t q = p + 1;
                while (q < rows_d && r[q] < _f.super[s + 1])
                    ++q;
                visit(s, update_t{d, p, q - p});
                p = q;
            }
        }
    };
    runs([&](int32_t s, const update_t&) { ++_update_starts[static_cast<size_t>(s) + 1]; });
    for (int32_t s = 0; s < ns; ++s)
        _update_starts[s + 1] += _update_starts[s];
    _updates.resize(static_cast<size_t>(_update_starts[ns]));
    {
        std::vector<int64_t> at(_update_starts.begin(), _update_starts.end() - 1);
        runs([&](int32_t s, const update_t& u) { _updates[static_cast<size_t>(at[s]++)] = u; });
    }

    // A's entries in the factor's numbering, each in the lower triangle: bucketed by column,
    // then each given its place in its supernode's panel.
    std::vector<int64_t> inverse(n);
    for (size_t k = 0; k < n; ++k)
        inverse[static_cast<size_t>(_f.perm ? _f.perm[k] : static_cast<int64_t>(k))] = static_cast<int64_t>(k);
    const int64_t entries = col_starts[n];
    auto permuted = [&](int64_t c, int64_t k, int64_t* row) {
        const int64_t i = inverse[static_cast<size_t>(rows[k])], j = inverse[static_cast<size_t>(c)];
        if (row)
            *row = std::max(i, j);
        return std::min(i, j);
    };
    _entry_starts.assign(n + 1, 0);
    for (size_t c = 0; c < n; ++c)
        for (int64_t k = col_starts[c]; k < col_starts[c + 1]; ++k)
            ++_entry_starts[static_cast<size_t>(permuted(static_cast<int64_t>(c), k, nullptr)) + 1];
    for (size_t j = 0; j < n; ++j)
        _entry_starts[j + 1] += _entry_starts[j];
    _entry_targets.resize(static_cast<size_t>(entries));
    _entry_sources.resize(static_cast<size_t>(entries));
    {
        std::vector<int64_t> at(_entry_starts.begin(), _entry_starts.end() - 1);
        for (size_t c = 0; c < n; ++c)
            for (int64_t k = col_starts[c]; k < col_starts[c + 1]; ++k) {
                int64_t row = 0;
                const size_t j = static_cast<size_t>(permuted(static_cast<int64_t>(c), k, &row));
                _entry_targets[static_cast<size_t>(at[j])] = row;
                _entry_sources[static_cast<size_t>(at[j]++)] = static_cast<int32_t>(k);
            }
    }
    std::vector<int64_t> place(n);
    for (int32_t s = 0; s < ns; ++s) {
        const int64_t rows_s = _f.pi[s + 1] - _f.pi[s];
        for (int64_t p = 0; p < rows_s; ++p)
            place[static_cast<size_t>(_f.rows[_f.pi[s] + p])] = p;
        for (int64_t j = _f.super[s]; j < _f.super[s + 1]; ++j)
            for (int64_t e = _entry_starts[j]; e < _entry_starts[j + 1]; ++e)
                _entry_targets[e] = _f.px[s] + (j - _f.super[s]) * rows_s + place[static_cast<size_t>(_entry_targets[e])];
    }

    // A top supernode is shared by its column blocks, and pays for its region.
    const subtree_split_t split = SplitSubtrees(SupernodalTree(_f, SupernodeOperations), _threads, [&](int32_t s) {
        return SupernodeOperations(_f, s) / std::min(_threads, blocks(s)) + REGION_OPERATIONS;
    });
    _shares = split.shares;
    _top = split.top;
    _scratch.resize(static_cast<size_t>(_threads));
    _failed.assign(static_cast<size_t>(_threads), -1);
    for (scratch_t& w : _scratch) {
        w.place.resize(n);
        w.block.resize(static_cast<size_t>(max_rows) * BLOCK_COLUMNS);
    }
}

// Each row's place among the rows of s, for the updates of s.
void SupernodalFactorisation::placeRows(int32_t s, scratch_t& w) const
{
    const int64_t* r = _f.rows + _f.pi[s];
    const int32_t rows_s = static_cast<int32_t>(_f.pi[s + 1] - _f.pi[s]);
    for (int32_t p = 0; p < rows_s; ++p)
        w.place[static_cast<size_t>(r[p])] = p;
}

// Column block `block` of s: A's entries, less the updates of every supernode below whose
// rows reach these columns, in the factor's order. w's places are those of s.
void SupernodalFactorisation::columns(int32_t s, int32_t block, const double* a, double* values, scratch_t& w) const
{
    const int64_t k1 = _f.super[s], rows_s = _f.pi[s + 1] - _f.pi[s];
    const int64_t c0 = static_cast<int64_t>(block) * BLOCK_COLUMNS;
    const int64_t c1 = std::min<int64_t>(_f.super[s + 1] - k1, c0 + BLOCK_COLUMNS);
    double* const panel = values + _f.px[s];
    std::memset(panel + c0 * rows_s, 0, sizeof(double) * static_cast<size_t>((c1 - c0) * rows_s));
    for (int64_t e = _entry_starts[k1 + c0]; e < _entry_starts[k1 + c1]; ++e)
        values[_entry_targets[e]] += a[_entry_sources[e]];

    double* const c = w.block.data();
    const int32_t* const place = w.place.data();
    for (int64_t i = _update_starts[s]; i < _update_starts[s + 1]; ++i) {
        const update_t& u = _updates[static_cast<size_t>(i)];
        const int64_t* run = _f.rows + _f.pi[u.d] + u.first;
        const int32_t lo = static_cast<int32_t>(std::lower_bound(run, run + u.count, k1 + c0) - run);
        const int32_t hi = static_cast<int32_t>(std::lower_bound(run + lo, run + u.count, k1 + c1) - run);
        if (lo == hi)
            continue;
        // The rows of d from run[lo] down, times its rows run[lo .. hi) transposed.
        const int ld = static_cast<int>(_f.pi[u.d + 1] - _f.pi[u.d]);
        const int cols_d = static_cast<int>(_f.super[u.d + 1] - _f.super[u.d]);
        const int m = ld - u.first - lo, width = hi - lo;
        const double* l = values + _f.px[u.d] + u.first + lo;
        SymmetricProduct(width, cols_d, l, ld, c, m);
        if (m > width)
            ProductTransposed(m - width, width, cols_d, l + width, ld, l, ld, c + width, m);
        const int64_t* r = run + lo;
        for (int jj = 0; jj < width; ++jj) {
            double* target = panel + (r[jj] - k1) * rows_s;
            const double* from = c + static_cast<int64_t>(jj) * m;
            for (int ii = jj; ii < m; ++ii)
                target[place[r[ii]]] -= from[ii];
        }
    }
}

// The diagonal block of s factored and the rows below it solved: -1, or the column whose
// pivot failed.
int64_t SupernodalFactorisation::finish(int32_t s, double* values) const
{
    const int rows_s = static_cast<int>(_f.pi[s + 1] - _f.pi[s]);
    const int cols = static_cast<int>(_f.super[s + 1] - _f.super[s]);
    double* const panel = values + _f.px[s];
    const int status = CholeskyLower(cols, panel, rows_s);
    if (status != 0)
        return _f.super[s] + std::max(status, 1) - 1;
    if (rows_s > cols)
        SolveRightLowerTransposed(rows_s - cols, cols, panel, rows_s, panel + cols, rows_s);
    return -1;
}

int64_t SupernodalFactorisation::factor(const double* a, double* values)
{
    const int32_t shares = _threads;
    // Nothing is allocated here: the call may run where an exception cannot leave.
    std::vector<int64_t>& failed = _failed;
    std::fill(failed.begin(), failed.end(), -1);
    // Inside the region each dense kernel runs on the thread that calls it.
#pragma omp parallel num_threads(shares) if (shares > 1)
    {
        const int32_t id = omp_get_thread_num(), team = omp_get_num_threads();
        for (int32_t v = id; v < shares; v += team) {
            scratch_t& w = _scratch[static_cast<size_t>(v)];
            for (int32_t s : _shares[static_cast<size_t>(v)]) {
                placeRows(s, w);
                for (int32_t b = 0; b < blocks(s); ++b)
                    columns(s, b, a, values, w);
                failed[v] = finish(s, values);
                if (failed[v] >= 0)
                    break;
            }
        }
    }
    // The first failure in the factor's order is the one a serial factorisation meets: no
    // share went past its own, and nothing below it failed.
    int64_t failure = -1;
    for (int64_t f : failed)
        if (f >= 0 && (failure < 0 || f < failure))
            failure = f;
    for (int32_t s : _top) {
        if (failure >= 0 && _f.super[s] > failure)
            break;
        const int32_t count = blocks(s);
        const int32_t team = std::min(_threads, count);
#pragma omp parallel num_threads(team) if (team > 1)
        {
            scratch_t& w = _scratch[static_cast<size_t>(omp_get_thread_num())];
            placeRows(s, w);
#pragma omp for schedule(dynamic, 1)
            for (int32_t b = 0; b < count; ++b)
                columns(s, b, a, values, w);
        }
        // Outside a region its large dense kernels are shared by the team.
        const int64_t f = finish(s, values);
        if (f >= 0)
            return f;
    }
    return failure;
}
