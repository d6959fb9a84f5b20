/*
 * Gathers the sparse level storage into one dense matrix that tests can compare or solve directly.
 * Dofs keep the solver's numbering, first level, then edges, then faces, and dof node i fills rows
 * 3i to 3i + 2. The sparse records hold each coupling once, so every off-diagonal block is added
 * together with its transpose.
 */
#include "tests/support/level_system.h"

#include <algorithm>
#include <cmath>

#include "control/model/dof_classes.h"
#include "sparse/globals.h"
#include "sparse/level/entity_dofs.h"
#include "tests/support/level_setup.h"

namespace {

template <typename S>
void AddDiagonal(DenseSystem& k, int32_t dof, const S& d)
{
    const double b[9] = {d.xx, d.xy, d.xz, d.xy, d.yy, d.yz, d.xz, d.yz, d.zz};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            k(3 * dof + r, 3 * dof + c) += b[3 * r + c];
}

// Row and column must differ: a diagonal block passed here would be added twice.
template <typename B>
void AddCoupling(DenseSystem& k, int32_t row, int32_t col, const B& b)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            k(3 * row + r, 3 * col + c) += b.a[3 * r + c];
            k(3 * col + c, 3 * row + r) += b.a[3 * r + c];
        }
}

template <typename V>
void AddLoad(DenseSystem& k, int32_t dof, const V& v)
{
    k.rhs[3 * dof] += v.x;
    k.rhs[3 * dof + 1] += v.y;
    k.rhs[3 * dof + 2] += v.z;
}

} // namespace

DenseSystem LevelSystem()
{
    DenseSystem k(3 * n_unknown_nodes);
    for (int32_t i = 0; i < k11.n; ++i) {
        AddDiagonal(k, i, k11.diag[i]);
        AddLoad(k, i, k11.rhs[i]);
        for (int32_t e = k11.xadj[i]; e < k11.xadj[i + 1]; ++e)
            AddCoupling(k, i, k11.adjncy[e], k11.offdiag[e]);
    }
    for (int32_t i = 0; i < k22.diag_count; ++i) {
        AddDiagonal(k, k11.n + i, k22.diag[i]);
        AddLoad(k, k11.n + i, k22.rhs[i]);
    }
    // Face dofs start where the numbering of the edge levels ends, at level_end[3].
    for (int32_t i = 0; i < k22_faces.diag_count; ++i) {
        AddDiagonal(k, entity_dofs.level_end[3] + i, k22_faces.diag[i]);
        AddLoad(k, entity_dofs.level_end[3] + i, k22_faces.rhs[i]);
    }
    // Blocks are dereferenced here, so the level records must already hold values and not just
    // their graphs.
    for (const level_block_t& b : LevelBlocks())
        AddCoupling(k, b.row, b.col, *b.block);
    return k;
}

double Dot(const std::vector<double>& a, const std::vector<double>& b)
{
    double s = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        s += a[i] * b[i];
    return s;
}
