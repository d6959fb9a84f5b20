/*
 * Checks the products of a sparse constraint matrix C against a dense C expanded from the same
 * block rows, once for each of two block libraries. The typed tests share a fixture whose setup
 * fills C with fixed ties and then expands it, so a test that changes C later has to expand it
 * again. Further tests cover a six-component case with hand-computed values and the condensation
 * of constraint rows into diagonal blocks, including two inputs that end the process. Some tests
 * redirect the global contact manager or fill the global k11, and put these back before they
 * finish.
 */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "contact/contact_library.h"
#include "control/base/solver_log.h"
#include "control/globals.h"
#include "sparse/globals.h"
#include "tests/contact/constraint_support.h"
#include "tests/support/fatal_exit.h"

namespace {

using constraint_support::Dense;
using constraint_support::Flat;
using constraint_support::Nodal;

using constraint_support::Lib3;
using constraint_support::Lib6;

// A tied pair and a partial tie over five dof nodes:
// node 3 is tied to node 1 in every component; component 1 of node 4 is 0.25 times
// component 0 of node 0 plus 0.75 times component 2 of node 2. Dof node 5 lies beyond the
// masks: C is the identity there.
template <class L>
void FillTies(typename L::Matrix& c)
{
    // Blocks are row major, so entry (i, j) sits at a[N * i + j]. The low N bits of a mask name
    // the dependent components, and ROW_STORED says that rows holds an entry for that node. With N
    // = 3, node 3 gets mask 7 and node 4 gets mask 2, each with ROW_STORED added.
    constexpr int N = L::N;
    c.clear();
    c.masks.assign(5, 0);
    c.distances.assign(5 * N, 0.0);
    auto& tie = c.rows[3][1];
    for (int k = 0; k < N; ++k)
        tie.a[N * k + k] = 1.0;
    c.masks[3] = ((1 << N) - 1) | ROW_STORED;
    auto& own = c.rows[4][4];
    // A partly dependent node needs a block on its own column to carry its free components.
    // Diagonal entry 1 is zero, so component 1 comes only from the two blocks set below.
    for (int k = 0; k < N; ++k)
        own.a[N * k + k] = k == 1 ? 0.0 : 1.0;
    c.rows[4][0].a[N * 1 + 0] = 0.25;
    c.rows[4][2].a[N * 1 + 2] = 0.75;
    c.masks[4] = 2 | ROW_STORED;
}

// Repeatable test vector: a sine plus a 0, 0.1, 0.2 sawtooth. The same n and seed give the same
// values, so a failure can be reproduced.
std::vector<double> Sample(size_t n, double seed)
{
    std::vector<double> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = std::sin(seed * (i + 1)) + 0.1 * static_cast<double>(i % 3);
    return v;
}

template <class L>
class ConstraintProducts : public ::testing::Test {
protected:
    // NODES is one more than the five masks, so products over all nodes also pass through a node
    // that C does not describe. The dense matrix starts as 1 by 1 and gets its real size in SetUp.
    static constexpr int N = L::N;
    static constexpr int32_t NODES = 6;

    void SetUp() override
    {
        FillTies<L>(c_);
        dense_ = constraint_support::DenseOf(c_, NODES, N);
    }

