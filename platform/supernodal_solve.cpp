#include "platform/supernodal_solve.h"

#include <algorithm>

#include <omp.h>

#include "platform/dense_kernels.h"
#include "platform/static_blocks.h"

namespace {

// Top supernodes of at least this many entries (256 KB) are shared by rows among the team; a
// run of smaller ones goes to one thread, where the team's barriers would cost more than
// they save. A shared one waits at two barriers, which cost about as long as streaming
// BARRIER_ENTRIES entries.
constexpr int64_t SHARED_PANEL = 32768;
constexpr int64_t BARRIER_ENTRIES = 16384;
// A shared supernode is solved in column blocks of this width: the triangle of each block
// runs on one thread, the rows below it (the later blocks' rows among them) on the team. The
// top separator of a compact part is a dense triangle of thousands of columns, which would
// otherwise stream on one thread while the team waits.
constexpr int64_t SHARED_BLOCK_COLUMNS = 256;

int64_t ColumnBlocks(int64_t cols) { return (cols + SHARED_BLOCK_COLUMNS - 1) / SHARED_BLOCK_COLUMNS; }

} // namespace

SupernodalSolve::SupernodalSolve(const supernodal_factor_t& factor, int32_t threads)
    : _f(factor), _threads(std::max(threads, 1))
{
    // A top supernode shared by rows counts its share of the team and its barriers.
    const subtree_split_t split = SplitSubtrees(SupernodalTree(_f), _threads, [&](int32_t s) {
        const int64_t cost = SupernodeCost(_f, s), cols = _f.super[s + 1] - _f.super[s];
        return cost >= SHARED_PANEL ? cost / _threads + 2 * BARRIER_ENTRIES * ColumnBlocks(cols) : cost;
    });
    _longest_path = split.longest;
    _shares = split.shares;
    _top = split.top;
    const int32_t ns = static_cast<int32_t>(_f.supernodes);

    _top_slot.assign(static_cast<size_t>(_f.n), -1);
    for (int32_t s : _top) {
        _top_entries += SupernodeCost(_f, s);
        for (int64_t k = _f.super[s]; k < _f.super[s + 1]; ++k)
            _top_slot[static_cast<size_t>(k)] = static_cast<int32_t>(_top_rows++);
    }
    for (int32_t s = 0; s < ns; ++s) {
        _max_rows = std::max(_max_rows, _f.pi[s + 1] - _f.pi[s]);
        _max_cols = std::max(_max_cols, _f.super[s + 1] - _f.super[s]);
    }
    for (int32_t i = 0; i < static_cast<int32_t>(_top.size()); ++i) {
        const int32_t s = _top[i];
        if (SupernodeCost(_f, s) >= SHARED_PANEL) {
            const int32_t cols = static_cast<int32_t>(_f.super[s + 1] - _f.super[s]);
            for (int32_t j = 0; j < cols; j += static_cast<int32_t>(SHARED_BLOCK_COLUMNS))
                _top_steps.push_back({i, i + 1, true, j, std::min(cols, j + static_cast<int32_t>(SHARED_BLOCK_COLUMNS))});
        } else if (_top_steps.empty() || _top_steps.back().shared) {
            _top_steps.push_back({i, i + 1, false, 0, 0});
        } else {
            _top_steps.back().end = i + 1;
        }
    }
    _y.resize(static_cast<size_t>(_f.n));
    _work.resize(static_cast<size_t>(_threads) * static_cast<size_t>(_max_rows));
    _top_sums.resize(static_cast<size_t>(_threads) * static_cast<size_t>(_top_rows));
    _sums.resize(static_cast<size_t>(_threads) * static_cast<size_t>(_max_cols));
}

int32_t SupernodalSolve::sharedSupernodes() const
{
    return static_cast<int32_t>(std::count_if(_top_steps.begin(), _top_steps.end(),
                                              [](const top_step_t& step) { return step.shared && step.first == 0; }));
}

void SupernodalSolve::gather(int32_t s, const double* b, double* y) const
{
    for (int64_t k = _f.super[s]; k < _f.super[s + 1]; ++k)
        y[k] = b[_f.perm ? _f.perm[k] : k];
}

void SupernodalSolve::scatter(int32_t s, const double* y, double* x) const
{
    for (int64_t k = _f.super[s]; k < _f.super[s + 1]; ++k)
        x[_f.perm ? _f.perm[k] : k] = y[k];
}

