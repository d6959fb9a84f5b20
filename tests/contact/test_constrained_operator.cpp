/*
 * Compares the sparse Ct A C of BuildConstrainedRealPart with dense products, for three and six
 * unknowns per node. The fixture turns a small dense SPD matrix into the block graph a_;
 * constrain() fills the manager's C and must run before build(), which forms cA_ and returns the
 * printed text. DenseOfGraph then expands cA_ for an entry-by-entry comparison. A test that skips
 * constrain() exercises the identity path.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "contact/contact_library.h"
#include "control/base/messages.h"
#include "control/base/solver_log.h"
#include "control/globals.h"
#include "sparse/block_graphs.h"
#include "sparse/level/level_matrices.h"
#include "tests/contact/constraint_support.h"

namespace {

using constraint_support::Lib3;
using constraint_support::Lib6;
using dense_reference::Dense;

constexpr int32_t NODES = 5;

// The dense form of a full block graph.
Dense DenseOfGraph(const graph_d_t& g, int ndof)
{
    Dense d(g.n * ndof, g.n * ndof);
    for (int32_t i = 0; i < g.n; ++i) {
        for (int l = 0; l < ndof; ++l)
            for (int m = 0; m < ndof; ++m) {
                const int a = std::min(l, m), b = std::max(l, m);
                // With six unknowns the diagonal is in diag6 and diag may be null; a zero matrix
                // then lets v3 be formed all the same, and it is not read.
                const SymMat3d& s = g.diag ? g.diag[i] : SymMat3d{};
                const double v3[3][3] = {{s.xx, s.xy, s.xz}, {s.xy, s.yy, s.yz}, {s.xz, s.yz, s.zz}};
                d(i * ndof + l, i * ndof + m) = ndof == 3 ? v3[l][m] : g.diag6[i].a[SYM6_INDEX[a][b]];
            }
        // Blocks go only to (i, adjncy[k]) and are not mirrored, so a graph that stores each
        // coupling once would come out with half of its entries zero.
        for (int32_t k = g.xadj[i]; k < g.xadj[i + 1]; ++k) {
            const double* b = ndof == 3 ? g.offdiag[k].a : g.offdiag6[k].a;
            for (int l = 0; l < ndof; ++l)
                for (int m = 0; m < ndof; ++m)
                    d(i * ndof + l, g.adjncy[k] * ndof + m) = b[ndof * l + m];
        }
    }
    return d;
}

template <class L>
class ConstrainedOperatorTest : public ::testing::Test {
protected:
    static constexpr int N = L::N;

    void SetUp() override
    {
        savedInfo_ = info;
        info = 0;
        dense_reference::GraphFromDense(a_, dense_reference::SpdMatrix(NODES, N), N, true);
    }
    void TearDown() override { info = savedInfo_; }

    // u0 = u1 (bonded), u3_x = 0.5 u2_x + 0.5 u4_y + 0.1 (one dependent component).
    void constrain()
    {
        typename L::Equations eqs;
        typename L::Equations::mapped_type bonded;
        // One bit for each component: 7 for three unknowns, 63 for six.
        bonded.mask = (1 << N) - 1;
        bonded.targets[1] = identity();
        eqs.emplace(0, bonded);
        typename L::Equations::mapped_type partial;
        partial.mask = 1;
        typename L::Block own = identity();
        // Only x of node 3 is dependent. Its other components are carried over from the node
        // itself by the identity, whose x entry is cleared so that x comes from nodes 2 and 4
        // alone.
        own.a[0] = 0.0;
        partial.targets[3] = own;
        partial.targets[2].a[0] = 0.5;
        partial.targets[4].a[1] = 0.5;
        partial.distance[0] = 0.1;
        eqs.emplace(3, partial);
        if constexpr (N == 3)
            lib3::FillConstraintsMatrix(manager_.C, NODES, eqs);
        else
            lib6::FillConstraintsMatrix(manager_.C, NODES, eqs);
    }

    static typename L::Block identity()
    {
        typename L::Block b{};
        for (int i = 0; i < N; ++i)
            b.a[N * i + i] = 1.0;
        return b;
    }

    // Every call, the identity path included, counts once in the solver log.
    std::string build()
    {
        std::string out;
        // The log is shared by all tests of the process, so the count is checked as a difference.
        const int32_t calls = solver_log.build_constrained_real_part_time.calls;
        {
            // The inner block ends the life of held before out is returned.
            HeldOutput held(&out);
            manager_.BuildConstrainedRealPart(cA_, a_, k12_, k22_);
        }
        EXPECT_EQ(solver_log.build_constrained_real_part_time.calls, calls + 1);
        return out;
    }

    typename L::Manager manager_;
    graph_d_t a_, cA_;
    k12_matrix_t k12_;
    k22_matrix_t k22_;

private:
    int32_t savedInfo_ = 0;
};

using Libraries = ::testing::Types<Lib3, Lib6>;
TYPED_TEST_SUITE(ConstrainedOperatorTest, Libraries);

TYPED_TEST(ConstrainedOperatorTest, WithoutRowsCtACIsTheFullFormOfA)
{
    constexpr int N = TypeParam::N;
    const std::string out = this->build();
    EXPECT_NE(out.find("Start BuildConstrainedRealPart\nMultipication Ct*A*C: A.n = 5  A(full).n_adj = " +
                       std::to_string(2 * this->a_.n_adj) + "\nC is identity matrix: Ct*A*C = A\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(this->cA_.half, 0);
    EXPECT_EQ(this->cA_.n_adj, 2 * this->a_.n_adj);
    // Compared exactly: with C the identity the values are copied, not computed.
    EXPECT_EQ(DenseOfGraph(this->cA_, N).v, dense_reference::SpdMatrix(NODES, N).v);
    ASSERT_TRUE(N == 3 ? this->cA_.rhs != nullptr : this->cA_.rhs6 != nullptr);
}

// Ct A C against the dense product; each dependent component keeps A's diagonal entry
// without couplings (its row and column of the product are zero).
TYPED_TEST(ConstrainedOperatorTest, CtACEqualsTheDenseProduct)
{
    constexpr int N = TypeParam::N;
    this->constrain();
    const std::string out = this->build();
    const Dense a = dense_reference::SpdMatrix(NODES, N);
    const Dense c = constraint_support::DenseOf(this->manager_.C, NODES, N);
    Dense expected = c.transposed() * a * c;
    // Node 0 entirely, x of node 3.
    std::vector<int> dependent{3 * N};
    // The list starts with the single entry 3 * N; for three unknowns it becomes 9, 0, 1, 2.
    for (int k = 0; k < N; ++k)
        dependent.push_back(k);
    for (int d : dependent) {
        // C has a zero column for a dependent component, so its row of the product must vanish
        // before A's diagonal entry is put there.
        for (int k = 0; k < NODES * N; ++k)
            EXPECT_EQ(expected(d, k), 0.0);
        expected(d, d) = a(d, d);
    }
    const Dense got = DenseOfGraph(this->cA_, N);
    for (int i = 0; i < NODES * N; ++i)
        for (int j = 0; j < NODES * N; ++j)
            EXPECT_NEAR(got(i, j), expected(i, j), 1e-13 * std::fabs(a(i, i))) << i << ", " << j;
    // The bonded node keeps no coupling at all.
    EXPECT_EQ(this->cA_.xadj[1] - this->cA_.xadj[0], 0);
    EXPECT_NE(out.find("Finish BuildConstrainedRealPart: "), std::string::npos) << out;
}

// A coupling far below the diagonals it joins does not enter cA.
TYPED_TEST(ConstrainedOperatorTest, NegligibleBlocksAreDropped)
{
    constexpr int N = TypeParam::N;
    Dense a = dense_reference::SpdMatrix(NODES, N);
    for (int l = 0; l < N; ++l)
        a(2 * N + l, 4 * N + l) = a(4 * N + l, 2 * N + l) = 1e-9;
    dense_reference::GraphFromDense(this->a_, a, N, true);
    this->constrain();
    // Node 3's row would tie nodes 2 and 4 together: x of node 3 takes 0.5 from each, which adds
    // 0.25 a(3x, 3x) to their coupling and hides the 1e-9. The row and its mask go together, so
    // that both say the node is free.
    this->manager_.C.rows.erase(3);
    this->manager_.C.masks[3] = 0;
    this->build();
    for (int32_t k = this->cA_.xadj[2]; k < this->cA_.xadj[3]; ++k)
        EXPECT_NE(this->cA_.adjncy[k], 4);
    const Dense got = DenseOfGraph(this->cA_, N);
    EXPECT_EQ(got(2 * N, 4 * N), 0.0);
}

} // namespace
