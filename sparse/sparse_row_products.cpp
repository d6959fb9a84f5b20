/*
 * Forms w = v K for a sparse block row v and the level's matrices, visiting only the matrix rows
 * that v touches. Each block b of v at a adds b K(a, j) to w at j. Where a matrix stores one half,
 * the other half comes from a transposed index as transposed blocks. The products clear w before
 * reading v, so the two must be different maps.
 */
#include "sparse/sparse_row_products.h"

#include <cstddef>

#include "elements/block_ops.h"
#include "sparse/block_graphs.h"
#include "sparse/level/level_matrices.h"
#include "sparse/level_block_products.h"
#include "sparse/transposed_index.h"

namespace {

// w += B M, or B transpose(M) with `transposed`; M of float or double entries.
template <int N, class Out, class M>
void AddProduct(Out& w, const Out& b, const M& block, bool transposed)
{
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) {
            // Blocks are stored by rows. For N = 3, i = 0, j = 1, k = 2 the factor is block.a[7],
            // or block.a[5] when transposed. The sum is in double even for float blocks.
            double sum = 0.0;
            for (int k = 0; k < N; ++k)
                sum += b.a[i * N + k] * (transposed ? block.a[j * N + k] : block.a[k * N + j]);
            w.a[i * N + j] += sum;
        }
}

// The block of w at column j, zero when first touched.
template <class Block>
Block& Entry(std::map<int32_t, Block>& w, int32_t j)
{
    // Zeroed only on insertion, because later products add to the same block and must keep what is
    // there.
    auto [it, inserted] = w.try_emplace(j);
    if (inserted)
        for (double& x : it->second.a)
            x = 0.0;
    return it->second;
}

template <class S>
Mat3d Expanded(const S& s)
{
    return Mat3d{{s.xx, s.xy, s.xz, s.xy, s.yy, s.yz, s.xz, s.yz, s.zz}};
}

Mat6d Expanded(const SymMat6d& s) { return *ExpandSymMat6dTmp(&s); }

template <int N, class Block, class Diag>
void MulGraphColumn(graph_d_t& g, std::map<int32_t, Block>* w, const std::map<int32_t, Block>& v, const Diag* diag,
                    const Block* offdiag)
{
    w->clear();
    // The index is needed just for half storage; a graph with both halves meets the mirrored
    // blocks among its own rows.
    if (g.half)
        BuildTransposedIndex(&g, 0);
    for (const auto& [a, b] : v) {
        if (a < 0 || a >= g.n)
            continue;
        AddProduct<N>(Entry(*w, a), b, Expanded(diag[a]), false);
        for (int32_t k = g.xadj[a]; k < g.xadj[a + 1]; ++k)
            AddProduct<N>(Entry(*w, g.adjncy[k]), b, offdiag[k], false);
        if (!g.half)
            continue;
        for (int32_t at = g.colptr[static_cast<size_t>(a)]; at < g.colptr[static_cast<size_t>(a) + 1]; ++at) {
            // Block k is stored at (r, a) and stands transposed at (a, r). A block stored at (2,
            // 5) is thus reached from v's entry 5 and adds to w at 2.
            const auto& [r, k] = g.colent[static_cast<size_t>(at)];
            AddProduct<N>(Entry(*w, r), b, offdiag[k], true);
        }
    }
}

} // namespace

void graph_d_t::mulSparseColumn(SparseRow* w, const SparseRow& v) { MulGraphColumn<3>(*this, w, v, diag, offdiag); }

void graph_d_t::mulSparseColumn6(SparseRow6* w, const SparseRow6& v)
{
    MulGraphColumn<6>(*this, w, v, diag6, offdiag6);
}

void MulK12SparseColumn(SparseRow* w, const SparseRow& v, const k12_matrix_t& k12)
{
    w->clear();
    // A k12 without groups counts as zero rows, which leaves w empty. Only the stored half is
    // applied, so w is keyed by the column dofs.
    const int32_t rows = k12.level_start && k12.group_count > 0 ? k12.level_start[k12.group_count] : 0;
    for (const auto& [a, b] : v) {
        if (a < 0 || a >= rows)
            continue;
        for (int32_t k = k12.xadj[a]; k < k12.xadj[a + 1]; ++k)
            AddProduct<3>(Entry(*w, k12.adjncy[k]), b, k12.mat[k], false);
    }
}

void MulSparseColumnMixed(SparseRow* w, const SparseRow& v, k22_matrix_t* k22, int32_t first)
{
    w->clear();
    BuildK22RowMap(k22);
    BuildTransposedIndex(k22, first);
    for (const auto& [a, b] : v) {
        // The keys of v and w are whole-system dofs, while the diagonal counts from first: with
        // first = 100, dof 103 uses diag[3]. Dofs outside this range are skipped.
        const int32_t c = a - first;
        if (c < 0 || c >= k22->diag_count)
            continue;
        AddProduct<3>(Entry(*w, a), b, Expanded(k22->diag[c]), false);
        // Rows are ordered by level group, so the offset c has to be mapped to its row before xadj
        // is read.
        const int32_t row = k22->row_map[static_cast<size_t>(c)];
        for (int32_t k = k22->xadj[row]; k < k22->xadj[row + 1]; ++k)
            AddProduct<3>(Entry(*w, k22->adjncy[k]), b, k22->mat[k], false);
        for (int32_t at = k22->colptr[static_cast<size_t>(c)]; at < k22->colptr[static_cast<size_t>(c) + 1]; ++at) {
            const auto& [r, k] = k22->colent[static_cast<size_t>(at)];
            // The index gives a row number r, which must be turned into a dof before it can serve
            // as a key of w.
            AddProduct<3>(Entry(*w, LevelRecordRowDof(LR_K22, r)), b, k22->mat[k], true);
        }
    }
}