    typename L::Matrix c_;
    Dense dense_{1, 1};
};

using Libraries = ::testing::Types<Lib3, Lib6>;
TYPED_TEST_SUITE(ConstraintProducts, Libraries);

// C x reads a dependent value from its masters, while Ct x adds it back to them. For example,
// component 0 of node 0 becomes x[0] + 0.25 * x[4 * N + 1] in Ct x, and the entries of node 3
// become zero because its column in C is empty.
TYPED_TEST(ConstraintProducts, ColumnAndTransposedProductsMatchDenseC)
{
    constexpr int N = TypeParam::N;
    const int32_t n = this->NODES;
    const std::vector<double> x = Sample(n * N, 0.7);
    const auto xv = Nodal<N, typename TypeParam::V>(x);
    std::vector<typename TypeParam::V> y(n);
    this->c_.MultiplyCol(xv.data(), y.data(), n);
    const std::vector<double> cx = this->dense_ * x;
    const std::vector<double> got = Flat<N>(y);
    for (size_t i = 0; i < cx.size(); ++i)
        EXPECT_DOUBLE_EQ(got[i], cx[i]) << i;

    const std::vector<double> ctx = this->dense_.transposed() * x;
    this->c_.TranspMultiplyCol(xv.data(), y.data(), n);
    const std::vector<double> got_t = Flat<N>(y);
    for (size_t i = 0; i < ctx.size(); ++i)
        EXPECT_NEAR(got_t[i], ctx[i], 1e-15) << i;

    // The float form rounds each block product once and adds in float.
    const auto xf = Nodal<N, typename TypeParam::VF>(x);
    std::vector<typename TypeParam::VF> yf(n);
    this->c_.TranspMultiplyCol(xf.data(), yf.data(), n);
    // The reference starts from the values already rounded to float, so the tolerance covers only
    // the error of the product and not that of converting the input.
    const std::vector<double> ctxf = this->dense_.transposed() * Flat<N>(xf);
    const std::vector<double> got_f = Flat<N>(yf);
    for (size_t i = 0; i < ctxf.size(); ++i)
        EXPECT_NEAR(got_f[i], ctxf[i], 1e-6) << i;
}

// The full form works in place: scratch receives all of Ct x, and only the independent components
// are copied back to the input. Dependent components keep their old values there, while scratch
// holds zero for them. The input has to be saved first because the call overwrites it.
TYPED_TEST(ConstraintProducts, FullTransposedProductKeepsDependentComponents)
{
    constexpr int N = TypeParam::N;
    const int32_t n = this->NODES;
    const std::vector<double> x = Sample(n * N, 1.3);
    auto xf = Nodal<N, typename TypeParam::VF>(x);
    const std::vector<double> before = Flat<N>(xf);
    std::vector<typename TypeParam::VF> scratch(n);
    this->c_.TranspMultiplyColFull(xf.data(), scratch.data(), n);
    const std::vector<double> ctx = this->dense_.transposed() * before;
    const std::vector<double> after = Flat<N>(xf);
    const std::vector<double> y = Flat<N>(scratch);
    for (int32_t i = 0; i < n; ++i)
        for (int k = 0; k < N; ++k) {
            const size_t at = static_cast<size_t>(N) * i + k;
            const bool dependent = (i == 3) || (i == 4 && k == 1);
            EXPECT_NEAR(y[at], ctx[at], 1e-6) << at;
            EXPECT_NEAR(after[at], dependent ? before[at] : ctx[at], 1e-6) << at;
        }

    // Clearing goes by component and not by node: component 1 of node 4 becomes zero while
    // component 0 of the same node survives.
    this->c_.zeroDependentFloat(xf.data(), n);
    const std::vector<double> zeroed = Flat<N>(xf);
    for (int k = 0; k < N; ++k)
        EXPECT_EQ(zeroed[3 * N + k], 0.0);
    EXPECT_EQ(zeroed[4 * N + 1], 0.0);
    EXPECT_NE(zeroed[4 * N + 0], 0.0);
}

TYPED_TEST(ConstraintProducts, ConstrainedProductIsCtACOfTheStiffness)
{
    constexpr int N = TypeParam::N;
    const int32_t n = this->NODES;
    typename TypeParam::Manager manager;
    manager.pinContacts.resize(1); // contacts exist
    manager.C.masks = this->c_.masks;
    manager.C.distances = this->c_.distances;
    manager.C.rows = this->c_.rows;
    // The product finds its constraints through a global pointer, which now points at a local
    // object. It has to be restored before this scope ends; a failed EXPECT does not return, so
    // the restore at the bottom is still reached.
    auto& published = TypeParam::manager();
    auto* saved_manager = published;
    published = &manager;
    const Dense a = dense_reference::SpdMatrix(n, N);
    dense_reference::GraphFromDense(k11, a, N, true);

    const std::vector<double> x = Sample(n * N, 0.4);
    const auto xv = Nodal<N, typename TypeParam::V>(x);
    std::vector<typename TypeParam::V> y(n), t(n);
    // The counters are global and may already be above zero, so the test compares differences. One
    // constrained product applies C to a column once.
    const int32_t calls = solver_log.multiply_col.calls;
    TypeParam::constrainedProduct(y.data(), xv.data(), t.data());
    EXPECT_EQ(solver_log.multiply_col.calls, calls + 1);
    const Dense ctac = this->dense_.transposed() * a * this->dense_;
    const std::vector<double> expected = ctac * x;
    const std::vector<double> got = Flat<N>(y);
    // The tolerance is relative for large entries and falls back to an absolute 1e-12 near zero.
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(got[i], expected[i], 1e-12 * (1.0 + std::fabs(expected[i]))) << i;
    // t keeps A C x.
    const std::vector<double> acx = a * (this->dense_ * x);
    const std::vector<double> got_t = Flat<N>(t);
    for (size_t i = 0; i < acx.size(); ++i)
        EXPECT_NEAR(got_t[i], acx[i], 1e-12 * (1.0 + std::fabs(acx[i]))) << i;

    // Without contacts the product is the stiffness alone and the C timers stay as they were.
    manager.pinContacts.clear();
    // C still holds its ties here, so it is the empty contact list alone that switches the
    // constraints off. The column counter must stay at calls + 1, the value left by the first
    // product.
    const int32_t transposed_calls = solver_log.transp_multiply_col.calls;
    TypeParam::constrainedProduct(y.data(), xv.data(), t.data());
    const std::vector<double> ax = a * x;
    const std::vector<double> plain = Flat<N>(y);
    for (size_t i = 0; i < ax.size(); ++i)
        EXPECT_NEAR(plain[i], ax[i], 1e-12 * (1.0 + std::fabs(ax[i]))) << i;
    EXPECT_EQ(solver_log.multiply_col.calls, calls + 1);
    EXPECT_EQ(solver_log.transp_multiply_col.calls, transposed_calls);

    published = saved_manager;
    // The sizes go to zero together with the arrays, so the global matrix does not claim nodes
    // whose storage is gone.
    k11.freeArrays();
    k11.n = k11.n_adj = 0;
}

TYPED_TEST(ConstraintProducts, RowProductIsInTimesC)
{
    constexpr int N = TypeParam::N;
    typename TypeParam::Row in;
    // Column 0 is free and stays in place, column 3 moves to column 1, and column 4 spreads over
    // columns 0, 2 and 4. Column 0 therefore collects from two input blocks.
    for (int32_t c : {0, 3, 4, 7}) { // 7 lies beyond the masks and has no row
        auto& b = in[c];
        for (int i = 0; i < N * N; ++i)
            b.a[i] = std::cos(0.3 * i + c);
    }
    typename TypeParam::Row out;
    this->c_.MultiplyRow(out, in, -1);
    // Dense in (N x 5N) times the dense C restricted to the masks.
    const Dense c5 = constraint_support::DenseOf(this->c_, 5, N);
    for (int32_t g = 0; g < 5; ++g)
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j) {
                double expected = 0.0;
                for (const auto& e : in) {
                    if (e.first >= 5)
                        continue;
                    for (int k = 0; k < N; ++k)
                        expected += e.second.a[N * i + k] * c5(N * e.first + k, N * g + j);
                }
                // A block absent from the sparse result counts as zero, so the comparison covers
                // columns that no input reaches as well.
                const auto found = out.find(g);
                EXPECT_NEAR(found == out.end() ? 0.0 : found->second.a[N * i + j], expected, 1e-14);
            }
    EXPECT_EQ(out.count(7), 0u); // beyond the limit: dropped
    EXPECT_EQ(out.count(3), 0u); // a fully dependent node is no column

