/*
 * Applies the constraints matrix C and its transpose to nodal vectors and sparse rows, and carries
 * a block diagonal over to the columns of C. Stored rows sit in a sorted map and ROW_STORED flags
 * the same dof nodes in masks; the two must agree, because MultiplyCol finds rows by key while the
 * transposed product adds the identity wherever the flag is missing. A product's input and output
 * must be different arrays, since output is written while input is still read.
 */
#include <algorithm>
#include <limits>
#include <type_traits>

#include "contact/block_arithmetic.h"
#include "contact/contact_library.h"
#include "control/base/fatal_error.h"
#include "control/model/model_queries.h"

namespace LIBNS {

namespace {

constexpr int N = LIB_NDOF;

void RefuseTransposed(const ConstraintsMatrix& c, const char* product)
{
    if (c.transposed)
        FatalError(FATAL_CONTACT_LIBRARY, "%s is not implemented for transposed constraints matrix", product);
}

// y = Ct x in the arithmetic of the arrays: float arrays take each block product formed in
// double, rounded to float and added in float.
template <class V>
void TransposedProduct(const ConstraintsMatrix& c, const V* x, V* y, int32_t n, int32_t length)
{
    for (int32_t i = 0; i < length; ++i)
        y[i] = V{};
    // Scatters each row of C into the columns it names. With u1 = 0.5 v0 and x = (1, 4), y0 gets
    // 0.5 * 4 = 2 here and 1 from the identity pass below, so 3, while y1 stays 0. Keys ascend, so
    // the first one past length ends the loop.
    for (const auto& row : c.rows) {
        if (row.first >= length)
            break;
        const auto* xr = Components(&x[row.first]);
        for (const auto& entry : row.second) {
            if (entry.first >= length)
                break;
            double product[N];
            TransposedBlockProduct<N>(product, entry.second.a, xr);
            auto* yc = Components(&y[entry.first]);
            using Scalar = std::remove_pointer_t<decltype(yc)>;
            for (int k = 0; k < N; ++k)
                yc[k] += static_cast<Scalar>(product[k]);
        }
    }
    // A stored row already holds all that its dof node contributes, independent components
    // included; adding the identity there too would count them twice.
    for (int32_t i = 0; i < length; ++i)
        if ((c.masks[i] & ROW_STORED) == 0) {
            auto* yi = Components(&y[i]);
            const auto* xi = Components(&x[i]);
            for (int k = 0; k < N; ++k)
                yi[k] += xi[k];
        }
    std::copy(x + length, x + std::max(n, length), y + length);
}

template <class V>
void ZeroDependentComponents(const ConstraintsMatrix& c, V* x, int32_t length)
{
    for (int32_t i = 0; i < length; ++i) {
        // A mask without ROW_STORED counts as no dependence. With component bits 101, components 0
        // and 2 are zeroed and component 1 is kept.
        const int32_t mask = (c.masks[i] & ROW_STORED) ? c.masks[i] : 0;
        if ((mask & ALL_COMPONENTS) == 0)
            continue;
        auto* xi = Components(&x[i]);
        for (int k = 0; k < N; ++k)
            if (mask & (1 << k))
                xi[k] = 0;
    }
}

} // namespace

// Keeps masks[i] in range for every i below the result: n = 12 with 10 masks gives 10, and a
// negative n gives 0.
int32_t ConstraintsMatrix::effectiveLength(int32_t n) const
{
    return std::max(0, std::min(n, static_cast<int32_t>(masks.size())));
}

int32_t ConstraintsMatrix::activeMask(int32_t i) const { return (masks[i] & ROW_STORED) ? masks[i] : 0; }

void ConstraintsMatrix::MultiplyCol(const NodalValue* x, NodalValue* y, int32_t n) const
{
    RefuseTransposed(*this, "MultiplyCol");
    const int32_t length = effectiveLength(n);
    if (n > 0)
        std::copy(x, x + n, y);
    for (const auto& row : rows) {
        if (row.first >= length)
            break;
        double* yr = Components(&y[row.first]);
        // The copied identity value is dropped for all N components, so a row must also carry the
        // blocks that reproduce its independent components.
        std::fill(yr, yr + N, 0.0);
        for (const auto& entry : row.second) {
            if (entry.first >= length)
                break;
            AddBlockProduct<N>(yr, entry.second.a, Components(&x[entry.first]));
        }
    }
}

void ConstraintsMatrix::TranspMultiplyCol(const NodalValue* x, NodalValue* y, int32_t n) const
{
    RefuseTransposed(*this, "TranspMultiplyCol");
    TransposedProduct(*this, x, y, n, effectiveLength(n));
}

void ConstraintsMatrix::TranspMultiplyCol(const NodalValueF* x, NodalValueF* y, int32_t n) const
{
    RefuseTransposed(*this, "TranspMultiplyCol");
    TransposedProduct(*this, x, y, n, effectiveLength(n));
}

void ConstraintsMatrix::TranspMultiplyColFull(NodalValueF* x, NodalValueF* y, int32_t n) const
{
    const int32_t length = effectiveLength(n);
    // Passing length instead of n leaves the tail to the copy at the end. The whole product must
    // be finished before x is overwritten, because it reads x throughout.
    TranspMultiplyCol(x, y, length);
    for (int32_t i = 0; i < length; ++i) {
        const int32_t mask = activeMask(i);
        if ((mask & ALL_COMPONENTS) == ALL_COMPONENTS)
            continue;
        float* xi = Components(&x[i]);
        const float* yi = Components(&y[i]);
        for (int k = 0; k < N; ++k)
            if ((mask & (1 << k)) == 0)
                xi[k] = yi[k];
    }
    // Dof nodes without a mask pass through: x keeps its value, the scratch gets it too.
    std::copy(x + length, x + std::max(n, length), y + length);
}

void ConstraintsMatrix::MultiplyRow(ConstraintsRow& out, const ConstraintsRow& in, int32_t limit) const
{
    RefuseTransposed(*this, "MultiplyRow");
    const int32_t length = static_cast<int32_t>(masks.size());
    // An empty C is the identity: nothing bounds its columns.
    if (length == 0 && limit < 0)
        limit = std::numeric_limits<int32_t>::max();
    else if (limit < 0 || limit > length)
        limit = length;
    out.clear();
    for (const auto& entry : in) {
        // A block of in at column k is spread over row k of C; without such a row it stays at
        // column k. Several k can reach the same column, so blocks accumulate in out, where a new
        // map entry starts at zero.
        const auto row = rows.find(entry.first);
        if (row != rows.end()) {
            for (const auto& g : row->second) {
                if (g.first >= limit)
                    break;
                AddBlockBlockProduct<N>(out[g.first].a, entry.second.a, g.second.a);
            }
        } else if (entry.first < limit) {
            Block& b = out[entry.first];
            for (int i = 0; i < N * N; ++i)
                b.a[i] += entry.second.a[i];
        }
    }
}

void ConstraintsMatrix::zeroDependent(NodalValue* x, int32_t n) const
{
    ZeroDependentComponents(*this, x, effectiveLength(n));
}

void ConstraintsMatrix::zeroDependentFloat(NodalValueF* x, int32_t n) const
{
    ZeroDependentComponents(*this, x, effectiveLength(n));
}

#if LIB_NDOF == 3
void ContactManager::condenseDiagonal(SymMat3d* diag, int32_t count) const
{
    const int32_t first = DofNodeCount(false);
    const int32_t length = static_cast<int32_t>(C.masks.size());
    // A hierarchic row or column of C past the copy's blocks is one the copy was not made for.
    const auto past = [first, count](int32_t row) { return row - first >= count; };
    for (int32_t r = std::max(first, 0); r < length; ++r) {
        const int32_t mask = C.masks[r];
        if (mask == 0)
            continue;
        const auto row = C.rows.find(r);
        if (row == C.rows.end())
            FatalError(FATAL_CONTACT_LIBRARY, "Cannot find a masked row %d in matrix C, mask = %o", r, mask);
        for (const auto& entry : row->second) {
            // diag starts at dof node first, so a lower column has no block there and its index
            // would be negative.
            if (entry.first < first)
                continue;
            if (past(r) || past(entry.first))
                FatalError(FATAL_CONTACT_LIBRARY, "Row %d of matrix C ties dof node %d past the %d hierarchic blocks",
                           r, entry.first, count);
            const SymMat3d& s = diag[r - first];
            const double d[9] = {s.xx, s.xy, s.xz, s.xy, s.yy, s.yz, s.xz, s.yz, s.zz};
            const double* g = entry.second.a;
            double h[9] = {};
            AddBlockBlockProduct<3>(h, d, g);
            // The upper triangle of G^T H, packed xx, yy, zz, xy, xz, yz.
            auto gth = [g, &h](int i, int j) {
                return g[i] * h[j] + g[3 + i] * h[3 + j] + g[6 + i] * h[6 + j];
            };
            SymMat3d& t = diag[entry.first - first];
            t.xx += gth(0, 0);
            t.yy += gth(1, 1);
            t.zz += gth(2, 2);
            t.xy += gth(0, 1);
            t.xz += gth(0, 2);
            t.yz += gth(1, 2);
        }
    }
}
#endif

} // namespace LIBNS
