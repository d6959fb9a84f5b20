/*
 * Sums 3x3 blocks into private value arrays and then copies the sums over the values of three
 * matrices. The constructor copies the structures and zeroes the arrays, addAsg picks the matrix
 * part from the row and column and finds the block's position, and setK writes everything back.
 * Positions in the private arrays equal those in the targets, which are held by reference and must
 * therefore outlive the object.
 */
#include "sparse/block_sparse_k.h"

#include <algorithm>
#include <cstring>

#include "control/base/fatal_error.h"
#include "sparse/block_graphs.h"
#include "sparse/level/level_matrices.h"
#include "sparse/transposed_index.h"

namespace {

// The position of col in row `row` of the pattern, -1 when absent.
int32_t Find(const std::vector<int32_t>& xadj, const std::vector<int32_t>& adjncy, int32_t row, int32_t col)
{
    // An empty pattern or a row out of range counts as absent, which addAsg turns into a fatal
    // error. The scan below is linear, so rows need not be sorted.
    if (row < 0 || static_cast<size_t>(row) + 1 >= xadj.size())
        return -1;
    for (int32_t k = xadj[static_cast<size_t>(row)]; k < xadj[static_cast<size_t>(row) + 1]; ++k)
        if (adjncy[static_cast<size_t>(k)] == col)
            return k;
    return -1;
}

std::vector<int32_t> Copy(const int32_t* a, int32_t n)
{
    return a && n > 0 ? std::vector<int32_t>(a, a + n) : std::vector<int32_t>();
}

template <class S>
void AddUpperTriangle(S& s, const Mat3d& b)
{
    using T = decltype(s.xx);
    s.xx += static_cast<T>(b.a[0]);
    s.yy += static_cast<T>(b.a[4]);
    s.zz += static_cast<T>(b.a[8]);
    // Entries 1, 2 and 5 of the row-major block are its (0,1), (0,2) and (1,2); those below the
    // diagonal are ignored.
    s.xy += static_cast<T>(b.a[1]);
    s.xz += static_cast<T>(b.a[2]);
    s.yz += static_cast<T>(b.a[5]);
}

void AddTo(Mat3d& m, const Mat3d& b)
{
    for (int i = 0; i < 9; ++i)
        m.a[i] += b.a[i];
}

} // namespace

BlockSparseK::BlockSparseK(graph_d_t& k11, k12_matrix_t& k12, k22_matrix_t& k22)
    : _k11_target(k11), _k12_target(k12), _k22_target(k22), _n(k11.n)
{
    _k11.rows = k11.n;
    _k11.xadj = Copy(k11.xadj, k11.n + 1);
    _k11.adjncy = Copy(k11.adjncy, k11.n_adj);
    _diag.assign(static_cast<size_t>(k11.n), SymMat3d{0, 0, 0, 0, 0, 0});
    _offdiag.assign(static_cast<size_t>(k11.n_adj), Mat3d{});

    // Only the k12 rows before level_start[1] are copied, and xadj at that row gives their block
    // count. Blocks after these keep their values in setK.
    _k12.rows = k12.level_start && k12.group_count > 0 ? k12.level_start[1] : 0;
    _k12.xadj = Copy(k12.xadj, _k12.rows > 0 ? _k12.rows + 1 : 0);
    const int32_t k12_blocks = _k12.rows > 0 ? k12.xadj[_k12.rows] : 0;
    _k12.adjncy = Copy(k12.adjncy, k12_blocks);
    _k12_mat.assign(static_cast<size_t>(k12_blocks), LevelBlock{});

    _k22.rows = k22.n;
    _k22.xadj = Copy(k22.xadj, k22.n + 1);
    _k22.adjncy = Copy(k22.adjncy, k22.n_adj);
    // The row map has to be built before it is copied. It is needed because k22 counts its
    // diagonal blocks and its rows separately, so a dof's number need not be its row number.
    BuildK22RowMap(&k22);
    _k22_row = k22.row_map;
    _k22_diag.assign(static_cast<size_t>(k22.diag_count), LevelDiagBlock{0, 0, 0, 0, 0, 0});
    _k22_mat.assign(static_cast<size_t>(k22.n_adj), LevelBlock{});
}

void BlockSparseK::addAsg(int32_t row, int32_t col, const Mat3d& b)
{
    if (row < _n && col < _n) {
        if (row == col) {
            AddUpperTriangle(_diag[static_cast<size_t>(row)], b);
            return;
        }
        const int32_t k = Find(_k11.xadj, _k11.adjncy, row, col);
        if (k < 0)
            FatalError(FATAL_INTERNAL, "Can't find element of k11 in BlockSparseK::addAsg, row = %d  col = %d", row,
                       col);
        for (int i = 0; i < 9; ++i)
            _offdiag[static_cast<size_t>(k)].a[i] += b.a[i];
        return;
    }
    if (row < _n) {
        const int32_t k = Find(_k12.xadj, _k12.adjncy, row, col);
        if (k < 0)
            FatalError(FATAL_INTERNAL, "Can't find element of k12 in BlockSparseK::addAsg, row = %d  col = %d", row,
                       col);
        AddTo(_k12_mat[static_cast<size_t>(k)], b);
        return;
    }
    // The diagonal is indexed by the p2 dof itself, the off-diagonal blocks through the row map:
    // with _n = 100, row 103 is dof 3. Columns are compared in global numbering, without
    // subtracting _n.
    const int32_t d = row - _n;
    if (d >= static_cast<int32_t>(_k22_diag.size()))
        FatalError(FATAL_INTERNAL, "Can't find element of k22 in BlockSparseK::addAsg, row = %d  col = %d", row, col);
    if (row == col) {
        AddUpperTriangle(_k22_diag[static_cast<size_t>(d)], b);
        return;
    }
    const int32_t k = Find(_k22.xadj, _k22.adjncy, _k22_row[static_cast<size_t>(d)], col);
    if (k < 0)
        FatalError(FATAL_INTERNAL, "Can't find element of k22 in BlockSparseK::addAsg, row = %d  col = %d", row, col);
    AddTo(_k22_mat[static_cast<size_t>(k)], b);
}

void BlockSparseK::setK() const
{
    auto copy = [](auto* to, const auto& from) {
        // The target of an empty part may be null, which memcpy must not be given. The other
        // targets must be allocated at least as long as the copy.
        if (!from.empty())
            std::memcpy(static_cast<void*>(to), from.data(), sizeof(from[0]) * from.size());
    };
    copy(_k11_target.diag, _diag);
    copy(_k11_target.offdiag, _offdiag);
    copy(_k12_target.mat, _k12_mat);
    copy(_k22_target.diag, _k22_diag);
    copy(_k22_target.mat, _k22_mat);
}