    // A limit of 2 keeps output columns below 2, but input columns above it still contribute:
    // columns 3 and 4 of the input feed columns 1 and 0.
    typename TypeParam::Row limited;
    this->c_.MultiplyRow(limited, in, 2); // columns 0 and 1 only
    for (const auto& e : limited)
        EXPECT_LT(e.first, 2);
    EXPECT_EQ(limited.count(1), 1u); // node 3's tie lands on column 1
}

TYPED_TEST(ConstraintProducts, EmptyCIsTheIdentity)
{
    constexpr int N = TypeParam::N;
    typename TypeParam::Matrix empty;
    const int32_t n = 4;
    const std::vector<double> x = Sample(n * N, 2.1);
    const auto xv = Nodal<N, typename TypeParam::V>(x);
    std::vector<typename TypeParam::V> y(n);
    empty.MultiplyCol(xv.data(), y.data(), n);
    EXPECT_EQ(Flat<N>(y), x);
    // y already equals x after the first product, so it is cleared; otherwise a transposed product
    // that wrote nothing would pass.
    std::fill(y.begin(), y.end(), typename TypeParam::V{});
    empty.TranspMultiplyCol(xv.data(), y.data(), n);
    EXPECT_EQ(Flat<N>(y), x);
    auto xf = Nodal<N, typename TypeParam::VF>(x);
    const auto before = Flat<N>(xf);
    std::vector<typename TypeParam::VF> scratch(n);
    empty.TranspMultiplyColFull(xf.data(), scratch.data(), n);
    EXPECT_EQ(Flat<N>(xf), before);
    EXPECT_EQ(Flat<N>(scratch), before);
    empty.zeroDependent(y.data(), n);
    EXPECT_EQ(Flat<N>(y), x);
    // With no masks at all, column 2 is kept under the limit -1, whereas a C with masks drops the
    // columns beyond them.
    typename TypeParam::Row in, out;
    in[2].a[0] = 3.0;
    empty.MultiplyRow(out, in, -1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[2].a[0], 3.0);
}

