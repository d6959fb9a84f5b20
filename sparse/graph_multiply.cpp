/*
 * Computes y = A x for a block-sparse matrix, with 3x3 or 6x6 blocks. Each product first
 * overwrites y with the diagonal terms, then adds the off-diagonal blocks row by row. x and y must
 * not overlap, because x is still read after y is written.
 */
#include "elements/block_ops.h"
#include "elements/vector_ops.h"
#include "sparse/block_graphs.h"

namespace {

Vec3d DiagonalProduct(const SymMat3d& s, const Vec3d& v)
{
    return Vec3d{s.xx * v.x + s.xy * v.y + s.xz * v.z, s.xy * v.x + s.yy * v.y + s.yz * v.z,
                 s.xz * v.x + s.yz * v.y + s.zz * v.z};
}

Vec6d DiagonalProduct(const SymMat6d& s, const Vec6d& v)
{
    // Indexing from tx needs the six components contiguous, in the order the return fills them.
    const double* x = &v.tx;
    double y[6];
    for (int i = 0; i < 6; ++i) {
        double sum = 0.0;
        for (int k = 0; k < 6; ++k)
            sum += s.a[SYM6_INDEX[i][k]] * x[k];
        y[i] = sum;
    }
    return Vec6d{y[0], y[1], y[2], y[3], y[4], y[5]};
}

} // namespace

void graph_d_t::multiply(const Vec3d* x, Vec3d* y) const
{
    // The diagonal first: a half graph's mirrored blocks land on rows not yet visited.
    for (int32_t i = 0; i < n; ++i)
        y[i] = DiagonalProduct(diag[i], x[i]);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t k = xadj[i]; k < xadj[i + 1]; ++k) {
            const int32_t j = adjncy[k];
            Vec3d t;
            AddAssignVec3d(&y[i], MulMat3dVec3d(&t, &offdiag[k], &x[j]));
            // A half graph stores a coupled pair once: block B at row 0, column 2 adds B x[2] to
            // y[0] and B^T x[0] to y[2].
            if (half)
                AddAssignVec3d(&y[j], MulMat3dTVec3dTmp(&offdiag[k], &x[i]));
        }
}

void graph_d_t::multiply6(const Vec6d* x, Vec6d* y) const
{
    for (int32_t i = 0; i < n; ++i)
        y[i] = DiagonalProduct(diag6[i], x[i]);
    // With half set, row i also writes y[j], so rows cannot simply be split among threads.
    for (int32_t i = 0; i < n; ++i)
        for (int32_t k = xadj[i]; k < xadj[i + 1]; ++k) {
            const int32_t j = adjncy[k];
            AddAssignVec6d(&y[i], MulMat6dVec6dTmp(&offdiag6[k], &x[j]));
            if (half)
                AddAssignVec6d(&y[j], MulMat6dTVec6dTmp(&offdiag6[k], &x[i]));
        }
}