// Columns j0 .. j1 - 1 of supernode s (all of them by default): their first column, their
// count, the rows from the first of them on (their own columns first), those rows' indices,
// the panel from its diagonal entry on and the panel's leading dimension.
struct SupernodalSolve::panel_t {
    int64_t first;
    int cols, rows;
    const int64_t* row;
    const double* values;
    int ld;
};

SupernodalSolve::panel_t SupernodalSolve::panel(int32_t s, int32_t j0, int32_t j1) const
{
    const int ld = static_cast<int>(_f.pi[s + 1] - _f.pi[s]);
    if (j1 < 0)
        j1 = static_cast<int32_t>(_f.super[s + 1] - _f.super[s]);
    return {_f.super[s] + j0, j1 - j0, ld - j0, _f.rows + _f.pi[s] + j0,
            _f.values + _f.px[s] + static_cast<int64_t>(j0) * ld + j0, ld};
}

// y = L^-1 y for the columns of s; what its rows below take is subtracted from y, or added
// to `top` for the rows above the subtrees when top is given.
void SupernodalSolve::forward(int32_t s, double* y, double* w, double* top) const
{
    const panel_t q = panel(s);
    diagonalForward(q, y);
    if (q.rows == q.cols)
        return;
    MatrixVector(false, q.rows - q.cols, q.cols, 1.0, q.values + q.cols, q.ld, y + q.first, 0.0, w);
    for (int i = q.cols; i < q.rows; ++i) {
        const int32_t slot = top ? _top_slot[static_cast<size_t>(q.row[i])] : -1;
        if (slot >= 0)
            top[slot] += w[i - q.cols];
        else
            y[q.row[i]] -= w[i - q.cols];
    }
}

// y = L^-T y for the columns of s, its rows below already solved.
void SupernodalSolve::backward(int32_t s, double* y, double* w) const
{
    const panel_t q = panel(s);
    if (q.rows > q.cols) {
        for (int i = q.cols; i < q.rows; ++i)
            w[i - q.cols] = y[q.row[i]];
        MatrixVector(true, q.rows - q.cols, q.cols, -1.0, q.values + q.cols, q.ld, w, 1.0, y + q.first);
    }
    SolveLower(true, q.cols, q.values, q.ld, y + q.first);
}

void SupernodalSolve::diagonalForward(const panel_t& q, double* y) const
{
    SolveLower(false, q.cols, q.values, q.ld, y + q.first);
}

// Rows v of `shares` below the columns of q, the columns solved.
void SupernodalSolve::belowForward(const panel_t& q, int32_t v, double* y, double* w) const
{
    const int a = q.cols + (q.rows - q.cols) * v / _threads, b = q.cols + (q.rows - q.cols) * (v + 1) / _threads;
    if (a == b)
        return;
    MatrixVector(false, b - a, q.cols, 1.0, q.values + a, q.ld, y + q.first, 0.0, w);
    for (int i = a; i < b; ++i)
        y[q.row[i]] -= w[i - a];
}

// What rows v of `shares` below q take from each of its columns: sum[j] = L(rows, j) . y(rows).
void SupernodalSolve::belowBackward(const panel_t& q, int32_t v, const double* y, double* w, double* sum) const
{
    const int a = q.cols + (q.rows - q.cols) * v / _threads, b = q.cols + (q.rows - q.cols) * (v + 1) / _threads;
    std::fill(sum, sum + q.cols, 0.0);
    if (a == b)
        return;
    for (int i = a; i < b; ++i)
        w[i - a] = y[q.row[i]];
    MatrixVector(true, b - a, q.cols, 1.0, q.values + a, q.ld, w, 0.0, sum);
}

// The columns of q from the rows' sums of every share, subtracted in share order.
void SupernodalSolve::diagonalBackward(const panel_t& q, double* y) const
{
    const size_t stride = static_cast<size_t>(_max_cols);
    for (int32_t v = 0; v < _threads; ++v)
        for (int j = 0; j < q.cols; ++j)
            y[q.first + j] -= _sums[static_cast<size_t>(v) * stride + static_cast<size_t>(j)];
    SolveLower(true, q.cols, q.values, q.ld, y + q.first);
}