// Both dependent bit and ROW_STORED are needed for a component to be treated as dependent. Here
// component 0 of node 2 must pass through the transposed product and survive the clearing.
TYPED_TEST(ConstraintProducts, MaskWithoutStoredRowBitCountsAsIndependent)
{
    constexpr int N = TypeParam::N;
    this->c_.masks[2] = 1; // dependent bit, no ROW_STORED and no row
    const int32_t n = 5;
    const std::vector<double> x = Sample(n * N, 0.9);
    auto xv = Nodal<N, typename TypeParam::V>(x);
    std::vector<typename TypeParam::V> y(n);
    this->c_.TranspMultiplyCol(xv.data(), y.data(), n);
    // The dense matrix is expanded again because the fixture's copy was made before the mask
    // changed.
    const std::vector<double> ct = constraint_support::DenseOf(this->c_, n, N).transposed() * x;
    EXPECT_NEAR(Flat<N>(y)[2 * N], ct[2 * N], 1e-15);
    this->c_.zeroDependent(xv.data(), n);
    EXPECT_EQ(Flat<N>(xv)[2 * N], x[2 * N]);
}

TEST(ConstraintProductsSixDof, TranslationTieLeavesRotationsToTheTransposedProduct)
{
    // Dof node 1's translations follow node 0, its rotations are free; dof node 2 has only
    // its rotations dependent.
    lib6::ConstraintsMatrix c;
    // Bits 0 to 2 are translations and bits 3 to 5 rotations, so 7 marks the three translations
    // and 56 = 8 + 16 + 32 the three rotations.
    c.masks = {0, 7 | ROW_STORED, 56 | ROW_STORED};
    c.distances.assign(18, 0.0);
    Mat6d& tie = c.rows[1][0];
    Mat6d& own = c.rows[1][1];
    Mat6d& rot = c.rows[2][2];
    tie = Mat6d{};
    own = Mat6d{};
    rot = Mat6d{};
    // In a 6 by 6 row-major block the diagonal entry k sits at 6 * k + k = 7 * k. Entries 0, 7 and
    // 14 are translations; 21, 28 and 35 are rotations.
    for (int k = 0; k < 3; ++k) {
        tie.a[7 * k] = 1.0;
        own.a[7 * (k + 3)] = 1.0;
        rot.a[7 * k] = 1.0;
    }
    std::vector<Vec6f> x = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}, {13, 14, 15, 16, 17, 18}};
    std::vector<Vec6f> y(3);
    c.TranspMultiplyColFull(x.data(), y.data(), 3);
    // Small whole numbers are exact in float, so equality is safe to test. Node 0 collects its own
    // 1 plus the 7 of the node tied to it.
    EXPECT_EQ(x[0].tx, 1 + 7);
    EXPECT_EQ(x[1].tx, 7);   // dependent: kept
    EXPECT_EQ(x[1].rx, 10);  // free rotation: from Ct x
    EXPECT_EQ(x[2].rz, 18);  // dependent rotation: kept
    EXPECT_EQ(x[2].tx, 13);
    c.zeroDependentFloat(x.data(), 3);
    EXPECT_EQ(x[2].rx, 0.0f);
    EXPECT_EQ(x[2].tz, 15.0f);
    EXPECT_EQ(x[1].tz, 0.0f);
    EXPECT_EQ(x[1].ry, 11.0f);
}

// ---- diagonal condensation (3-dof only)

class CondenseDiagonal : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The global pointer is saved here and restored in TearDown, which runs before the fixture
        // and its manager are destroyed, so the pointer does not outlive the object.
        saved_manager_ = lib3::contactManager;
        lib3::contactManager = &manager_;
        k11.n = 2; // two vertex dof nodes, then hierarchic dof nodes 2 .. 4
    }
    void TearDown() override
    {
        lib3::contactManager = saved_manager_;
        k11.n = 0;
    }

    lib3::ContactManager manager_;
    lib3::ContactManager* saved_manager_ = nullptr;
};

// The block is not symmetric, so using G in place of its transpose would change the result.
Mat3d Block3(double seed)
{
    Mat3d b;
    for (int i = 0; i < 9; ++i)
        b.a[i] = std::sin(seed + i);
    return b;
}

