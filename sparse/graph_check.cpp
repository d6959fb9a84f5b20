/*
 * Checks and prints a block graph. The check walks the rows in order and pairs each off-diagonal
 * entry with its transpose through one cursor per row, which avoids searching but needs the
 * columns of each row in ascending order. Mismatches, duplicates and too small diagonals of
 * connected rows go to FatalError. Values are compared only where their arrays exist, so a bare
 * structure can be checked too.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "control/base/array_dumps.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "sparse/block_graphs.h"

namespace {

constexpr double MIN_DIAGONAL = 1e-15;
constexpr double BLOCK_TOLERANCE = 1e-7;

// Block a equals the transpose of block b within 1e-7 of the larger of their largest entry
// and 1e-7.
template <int N>
bool MirrorsWithinTolerance(const double* a, const double* b)
{
    double m = 0.0;
    for (int i = 0; i < N * N; ++i)
        m = std::max({m, std::fabs(a[i]), std::fabs(b[i])});
    // A largest entry of 1000 allows a difference of 1e-4; the inner maximum keeps the limit at
    // 1e-14 for zero blocks.
    const double limit = BLOCK_TOLERANCE * std::max(m, BLOCK_TOLERANCE);
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j)
            if (std::fabs(a[i * N + j] - b[j * N + i]) > limit)
                return false;
    return true;
}

bool DiagonalPositive(const graph_d_t& g, int32_t r, bool six_dof)
{
    if (six_dof) {
        if (!g.diag6)
            return true;
        // The negated comparison also rejects NaN, which a test for entry < MIN_DIAGONAL would let
        // through.
        for (int i = 0; i < 6; ++i)
            if (!(g.diag6[r].a[SYM6_INDEX[i][i]] >= MIN_DIAGONAL))
                return false;
        return true;
    }
    if (!g.diag)
        return true;
    const SymMat3d& d = g.diag[r];
    return d.xx >= MIN_DIAGONAL && d.yy >= MIN_DIAGONAL && d.zz >= MIN_DIAGONAL;
}

bool BlocksMirror(const graph_d_t& g, int32_t k, int32_t mirror, bool six_dof)
{
    if (six_dof)
        return !g.offdiag6 || MirrorsWithinTolerance<6>(g.offdiag6[k].a, g.offdiag6[mirror].a);
    return !g.offdiag || MirrorsWithinTolerance<3>(g.offdiag[k].a, g.offdiag[mirror].a);
}

} // namespace

void graph_d_t::verify(bool six_dof) const
{
    // A half graph lacks the mirrored entries that the pairing needs, so it is left unchecked with
    // a warning.
    if (half) {
        Message("WARNING: Cannot verify a semigraph");
        return;
    }
    std::vector<int32_t> next(xadj, xadj + n), last(static_cast<size_t>(n), -1);
    for (int32_t r = 0; r < n; ++r)
        for (int32_t k = xadj[r]; k < xadj[r + 1]; ++k) {
            const int32_t c = adjncy[k];
            if (c == r)
                FatalError(FATAL_INTERNAL, "Diagonal element in row %d", r);
            if (c < 0 || c >= n)
                FatalError(FATAL_INTERNAL, "Nonsymmetric element (%d,%d)", r, c);
            // The next unpaired entry of row c must be r. With columns {1, 2} in row 0 and {0} in
            // rows 1 and 2, entries (1,0) and (2,0) take row 0's entries in turn.
            const int32_t mirror = next[static_cast<size_t>(c)];
            if (mirror >= xadj[c + 1] || adjncy[mirror] != r || !BlocksMirror(*this, k, mirror, six_dof))
                FatalError(FATAL_INTERNAL, "Nonsymmetric element (%d,%d)", r, c);
            if (!DiagonalPositive(*this, r, six_dof))
                FatalError(FATAL_INTERNAL, "Zero or negative diagonal element %d", r);
            // Catches a connection repeated in both rows, where the mirror test passes each time;
            // a one-sided repeat already fails that test.
            if (last[static_cast<size_t>(c)] == r)
                FatalError(FATAL_INTERNAL, "Duplicate connection in the graph");
            last[static_cast<size_t>(c)] = r;
            ++next[static_cast<size_t>(c)];
        }
}

void graph_d_t::dump(const char* title) const
{
    if (title)
        std::printf("%s\n", title);
    // One six-dof array is enough to select the 6x6 form; the other may be absent.
    const bool six = diag6 || offdiag6;
    for (int32_t r = 0; r < n; ++r) {
        std::printf("Row %d\n", r);
        if (six ? diag6 != nullptr : diag != nullptr) {
            if (six)
                PrintArraySymMat6d("Diag:", &diag6[r], 1);
            else
                PrintArraySymMat3d("Diag:", &diag[r], 1);
        }
        if (six ? offdiag6 != nullptr : offdiag != nullptr) {
            for (int32_t k = xadj[r]; k < xadj[r + 1]; ++k) {
                std::printf("  Col %d", adjncy[k]);
                if (six)
                    PrintArrayMat6d("", &offdiag6[k], 1);
                else
                    PrintArrayMat3d("", &offdiag[k], 1);
            }
        } else {
            PrintIntArray(nullptr, adjncy, xadj[r + 1] - xadj[r], xadj[r]);
        }
        std::printf("\n");
    }
    std::fflush(stdout);
}
