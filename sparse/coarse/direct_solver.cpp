#include "sparse/coarse/direct_solver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "sparse/block_graphs.h"
#include "sparse/diagonal_shift.h"

void DirectSolver::init(int32_t blockRows, int32_t nAdjBlocks, int32_t bs)
{
    if (bs != 1 && bs != 3 && bs != 6)
        std::printf("Error: block size need to be 3 or 6!\n");
    free();
    blockSize = bs;
    n = blockRows * bs;
    nnz = nAdjBlocks * bs * bs + blockRows * bs * (bs + 1) / 2;
    ia = new int32_t[n + 1];
    ja = new int32_t[nnz];
    a = new double[nnz];
    rhs = new double[n];
    solution = new double[n];
    mtype = 2;
    method = METHOD_SUPERNODAL;
}

namespace {

// Entry (r, c) of a diagonal block, r <= c, from its packed form.
double DiagonalEntry(const graph_d_t& g, int32_t row, int32_t bs, int32_t r, int32_t c)
{
    if (bs == 6)
        return g.diag6[row].a[SYM6_INDEX[r][c]];
    const SymMat3d& d = g.diag[row];
    if (r == c)
        return r == 0 ? d.xx : (r == 1 ? d.yy : d.zz);
    return r == 0 ? (c == 1 ? d.xy : d.xz) : d.yz;
}

double OffDiagonalEntry(const graph_d_t& g, int32_t entry, int32_t bs, int32_t r, int32_t c)
{
    return bs == 6 ? g.offdiag6[entry].a[r * 6 + c] : g.offdiag[entry].a[r * 3 + c];
}

// The solver's scalar vectors hold the nodal blocks (Vec3d or Vec6d, doubles only) back to
// back, n doubles in all; to and from are a block array and a scalar array, either way.
template <class Block>
void CopyNodalBlocks(void* to, const void* from, int32_t n)
{
    static_assert(sizeof(Block) % sizeof(double) == 0, "a nodal block holds doubles only");
    // One copy: a parallel loop costs more than it saves on a vector the solves stream anyway.
    std::memcpy(to, from, sizeof(double) * static_cast<size_t>(std::max(n, 0)));
}

} // namespace

void DirectSolver::setMatrix(const graph_d_t& g)
{
    const int32_t bs = blockSize;
    auto counted = [&](int32_t row, int32_t k) { return g.half || g.adjncy[k] > row; };
    int32_t pos = 0;
    ia[0] = 1;
    for (int32_t i = 0; i < g.n; ++i) {
        for (int32_t l = 0; l < bs; ++l) {
            const int32_t r = i * bs + l;
            // The diagonal entry first: addToDiagonal relies on it.
            for (int32_t c = l; c < bs; ++c) {
                ja[pos] = i * bs + c + 1;
                a[pos++] = DiagonalEntry(g, i, bs, l, c);
            }
            for (int32_t k = g.xadj[i]; k < g.xadj[i + 1]; ++k) {
                if (!counted(i, k))
                    continue;
                for (int32_t c = 0; c < bs; ++c) {
                    ja[pos] = g.adjncy[k] * bs + c + 1;
                    a[pos++] = OffDiagonalEntry(g, k, bs, l, c);
                }
            }
            ia[r + 1] = pos + 1;
        }
    }
}

int32_t DirectSolver::factor(int32_t method_override, int32_t)
{
    const int32_t chosen = method_override == -1 ? method : method_override;
    if (chosen != METHOD_SUPERNODAL && chosen != METHOD_SIMPLICIAL)
        return UNKNOWN_METHOD;
    const auto kind = chosen == METHOD_SUPERNODAL ? SparseCholesky::SUPERNODAL : SparseCholesky::SIMPLICIAL;
    const int32_t status = _cholesky.factor(n, ia, ja, a, kind, info >= 1, std::max(omp, 1));
    if (status != 0)
        return status;
    if (chosen == METHOD_SUPERNODAL) {
        const int64_t outside = _cholesky.factorNonZeros() - static_cast<int64_t>(blockSize + 1) * n / 2;
        factorBlocks = static_cast<int32_t>(outside / (blockSize * blockSize));
        std::printf("Number of non-zero elements on the factor: %d \n", factorBlocks);
        std::fflush(stdout);
    }
    return 0;
}

double DirectSolver::smallestPivot(bool rotational, int32_t* block_row) const
{
    std::vector<double> diagonal(static_cast<size_t>(n));
    std::vector<char> judged(static_cast<size_t>(n));
    for (int32_t r = 0; r < n; ++r) {
        diagonal[r] = a[ia[r] - 1];
        judged[r] = rowIsRotational(r) == rotational;
    }
    int32_t column = -1;
    const double ratio = _cholesky.smallestPivotRatio(diagonal.data(), judged, &column);
    *block_row = column >= 0 ? column / blockSize : -1;
    return ratio;
}

void DirectSolver::solve(int32_t method_override, int32_t)
{
    const int32_t chosen = method_override == -1 ? method : method_override;
    if (chosen != METHOD_SUPERNODAL && chosen != METHOD_SIMPLICIAL)
        return;
    // A solve streams the factor once each way: the team shares it by subtrees of the
    // elimination tree and by rows of the large supernodes above them (the kit's own teams,
    // within its small supernodes, took twice the time on 4 threads).
    _cholesky.solve(rhs, solution, info >= 2, std::max(omp, 1));
}

SupernodalSolve* DirectSolver::partSolve()
{
    if (method != METHOD_SUPERNODAL && method != METHOD_SIMPLICIAL)
        return nullptr;
    return _cholesky.partSolve(std::max(omp, 1));
}

void DirectSolver::release() { _cholesky.release(); }

void DirectSolver::free()
{
    delete[] ia;
    delete[] ja;
    delete[] a;
    delete[] rhs;
    delete[] solution;
    ia = ja = nullptr;
    a = rhs = solution = nullptr;
}

void DirectSolver::addToDiagonal(double x)
{
    for (int32_t r = 0; r < n; ++r)
        a[ia[r] - 1] += x;
}

bool DirectSolver::rowIsRotational(int32_t r) const
{
    return blockSize == 6 ? r % 6 >= 3 : blockSize == 3 && DofNodeToEntity(r / blockSize).rotational;
}

void DirectSolver::shiftDiag()
{
    if (blockSize != 3 && blockSize != 6)
        return;
    ShiftDiagonalEntries([&](const auto& f) {
        for (int32_t r = 0; r < n; ++r)
            f(a[ia[r] - 1], rowIsRotational(r));
    });
}

void DirectSolver::setRhs(const Vec3d* v) { CopyNodalBlocks<Vec3d>(rhs, v, n); }

void DirectSolver::setRhs6(const Vec6d* v) { CopyNodalBlocks<Vec6d>(rhs, v, n); }

void DirectSolver::getSolution(Vec3d* v) const { CopyNodalBlocks<Vec3d>(v, solution, n); }

void DirectSolver::getSolution6(Vec6d* v) const { CopyNodalBlocks<Vec6d>(v, solution, n); }