// Mirrors the six stored values into a full row-major block, so that the reference can use
// ordinary dense products.
Dense Expand(const SymMat3d& s)
{
    Dense d(3, 3);
    const double v[9] = {s.xx, s.xy, s.xz, s.xy, s.yy, s.yz, s.xz, s.yz, s.zz};
    std::copy(v, v + 9, d.v.begin());
    return d;
}

Dense AsDense(const Mat3d& b)
{
    Dense d(3, 3);
    std::copy(b.a, b.a + 9, d.v.begin());
    return d;
}

// For each masked row i and each hierarchic column j, the block of j grows by Gij^T Di Gij.
// Diagonal block b belongs to dof node k11.n + b, so with k11.n = 2 the entries of diag are nodes
// 2, 3 and 4.
TEST_F(CondenseDiagonal, AddsGtDGOfMaskedHierarchicRows)
{
    lib3::ConstraintsMatrix& c = manager_.C;
    c.masks = {0, 0, 0, 3 | ROW_STORED, 0};
    c.distances.assign(15, 0.0);
    // Row 3 in increasing columns: a vertex block (skipped), its own block, then column 4.
    c.rows[3][1] = Block3(0.1);
    c.rows[3][3] = Block3(0.5);
    c.rows[3][4] = Block3(1.7);
    std::vector<SymMat3d> diag = {{4, 5, 6, 0.5, 0.25, 0.125}, {3, 3, 3, 0, 0, 1}, {2, 7, 1, 1, 0, 0}};
    const std::vector<SymMat3d> before = diag;
    manager_.condenseDiagonal(diag.data(), static_cast<int32_t>(diag.size()));

    // Own column first: D3 grows by G33^T D3 G33, and column 4 then sees the updated D3.
    const Dense d3 = Expand(before[1]);
    const Dense g33 = AsDense(Block3(0.5)), g34 = AsDense(Block3(1.7));
    const Dense new_d3 = [&] {
        Dense s = g33.transposed() * d3 * g33;
        for (int i = 0; i < 9; ++i)
            s.v[i] += d3.v[i];
        return s;
    }();
    const Dense add4 = g34.transposed() * new_d3 * g34;
    const Dense got3 = Expand(diag[1]), got4 = Expand(diag[2]), was4 = Expand(before[2]);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(got3(i, j), new_d3(i, j), 1e-5 * (1 + std::fabs(new_d3(i, j))));
            EXPECT_NEAR(got4(i, j), was4(i, j) + add4(i, j), 1e-5 * (1 + std::fabs(add4(i, j))));
        }
    EXPECT_EQ(std::memcmp(&diag[0], &before[0], sizeof(SymMat3d)), 0); // no row at dof node 2
}

// Mask 5 marks components 0 and 2 of node 2 but no row is stored. The products accept such a mask
// as independent; condensation stops with a fatal error instead. The redirect is needed because
// death tests match their pattern against stderr.
void CondenseWithoutRow()
{
    StdoutToStderr();
    lib3::ContactManager manager;
    manager.C.masks = {0, 0, 5};
    k11.n = 1;
    std::vector<SymMat3d> diag(2);
    manager.condenseDiagonal(diag.data(), 2);
}

// Row 3 ties column 5, one past the two blocks of the copy (dof nodes 2 and 3).
void CondensePastTheBlocks()
{
    StdoutToStderr();
    lib3::ContactManager manager;
    manager.C.masks = {0, 0, 0, 3 | ROW_STORED};
    manager.C.rows[3][3] = Block3(0.5);
    manager.C.rows[3][5] = Block3(1.7);
    // Column 5 maps to block 5 - 2 = 3, while the two blocks have indices 0 and 1.
    k11.n = 2;
    std::vector<SymMat3d> diag(2);
    manager.condenseDiagonal(diag.data(), 2);
}

TEST(CondenseDiagonalDeath, RowsItCannotCondenseAreFatal35)
{
    // The threadsafe style runs the statement in a freshly started child process, so the changes
    // these helpers make to k11.n do not reach the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CondenseWithoutRow(), ::testing::ExitedWithCode(FatalStatus(35)),
                "Fatal error #35: 'Cannot find a masked row 2 in matrix C, mask = 5'");
    EXPECT_EXIT(CondensePastTheBlocks(), ::testing::ExitedWithCode(FatalStatus(35)),
                "Fatal error #35: 'Row 3 of matrix C ties dof node 5 past the 2 hierarchic blocks'");
}

} // namespace
