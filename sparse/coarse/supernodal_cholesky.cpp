#include "sparse/coarse/supernodal_cholesky.h"

#include <algorithm>
#include <climits>

#include "control/base/fatal_error.h"
#include "platform/dense_kernels.h"
#include "platform/thread_teams.h"

namespace supernodal_cholesky {

namespace {

using column_cholesky::Block;

// Entry (r, c) of a packed symmetric block.
double& Slot(SymMat3d& d, int r, int c)
{
    switch (r == c ? r : 3 + r + c - 1) {
    case 0: return d.xx;
    case 1: return d.yy;
    case 2: return d.zz;
    case 3: return d.xy;
    case 4: return d.xz;
    default: return d.yz;
    }
}

double& Slot(SymMat6d& d, int r, int c) { return d.a[SYM6_INDEX[r][c]]; }

// e -= the B x B block of a column-major product at c (leading dimension ld), e holding the
// block row by row of its columns: e[B x + y] is the product's (y, x). The innermost loop of
// the factorisation: the two never overlap and the loops are unrolled, which the compiler
// does not do by itself at -O2 (it kept a scalar loop of three per column).
template <int B>
inline void SubtractBlock(double* __restrict e, const double* __restrict c, size_t ld)
{
#pragma GCC unroll 6
    for (int x = 0; x < B; ++x)
#pragma GCC unroll 6
        for (int y = 0; y < B; ++y)
            e[B * x + y] -= c[static_cast<size_t>(x) * ld + y];
}

// One factorisation. A supernode's dense panel is column-major with B x B blocks: block row i
// is the supernode's column first + i for i < width, then its i - width-th row below; block
// column t is the supernode's column first + t.
template <int B>
class SupernodeFactor {
public:
    using Diag = typename Block<B>::Diag;
    using Off = typename Block<B>::Off;

    SupernodeFactor(int32_t n, const int32_t* xlnz, const int32_t* xnzsub, const int32_t* nzsub, Diag* diag, Off* off)
        : _n(n), _xlnz(xlnz), _xnzsub(xnzsub), _nzsub(nzsub), _diag(diag), _off(off),
          _starts(FindSupernodes(n, xlnz, xnzsub, nzsub, MAX_PANEL_COLUMNS / B)),
          _owner(static_cast<size_t>(n))
    {
        size_t panel = 0, product = 0, below = 0;
        for (size_t s = 0; s + 1 < _starts.size(); ++s) {
            for (int32_t k = _starts[s]; k < _starts[s + 1]; ++k)
                _owner[static_cast<size_t>(k)] = static_cast<int32_t>(s);
            const int32_t r = count(_starts[s + 1] - 1);
            const int64_t rows = static_cast<int64_t>(B) * (width(s) + r);
            if (rows > INT_MAX)
                InternalError("The coarse factor is too large for the dense kernels");
            panel = std::max(panel, static_cast<size_t>(rows) * static_cast<size_t>(B * width(s)));
            below = std::max(below, static_cast<size_t>(r));
        }
        for (size_t s = 0; s + 1 < _starts.size(); ++s)
            forEachTarget(static_cast<int32_t>(s), [&](int32_t, int32_t i0, int32_t i1) {
                const size_t r = static_cast<size_t>(count(_starts[s + 1] - 1));
                product = std::max(product, B * (r - i0) * B * static_cast<size_t>(i1 - i0));
            });
        _panel.resize(panel);
        _product.resize(product);
        _slot.resize(below);
    }

    int32_t run()
    {
        for (int32_t s = 0; s + 1 < static_cast<int32_t>(_starts.size()); ++s) {
            gather(s);
            const int32_t w = width(s), r = count(_starts[s + 1] - 1), ld = B * (w + r);
            const int bad_column = CholeskyLower(B * w, _panel.data(), ld);
            if (bad_column > 0)
                return _n - (_starts[s] + (bad_column - 1) / B);
            if (r > 0)
                SolveRightLowerTransposed(B * r, B * w, _panel.data(), ld, _panel.data() + B * w, ld);
            scatter(s);
            forEachTarget(s, [&](int32_t t, int32_t i0, int32_t i1) { update(s, t, i0, i1); });
        }
        return 0;
    }

private:
    // Wider panels gain little in the dense kernels and cost memory at the top separators.
    static constexpr int32_t MAX_PANEL_COLUMNS = 192;

    int32_t count(int32_t k) const { return _xlnz[k + 1] - _xlnz[k]; }
    const int32_t* rows(int32_t k) const { return _nzsub + _xnzsub[k]; }
    int32_t width(size_t s) const { return _starts[s + 1] - _starts[s]; }

    // Calls f(t, i0, i1) for every supernode t that the rows i0 .. i1 - 1 below supernode s
    // fall into, in order.
    template <class F>
    void forEachTarget(int32_t s, const F& f) const
    {
        const int32_t last = _starts[static_cast<size_t>(s) + 1] - 1, r = count(last);
        const int32_t* below = rows(last);
        for (int32_t i0 = 0; i0 < r;) {
            const int32_t t = _owner[static_cast<size_t>(below[i0])], end = _starts[static_cast<size_t>(t) + 1];
            int32_t i1 = i0 + 1;
            while (i1 < r && below[i1] < end)
                ++i1;
            f(t, i0, i1);
            i0 = i1;
        }
    }