namespace {

// The threads of the region that runs a solve, as the solve's steps see them.
struct region_crew_t {
    int32_t id() const { return omp_get_thread_num(); }
    int32_t size() const { return omp_get_num_threads(); }
    void barrier() const {
#pragma omp barrier
    }
};

// A part of a larger region's threads.
struct part_crew_t {
    const team_share_t& me;
    int32_t id() const { return me.id; }
    int32_t size() const { return me.size(); }
    void barrier() const { me.barrier(); }
};

} // namespace

void SupernodalSolve::solve(const double* b, double* x)
{
    if (_f.n == 0)
        return;
#pragma omp parallel num_threads(_threads) if (_threads > 1)
    {
        const region_crew_t crew;
        run(b, x, crew);
    }
}

void SupernodalSolve::solve(const double* b, double* x, const team_share_t& me)
{
    if (_f.n == 0)
        return;
    run(b, x, part_crew_t{me});
}

// The solve's steps on every thread of the crew; a step that one thread takes is followed by
// a barrier of them all, as is the last step.
template <class Crew>
void SupernodalSolve::run(const double* b, double* x, const Crew& crew)
{
    double* y = _y.data();
    const int32_t shares = _threads;
    const size_t top_rows = static_cast<size_t>(_top_rows), rows = static_cast<size_t>(_max_rows);
    const int32_t id = crew.id(), team = crew.size();
    const bool lead = id == 0;
    double* const w0 = _work.data();
    for (int32_t v = id; v < shares; v += team) {
        double* top = _top_sums.data() + static_cast<size_t>(v) * top_rows;
        std::fill(top, top + top_rows, 0.0);
        const std::vector<int32_t>& mine = _shares[static_cast<size_t>(v)];
        for (int32_t s : mine)
            gather(s, b, y);
        for (int32_t s : mine)
            forward(s, y, w0 + static_cast<size_t>(v) * rows, top_rows > 0 ? top : nullptr);
    }
    crew.barrier();
    if (lead)
        for (int32_t s : _top) {
            gather(s, b, y);
            for (int64_t k = _f.super[s]; k < _f.super[s + 1]; ++k) {
                const size_t slot = static_cast<size_t>(_top_slot[static_cast<size_t>(k)]);
                for (int32_t v = 0; v < shares; ++v)
                    y[k] -= _top_sums[static_cast<size_t>(v) * top_rows + slot];
            }
        }
    crew.barrier();
    // The top: small supernodes a run at a time on one thread, large ones by rows.
    for (const top_step_t& step : _top_steps) {
        if (!step.shared) {
            if (lead)
                for (int32_t t = step.begin; t < step.end; ++t)
                    forward(_top[t], y, w0, nullptr);
            crew.barrier();
            continue;
        }
        const panel_t q = panel(_top[step.begin], step.first, step.last);
        if (lead)
            diagonalForward(q, y);
        crew.barrier();
        for (int32_t v = id; v < shares; v += team)
            belowForward(q, v, y, w0 + static_cast<size_t>(v) * rows);
        crew.barrier();
    }
    for (auto step = _top_steps.rbegin(); step != _top_steps.rend(); ++step) {
        if (!step->shared) {
            if (lead)
                for (int32_t t = step->end - 1; t >= step->begin; --t)
                    backward(_top[t], y, w0);
            crew.barrier();
            continue;
        }
        const panel_t q = panel(_top[step->begin], step->first, step->last);
        for (int32_t v = id; v < shares; v += team)
            belowBackward(q, v, y, w0 + static_cast<size_t>(v) * rows,
                          _sums.data() + static_cast<size_t>(v) * static_cast<size_t>(_max_cols));
        crew.barrier();
        if (lead)
            diagonalBackward(q, y);
        crew.barrier();
    }
    for (int32_t v = id; v < shares; v += team) {
        double* w = w0 + static_cast<size_t>(v) * rows;
        const std::vector<int32_t>& mine = _shares[static_cast<size_t>(v)];
        for (auto s = mine.rbegin(); s != mine.rend(); ++s)
            backward(*s, y, w);
        for (int32_t s : mine)
            scatter(s, y, x);
    }
    const int64_t tops = static_cast<int64_t>(_top.size());
    for (int64_t t = StaticBlockStart(tops, team, id); t < StaticBlockStart(tops, team, id + 1); ++t)
        scatter(_top[static_cast<size_t>(t)], y, x);
    crew.barrier();
}
