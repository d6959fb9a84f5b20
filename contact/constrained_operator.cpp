/*
 * Builds cA = Ct A C, the stiffness matrix with the contact-dependent components eliminated, as a
 * full graph with both triangles stored. Without constraint rows the half graph of A is merely
 * expanded. Otherwise the rows are formed by sparse products with Ct, A and C, lose their tiny
 * blocks and are kept as sorted vectors; mirrored coupling blocks are merged in after the loop,
 * and the rows are then converted to the graph's arrays. The accessors hide which graph fields
 * hold 3- or 6-component data.
 */
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "contact/contact_library.h"
#include "control/base/allocation.h"
#include "control/base/clocks.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/base/solver_log.h"
#include "control/globals.h"
#include "sparse/block_graphs.h"
#include "sparse/level/level_matrices.h"
#include "sparse/sparse_row_products.h"

namespace LIBNS {

namespace {

constexpr int N = LIB_NDOF;

// A row of Ct A C: blocks by increasing column.
using BlockRow = std::vector<std::pair<int32_t, Block>>;

#if LIB_NDOF == 3
using DiagBlock = SymMat3d;
using RhsValue = Vec3d;
Block*& OffDiagonal(graph_d_t& g) { return g.offdiag; }
DiagBlock*& Diagonal(graph_d_t& g) { return g.diag; }
RhsValue*& Rhs(graph_d_t& g) { return g.rhs; }
const Block* OffDiagonal(const graph_d_t& g) { return g.offdiag; }
const DiagBlock* Diagonal(const graph_d_t& g) { return g.diag; }
const RhsValue* Rhs(const graph_d_t& g) { return g.rhs; }
void MulStiffness(graph_d_t& a, ConstraintsRow& out, const ConstraintsRow& in) { a.mulSparseColumn(&out, in); }

double DiagonalEntry(const DiagBlock& d, int k) { return k == 0 ? d.xx : (k == 1 ? d.yy : d.zz); }

// The upper triangle.
DiagBlock DiagonalOf(const Block& b) { return {b.a[0], b.a[4], b.a[8], b.a[1], b.a[2], b.a[5]}; }

// Component k keeps A's diagonal entry and loses its couplings inside the block.
void KeepStiffnessOf(DiagBlock& d, const DiagBlock& a, int k)
{
    if (k == 0) {
        d.xx = a.xx;
        d.xy = d.xz = 0.0;
    } else if (k == 1) {
        d.yy = a.yy;
        d.xy = d.yz = 0.0;
    } else {
        d.zz = a.zz;
        d.xz = d.yz = 0.0;
    }
}
#else
using DiagBlock = SymMat6d;
using RhsValue = Vec6f;
Block*& OffDiagonal(graph_d_t& g) { return g.offdiag6; }
DiagBlock*& Diagonal(graph_d_t& g) { return g.diag6; }
RhsValue*& Rhs(graph_d_t& g) { return g.rhs6; }
const Block* OffDiagonal(const graph_d_t& g) { return g.offdiag6; }
const DiagBlock* Diagonal(const graph_d_t& g) { return g.diag6; }
const RhsValue* Rhs(const graph_d_t& g) { return g.rhs6; }
void MulStiffness(graph_d_t& a, ConstraintsRow& out, const ConstraintsRow& in) { a.mulSparseColumn6(&out, in); }

double DiagonalEntry(const DiagBlock& d, int k) { return d.a[SYM6_INDEX[k][k]]; }

// The diagonal as it is, each off-diagonal pair averaged.
DiagBlock DiagonalOf(const Block& b)
{
    // The result has one value for (i,k) and (k,i), so 4 and 2 become 3. The index 7 * i is 6 * i
    // + i, the diagonal of the row-major block.
    DiagBlock d;
    for (int i = 0; i < 6; ++i)
        for (int k = i; k < 6; ++k)
            d.a[SYM6_INDEX[i][k]] = i == k ? b.a[7 * i] : 0.5 * (b.a[6 * i + k] + b.a[6 * k + i]);
    return d;
}

// Component k keeps A's diagonal entry and loses its couplings with the lower components.
void KeepStiffnessOf(DiagBlock& d, const DiagBlock& a, int k)
{
    d.a[SYM6_INDEX[k][k]] = a.a[SYM6_INDEX[k][k]];
    for (int i = 0; i < k; ++i)
        d.a[SYM6_INDEX[i][k]] = 0.0;
}
#endif

// Erases the blocks of row j whose entries all lie below cutsmall times the smaller of the
// two diagonal entries of A that they couple.
void DropNegligibleBlocks(ConstraintsRow& t, int32_t j, const graph_d_t& a)
{
    // The limit is per entry: diagonal entries 100 and 4 give 4 * cutsmall. The first entry that
    // reaches its limit ends both loops and keeps the whole block. A NaN entry fails the
    // comparison too, so its block stays.
    const DiagBlock& dj = Diagonal(a)[j];
    for (auto it = t.begin(); it != t.end();) {
        const DiagBlock& dc = Diagonal(a)[it->first];
        bool negligible = true;
        for (int i = 0; i < N && negligible; ++i)
            for (int k = 0; k < N && negligible; ++k)
                negligible = std::fabs(it->second.a[N * i + k]) <
                             cutsmall * std::min(DiagonalEntry(dj, i), DiagonalEntry(dc, k));
        it = negligible ? t.erase(it) : std::next(it);
    }
}

void AddInto(Block& into, const Block& b)
{
    for (int i = 0; i < N * N; ++i)
        into.a[i] += b.a[i];
}

// The sum of two rows sorted by column.
BlockRow MergeRows(BlockRow&& a, BlockRow&& b)
{
    // With nothing to merge the row is handed on without copying its blocks; in lib6 no row has
    // mirrors.
    if (b.empty())
        return std::move(a);
    BlockRow out;
    out.reserve(a.size() + b.size());
    size_t i = 0, k = 0;
    // Columns 1, 4 and 2, 4 merge to 1, 2, 4, the two blocks of column 4 being added. Both inputs
    // must be sorted, with no column twice. The end of a row is tested before its element is read.
    while (i < a.size() || k < b.size()) {
        if (k == b.size() || (i < a.size() && a[i].first < b[k].first)) {
            out.push_back(a[i++]);
        } else if (i == a.size() || b[k].first < a[i].first) {
            out.push_back(b[k++]);
        } else {
            out.push_back(a[i++]);
            AddInto(out.back().second, b[k++].second);
        }
    }
    return out;
}

// Row pointers from per-row counts held in xadj[0 .. n-1].
void CountsToStarts(graph_d_t& g)
{
    // Counts 2, 3, 1 turn into 0, 2, 3, 1 and then into the starts 0, 2, 5, 6, so xadj needs n + 1
    // entries.
    ShiftRight(g.xadj, g.n + 1);
    PrefixSum(g.xadj, g.n + 1);
}

// The full form of a half graph: both triangles, each row's lower entries first; the
// right-hand side comes along.
void ExpandHalfGraph(graph_d_t& out, const graph_d_t& a)
{
    out.n = a.n;
    out.half = 0;
    AllocIfAbsent(out.xadj, static_cast<int64_t>(a.n) + 1);
    std::fill(out.xadj, out.xadj + a.n + 1, 0);
    int32_t upper = 0;
    // Each upper entry is counted in its own row and in the row of its column, where its transpose
    // will go. The fill below must pass over the same entries.
    for (int32_t i = 0; i < a.n; ++i)
        for (int32_t k = a.xadj[i]; k < a.xadj[i + 1]; ++k)
            if (a.adjncy[k] > i) {
                ++out.xadj[i];
                ++out.xadj[a.adjncy[k]];
                ++upper;
            }
    CountsToStarts(out);
    out.n_adj = 2 * upper;
    AllocIfAbsent(out.adjncy, out.n_adj);
    AllocIfAbsent(OffDiagonal(out), out.n_adj);
    AllocIfAbsent(Diagonal(out), a.n);
    if (a.n > 0)
        std::copy(Diagonal(a), Diagonal(a) + a.n, Diagonal(out));
    // xadj[i] is the write position of row i during the fill. Rows are taken in rising order, so a
    // row has received its lower entries from the earlier rows before its own upper ones are
    // written.
    for (int32_t i = 0; i < a.n; ++i)
        for (int32_t k = a.xadj[i]; k < a.xadj[i + 1]; ++k) {
            const int32_t j = a.adjncy[k];
            if (j <= i)
                continue;
            out.adjncy[out.xadj[i]] = j;
            OffDiagonal(out)[out.xadj[i]++] = OffDiagonal(a)[k];
            out.adjncy[out.xadj[j]] = i;
            OffDiagonal(out)[out.xadj[j]++] = TransposedBlock(OffDiagonal(a)[k]);
        }
    // After the fill each position stands at the start of the next row: 0, 2, 5, 6 has become 2,
    // 5, 6, 6, and the shift restores it.
    ShiftRight(out.xadj, out.n + 1);
    if (Rhs(a)) {
        AllocIfAbsent(Rhs(out), a.n);
        std::copy(Rhs(a), Rhs(a) + a.n, Rhs(out));
    }
}

// cA from the rows of Ct A C: the own block of a row becomes its diagonal, the dependent
// components keep A's diagonal stiffness so that cA stays regular.
void ConvertRows(graph_d_t& cA, std::vector<BlockRow>& rows, const graph_d_t& a, const std::vector<int32_t>& masks)
{
    const int32_t n = a.n;
    cA.n = n;
    cA.half = 0;
    AllocIfAbsent(cA.xadj, static_cast<int64_t>(n) + 1);
    AllocIfAbsent(Diagonal(cA), n);
    std::fill(cA.xadj, cA.xadj + n + 1, 0);
    // A row without a block of its own keeps this zero diagonal until the masks are applied at the
    // end.
    if (n > 0)
        std::fill(Diagonal(cA), Diagonal(cA) + n, DiagBlock{});
    for (int32_t r = 0; r < n; ++r) {
        BlockRow& row = rows[static_cast<size_t>(r)];
        const auto own = std::find_if(row.begin(), row.end(), [r](const auto& e) { return e.first == r; });
        if (own != row.end()) {
            Diagonal(cA)[r] = DiagonalOf(own->second);
            row.erase(own);
        }
        cA.xadj[r] = static_cast<int32_t>(row.size());
    }
    CountsToStarts(cA);
    cA.n_adj = cA.xadj[n];
    AllocIfAbsent(cA.adjncy, cA.n_adj);
    AllocIfAbsent(OffDiagonal(cA), cA.n_adj);
    for (int32_t r = 0; r < n; ++r) {
        for (const auto& [c, b] : rows[static_cast<size_t>(r)]) {
            cA.adjncy[cA.xadj[r]] = c;
            OffDiagonal(cA)[cA.xadj[r]++] = b;
        }
        // Swapping with an empty row gives its memory back at once, which clear would not, so the
        // rows shrink while cA fills.
        BlockRow().swap(rows[static_cast<size_t>(r)]);
    }
    ShiftRight(cA.xadj, n + 1);
    if (cA.xadj[n] != cA.n_adj)
        FatalError(FATAL_INTERNAL, "Error converting from SparseMatrix to graph_d_t");
    // Bit k of a mask marks component k as dependent: mask 5 treats components 0 and 2. This must
    // follow the conversion above, which writes the whole diagonal block.
    for (int32_t i = 0; i < n; ++i)
        for (int k = 0; k < N; ++k)
            if (masks[static_cast<size_t>(i)] >> k & 1)
                KeepStiffnessOf(Diagonal(cA)[i], Diagonal(a)[i], k);
}

void AppendRow(BlockRow& to, const ConstraintsRow& from)
{
    to.reserve(to.size() + from.size());
    for (const auto& entry : from)
        to.emplace_back(entry.first, entry.second);
}

} // namespace

// When C has rows, colptr and colent of A and k22 and the row_map of k22 are emptied on the way,
// so code after this call must not count on them.
void ContactManager::BuildConstrainedRealPart(graph_d_t& cA, graph_d_t& A, const k12_matrix_t& k12, k22_matrix_t& k22)
{
    cA.freeArrays();
    cA.n = cA.n_adj = 0;
    const double t0 = GetTime(0);
    Message("Start BuildConstrainedRealPart\n");
    Message("Multipication Ct*A*C: A.n = %d  A(full).n_adj = %d\n", A.n, 2 * A.n_adj);
    if (C.rows.empty()) {
        Message("C is identity matrix: Ct*A*C = A\n");
        ExpandHalfGraph(cA, A);
    } else {
        const int32_t n = A.n;
        // The masks are read for each of the n rows, here and in ConvertRows; a shorter vector
        // would be read past its end.
        if (static_cast<int32_t>(C.masks.size()) < n)
            FatalError(FATAL_CONTACT_LIBRARY, "Matrix C covers %d of the %d vertex rows",
                       static_cast<int32_t>(C.masks.size()), n);
        ConstraintsMatrix ct;
        ct.BuildTransposed(C);
#if LIB_NDOF == 3
        const bool hierarchic = k12.mat && k22.mat && k22.diag;
        const Block identity = IdentityBlock();
#else
        (void)k12;
#endif
        // Rows as sorted vectors: a map per row would hold a second k11 in tree nodes.
        std::vector<BlockRow> rows(static_cast<size_t>(n)), mirrors(static_cast<size_t>(n));
        ConstraintsRow f, h, t, sum;
        for (int32_t j = 0; j < n; ++j) {
            // A node with all components dependent has no equation left; ConvertRows gives it A's
            // diagonal stiffness.
            if ((C.masks[static_cast<size_t>(j)] & ALL_COMPONENTS) == ALL_COMPONENTS)
                continue;
            // f is row j of Ct, h its product with A and sum the product of h with C. A is
            // symmetric, so its column product serves for the row.
            ct.getRow(f, j, 0, n);
            MulStiffness(A, h, f);
            C.MultiplyRow(sum, h, n);
            DropNegligibleBlocks(sum, j, A);
#if LIB_NDOF == 3
            if (hierarchic) {
                // The vertex-hierarchic coupling and its mirror image.
                MulK12SparseColumn(&h, f, k12);
                C.MultiplyRow(t, h, n);
                DropNegligibleBlocks(t, j, A);
                sum.addRightProduct(t, identity);
                // t is one side of the coupling only, so its transpose goes to row c. A block with
                // c equal to j thus enters twice, once as it is and once transposed. j rises, so
                // each mirror list comes out sorted as MergeRows needs it.
                for (const auto& [c, b] : t)
                    mirrors[static_cast<size_t>(c)].emplace_back(j, TransposedBlock(b));
                ct.getRow(f, j, n, -1);
                MulSparseColumnMixed(&h, f, &k22, n);
                C.MultiplyRow(t, h, n);
                DropNegligibleBlocks(t, j, A);
                sum.addRightProduct(t, identity);
            }
#endif
            AppendRow(rows[static_cast<size_t>(j)], sum);
        }
        // The products are done, so these arrays are released before the merge and the conversion
        // take more memory.
        std::vector<int32_t>().swap(A.colptr);
        std::vector<std::pair<int32_t, int32_t>>().swap(A.colent);
        std::vector<int32_t>().swap(k22.colptr);
        std::vector<std::pair<int32_t, int32_t>>().swap(k22.colent);
        std::vector<int32_t>().swap(k22.row_map);
        for (int32_t r = 0; r < n; ++r)
            rows[static_cast<size_t>(r)] =
                MergeRows(std::move(rows[static_cast<size_t>(r)]), std::move(mirrors[static_cast<size_t>(r)]));
        std::vector<BlockRow>().swap(mirrors);
        ConvertRows(cA, rows, A, C.masks);
    }
    const double t1 = GetTime(0);
    solver_log.build_constrained_real_part_time.add(t1 - t0);
    Message("Finish BuildConstrainedRealPart: %.1fs   cA(full).n_adj = %d\n", t1 - t0, cA.n_adj);
    if (info > 2) {
        A.dump("A:");
        cA.dump("cA:");
    }
    // Both libraries check the values: the 6x6 blocks of lib6 with their own selector.
    cA.verify(N == 6);
}

} // namespace LIBNS
