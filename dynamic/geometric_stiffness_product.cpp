/*
 * Multiplies a field by the initial stress matrix, held in the second set of blocks beside the
 * stiffness and sharing its graph. Only half of the couplings are stored, so each off-diagonal
 * block acts twice, as it is and transposed. Both products clear y and then accumulate into it, so
 * y must not overlap x. The Vec3d product adds the hierarchic records after the vertex system when
 * p_cycle is 1; the Vec6d product has the vertex system alone.
 */
#include "dynamic/geometric_stiffness_product.h"

#include "control/base/fatal_error.h"
#include "control/model/dof_classes.h"
#include "sparse/block_multiply.h"
#include "sparse/globals.h"
#include "sparse/level_block_products.h"

namespace {

template <class D>
void AddSymMul(Vec3d& y, const D& d, const Vec3d& x)
{
    y.x += d.xx * x.x + d.xy * x.y + d.xz * x.z;
    y.y += d.xy * x.x + d.yy * x.y + d.yz * x.z;
    y.z += d.xz * x.x + d.yz * x.y + d.zz * x.z;
}

// Relies on the six doubles of a Vec6d lying contiguously from tx.
double* Components(Vec6d& v) { return &v.tx; }
const double* Components(const Vec6d& v) { return &v.tx; }

void RequireSemigraph()
{
    // With both triangles stored, the transposed updates would count every coupling twice.
    if (!k11.half)
        InternalError("k11_p semigraph is required for MatrixVectorMulRM_g");
}

// The second blocks of a hierarchic record: y_r += B x_c and y_c += B^T x_r.
template <class K>
void MulSecondRecord(LevelRecord record, const K& k, Vec3d* y, const Vec3d* x)
{
    const level_record_view_t v{k.group_count, k.level_start, k.xadj, k.adjncy, k.mat2};
    if (!v.hasBlocks())
        return;
    for (int32_t r = 0; r < v.level_start[v.groups]; ++r) {
        // Rows need mapping to a position in the field, while adjncy already holds positions; a
        // negative result means the row has no unknown and is skipped.
        const int32_t d = LevelRecordRowDof(record, r);
        if (d < 0)
            continue;
        for (int32_t e = v.xadj[r]; e < v.xadj[r + 1]; ++e) {
            const int32_t c = v.adjncy[e];
            AddMul(y[d], v.mat[e], x[c]);
            AddMulT(y[c], v.mat[e], x[d]);
        }
    }
}

} // namespace

void MatrixVectorMulRM_g(Vec3d* y, const Vec3d* x)
{
    RequireSemigraph();
    if (p_cycle >= 2)
        InternalError("MatrixVectorMulRM_g is not implemented for p > 2");
    const int32_t n = k11.n;
    // Above p_cycle 0 the field continues past the n vertex entries with the hierarchic ones,
    // which must be cleared too.
    const int32_t length = p_cycle == 0 ? n : n_unknown_nodes;
    for (int32_t i = 0; i < length; ++i)
        y[i] = Vec3d{0.0, 0.0, 0.0};
    // A graph without couplings may leave offdiag2 null, since the loop never reads it.
    if (n > 0 && (!k11.diag2 || (k11.n_adj > 0 && !k11.offdiag2)))
        InternalError("The initial stress matrix of the vertex system is not in memory");
    for (int32_t i = 0; i < n; ++i) {
        AddSymMul(y[i], k11.diag2[i], x[i]);
        for (int32_t e = k11.xadj[i]; e < k11.xadj[i + 1]; ++e) {
            const int32_t j = k11.adjncy[e];
            AddMul(y[i], k11.offdiag2[e], x[j]);
            AddMulT(y[j], k11.offdiag2[e], x[i]);
        }
    }
    if (p_cycle != 1)
        return;
    MulSecondRecord(LR_K12, k12, y, x);
    if (k22.diag_count > 0 && !k22.diag2)
        InternalError("The initial stress matrix of the hierarchic dofs is not in memory");
    // Hierarchic diagonals follow the vertex entries: with n = 100, r = 3 updates y[103].
    for (int32_t r = 0; r < k22.diag_count; ++r)
        AddSymMul(y[n + r], k22.diag2[r], x[n + r]);
    MulSecondRecord(LR_K22, k22, y, x);
}

void MatrixVectorMulRM_g6(Vec6d* y, const Vec6d* x)
{
    RequireSemigraph();
    if (p_cycle > 0)
        InternalError("MatrixVectorMulRM_g is not implemented for p > 1 with shell");
    const int32_t n = k11.n;
    for (int32_t i = 0; i < n; ++i)
        y[i] = Vec6d{};
    if (n > 0 && (!k11.diag6_2 || (k11.n_adj > 0 && !k11.offdiag6_2)))
        InternalError("The initial stress matrix of the vertex system is not in memory");
    for (int32_t i = 0; i < n; ++i) {
        double* yi = Components(y[i]);
        const double* xi = Components(x[i]);
        const SymMat6d& d = k11.diag6_2[i];
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 6; ++c)
                yi[r] += d.a[SYM6_INDEX[r][c]] * xi[c];
        // The block of i and j also writes y[j], so rows are not independent of each other.
        for (int32_t e = k11.xadj[i]; e < k11.xadj[i + 1]; ++e) {
            const int32_t j = k11.adjncy[e];
            const double* b = k11.offdiag6_2[e].a;
            const double* xj = Components(x[j]);
            double* yj = Components(y[j]);
            for (int r = 0; r < 6; ++r)
                for (int c = 0; c < 6; ++c) {
                    // Blocks are row-major: r = 1, c = 2 reads b[8], adding xj[2] to yi[1] and
                    // xi[1] to yj[2].
                    yi[r] += b[6 * r + c] * xj[c];
                    yj[c] += b[6 * r + c] * xi[r];
                }
        }
    }
}