    // The stored blocks of supernode s (A less the updates so far) into the panel: the lower
    // triangle and the rows below.
    void gather(int32_t s)
    {
        const int32_t first = _starts[s], w = width(s), ld = B * (w + count(_starts[s + 1] - 1));
        for (int32_t t = 0; t < w; ++t) {
            const int32_t k = first + t;
            double* col = _panel.data() + static_cast<size_t>(B * t) * ld;
            const typename Block<B>::Full d = Block<B>::widen(_diag[k]);
            for (int x = 0; x < B; ++x)
                for (int y = 0; y < B; ++y)
                    col[static_cast<size_t>(x) * ld + B * t + y] = d.a[B * y + x];
            // The entries of column k are the panel's block rows t + 1 onwards, in order.
            const Off* entry = _off + _xlnz[k];
            for (int32_t q = 0; q < count(k); ++q)
                for (int x = 0; x < B; ++x)
                    for (int y = 0; y < B; ++y)
                        col[static_cast<size_t>(x) * ld + B * (t + 1 + q) + y] = entry[q].a[B * x + y];
        }
    }

    // The factored panel back into the stored blocks: L_kk and U(k, row) = L(row, k)^T.
    void scatter(int32_t s)
    {
        const int32_t first = _starts[s], w = width(s), ld = B * (w + count(_starts[s + 1] - 1));
        for (int32_t t = 0; t < w; ++t) {
            const int32_t k = first + t;
            const double* col = _panel.data() + static_cast<size_t>(B * t) * ld;
            for (int x = 0; x < B; ++x)
                for (int y = x; y < B; ++y)
                    Slot(_diag[k], y, x) = col[static_cast<size_t>(x) * ld + B * t + y];
            Off* entry = _off + _xlnz[k];
            for (int32_t q = 0; q < count(k); ++q)
                for (int x = 0; x < B; ++x)
                    for (int y = 0; y < B; ++y)
                        entry[q].a[B * x + y] = col[static_cast<size_t>(x) * ld + B * (t + 1 + q) + y];
        }
    }

    // Subtracts L(rows i0.., s) L(rows i0 .. i1 - 1, s)^T from the columns of supernode t
    // (the rows i0 .. i1 - 1 below s) and their rows.
    void update(int32_t s, int32_t t, int32_t i0, int32_t i1)
    {
        const int32_t w = width(s), last = _starts[s + 1] - 1, r = count(last), ld = B * (w + r);
        const int32_t* below = rows(last);
        const int32_t mr = B * (r - i0), g = i1 - i0;
        const double* top = _panel.data() + B * (w + i0);
        ProductTransposed(mr, B * g, B * w, top, ld, top, ld, _product.data(), mr);

        // Each row's block row in t's panel: its own columns, then the rows below t.
        const int32_t t_first = _starts[t], t_width = width(t), t_last = _starts[t + 1] - 1;
        const int32_t *t_below = rows(t_last), *t_end = t_below + count(t_last), *at = t_below;
        for (int32_t i = 0; i < r - i0; ++i) {
            const int32_t row = below[i0 + i];
            if (i < g) {
                _slot[i] = row - t_first;
                continue;
            }
            at = std::lower_bound(at, t_end, row);
            if (at == t_end || *at != row)
                InternalError("The coarse factor's structure is not closed under its updates");
            _slot[i] = t_width + static_cast<int32_t>(at - t_below);
        }
        for (int32_t j = 0; j < g; ++j) {
            // s need not reach every column of t: column c is block column slot[j] of t.
            const int32_t c = below[i0 + j], in_t = _slot[j];
            const double* col = _product.data() + static_cast<size_t>(B * j) * mr;
            for (int x = 0; x < B; ++x)
                for (int y = x; y < B; ++y)
                    Slot(_diag[c], y, x) -= col[static_cast<size_t>(x) * mr + B * j + y];
            Off* entry = _off + _xlnz[c];
            for (int32_t i = j + 1; i < r - i0; ++i)
                SubtractBlock<B>(entry[_slot[i] - in_t - 1].a, col + B * i, static_cast<size_t>(mr));
        }
    }

    const int32_t _n;
    const int32_t *_xlnz, *_xnzsub, *_nzsub;
    Diag* _diag;
    Off* _off;
    std::vector<int32_t> _starts, _owner;
    std::vector<double> _panel, _product;
    std::vector<int32_t> _slot;
};

} // namespace

std::vector<int32_t> FindSupernodes(int32_t n, const int32_t* xlnz, const int32_t* xnzsub, const int32_t* nzsub,
                                    int32_t max_width)
{
    std::vector<int32_t> starts;
    if (n <= 0)
        return {0};
    starts.push_back(0);
    for (int32_t k = 1; k < n; ++k) {
        const int32_t prev = k - 1, count = xlnz[k + 1] - xlnz[k];
        const int32_t* before = nzsub + xnzsub[prev];
        const bool joins = k - starts.back() < max_width && xlnz[k] - xlnz[prev] == count + 1 && before[0] == k &&
                           std::equal(before + 1, before + 1 + count, nzsub + xnzsub[k]);
        if (!joins)
            starts.push_back(k);
    }
    starts.push_back(n);
    return starts;
}

template <int B>
int32_t FactorSupernodes(int32_t n, const int32_t* xlnz, const int32_t* xnzsub, const int32_t* nzsub,
                         typename Block<B>::Diag* diag, typename Block<B>::Off* off, int32_t threads)
{
    if (n <= 0)
        return 0;
    SupernodeFactor<B> factor(n, xlnz, xnzsub, nzsub, diag, off);
    int32_t left = 0;
    RunWithThreadLimit(threads, [&] { left = factor.run(); });
    return left;
}

template int32_t FactorSupernodes<3>(int32_t, const int32_t*, const int32_t*, const int32_t*, SymMat3d*, Mat3d*,
                                     int32_t);
template int32_t FactorSupernodes<6>(int32_t, const int32_t*, const int32_t*, const int32_t*, SymMat6d*, Mat6d*,
                                     int32_t);

} // namespace supernodal_cholesky
