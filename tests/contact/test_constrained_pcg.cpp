/*
 * Runs the constrained conjugate gradient solve of both libraries on small systems built in memory
 * and checks it against dense solutions. SolveState lends its own DirectSolver to the global
 * direct_solver; the derived fixtures put the stiffness in k11 and install a contact manager and
 * the rigid modes. The coarse model has to be factored before a solve. With p = 1 the solve also
 * computes contact forces and runs a switching pass, whose arguments are recorded in global
 * records for the tests to read.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contact/contact_library.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "sparse/coarse/coarse_model.h"
#include "sparse/coarse/direct_solver.h"
#include "sparse/globals.h"
#include "sparse/iterations/soft_spring.h"
#include "tests/contact/constraint_support.h"
#include "tests/contact/pending_services.h"
#include "tests/support/fatal_exit.h"

namespace {

using dense_reference::Dense;
using constraint_support::Flat;
using constraint_support::Nodal;

using constraint_support::Lib3;
using constraint_support::Lib6;

// Factorises the dense SPD matrix as the coarse model that SolveCourseModel applies.
void FactorCoarseModel(DirectSolver& solver, const Dense& m, int ndof)
{
    graph_d_t g;
    dense_reference::GraphFromDense(g, m, ndof, true);
    solver.init(g.n, g.n_adj, ndof);
    solver.setMatrix(g);
    ::testing::internal::CaptureStdout();
    const int32_t status = solver.factor();
    ::testing::internal::GetCapturedStdout();
    // ASSERT_EQ leaves only this function: after a failure the caller carries on, with the test
    // already marked as failed. The capture has ended by then, so the message is not swallowed.
    ASSERT_EQ(status, 0);
}

// The coarse model of a test, and the vertex system it leaves behind cleared.
class SolveState : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_direct_solver_ = direct_solver;
        direct_solver = &solver_;
    }
    void TearDown() override
    {
        // The global lets go of solver_ before its factors are released. The counts of k11 are
        // cleared along with its arrays, so that the next test does not find a size without data.
        direct_solver = saved_direct_solver_;
        solver_.release();
        k11.freeArrays();
        k11.n = k11.n_adj = 0;
    }

    // Constructed before SetUp changes a global and destroyed after TearDown has run, so it spans
    // all that a test does to the run state.
    constraint_support::SavedRunState saved_;
    DirectSolver solver_;
    DirectSolver* saved_direct_solver_ = nullptr;
};

// ---- the constrained system: a tie with a gap and a partial tie

enum class Coarse { EXACT, STIFFNESS };

// Six nodes with N + 1 dependent components: all of node 3 and component 1 of node 4. That leaves
// 14 of 18 unknowns independent in lib3 and 29 of 36 in lib6. SetUp builds k11 and C together with
// their dense forms a_ and dc_, and solves the constrained system once: v_ is the independent
// solution, u_ the expanded one.
template <class L>
class TiedSystem : public SolveState {
protected:
    static constexpr int N = L::N;
    static constexpr int32_t NODES = 6;

    void SetUp() override
    {
        SolveState::SetUp();
        model_type = N == 3 ? MT_3D : MT_6D;
        n_vertex_nodes = n_entities = NODES;
        saved_manager_ = L::manager();
        L::manager() = &manager_;
        manager_.contacts.resize(1); // contacts exist
        // The count of components is zero, so these tests have no rigid modes to project out. The
        // address is that of a member, which is why TearDown calls init again with null.
        L::modes().init(&no_components_);
        // The record is global; it is cleared so that calls and arguments of an earlier test are
        // not counted here.
        L::pass() = SwitchingPassRecord();

        // Node 3 follows node 1 with a gap; component 1 of node 4 is 0.25 times component 0
        // of node 0 plus 0.75 times component 2 of node 2 plus 0.05.
        auto& c = manager_.C;
        c.masks.assign(NODES, 0);
        c.distances.assign(N * NODES, 0.0);
        // The gaps differ in size and sign, 0.01, -0.02, 0.03 and so on, so that a swapped
        // component or a wrong sign shows. Node 4 depends on itself except in component 1, whose
        // diagonal entry stays zero.
        for (int k = 0; k < N; ++k) {
            c.rows[3][1].a[N * k + k] = 1.0;
            c.distances[N * 3 + k] = 0.01 * (k + 1) * (k % 2 ? -1 : 1);
            c.rows[4][4].a[N * k + k] = k == 1 ? 0.0 : 1.0;
        }
        c.masks[3] = ((1 << N) - 1) | ROW_STORED;
        // Blocks are stored by rows, the row being the dependent component and the column that of
        // the target: with N = 3 these are entries 3 and 5. The mask below has bit 1 set for the
        // same component.
        c.rows[4][0].a[N * 1 + 0] = 0.25;
        c.rows[4][2].a[N * 1 + 2] = 0.75;
        c.distances[N * 4 + 1] = 0.05;
        c.masks[4] = 2 | ROW_STORED;

        a_ = dense_reference::SpdMatrix(NODES, N);
        dense_reference::GraphFromDense(k11, a_, N, true);
        dc_ = constraint_support::DenseOf(c, NODES, N);
        // Collected in ascending order; reference() uses the position in this list as the row
        // number of the reduced system.
        for (int32_t i = 0; i < NODES; ++i)
            for (int k = 0; k < N; ++k)
                if (!(i == 3 || (i == 4 && k == 1)))
                    independent_.push_back(N * i + k);

        std::vector<double> f(N * NODES);
        for (size_t i = 0; i < f.size(); ++i)
            f[i] = std::sin(1.7 * i + 0.3) * (1.0 + 0.1 * i);
        // The load is rounded to float here and reference() reads it back from b_, so the dense
        // solution and the solver start from the same rounded numbers.
        b_ = Nodal<N, typename L::VF>(f);
        reference();
    }
    void TearDown() override
    {
        L::manager() = saved_manager_;
        L::modes().init(nullptr);
        n_vertex_nodes = n_entities = 0;
        SolveState::TearDown();
    }

    // The constrained solution of the float right-hand side: u = C v + d with
    // (Ct A C) v = Ct (f - A d) on the independent components.
    void reference()
    {
        const std::vector<double> f = Flat<N>(b_);
        const std::vector<double> d = manager_.C.distances;
        const std::vector<double> ad = a_ * d;
        std::vector<double> fd(f.size());
        // The gaps are known displacements; their forces A d move to the right-hand side, and only
        // v is left to solve for.
        for (size_t i = 0; i < f.size(); ++i)
            fd[i] = f[i] - ad[i];
        const Dense ct = dc_.transposed();
        const Dense k = ct * a_ * dc_;
        const std::vector<double> g = ct * fd;
        const int32_t m = static_cast<int32_t>(independent_.size());
        // The product has zero rows and columns at the dependent components and would be singular
        // as a whole, so only the independent ones are gathered, solved and scattered back. The
        // dependent entries of v_ stay zero.
        Dense kr(m, m);
        std::vector<double> gr(m);
        for (int32_t i = 0; i < m; ++i) {
            gr[i] = g[independent_[i]];
            for (int32_t j = 0; j < m; ++j)
                kr(i, j) = k(independent_[i], independent_[j]);
        }
        const std::vector<double> vr = dense_reference::Solve(kr, gr);
        v_.assign(f.size(), 0.0);
        for (int32_t i = 0; i < m; ++i)
            v_[independent_[i]] = vr[i];
        u_ = dc_ * v_;
        for (size_t i = 0; i < u_.size(); ++i)
            u_[i] += d[i];
        // The norm of the reduced load over the independent components, which is the initial
        // residual of a solve that starts from zero. The one-level test bounds the switching scale
        // with it.
        r0_ = 0.0;
        for (int32_t i : independent_)
            r0_ += g[i] * g[i];
        r0_ = std::sqrt(r0_);
    }

    void useCoarse(Coarse coarse)
    {
        // The plain stiffness is definite but is not the constrained operator, so as a
        // preconditioner it leaves real iterations to do. The exact variant is the operator
        // itself, and its solve should end after one step.
        if (coarse == Coarse::STIFFNESS) {
            FactorCoarseModel(solver_, a_, N);
            return;
        }
        // Ct A C on the independent components, the identity on the dependent ones.
        Dense m = dc_.transposed() * a_ * dc_;
        // The rows of the dependent components are zero in the product; a one on the diagonal
        // makes the matrix definite, so that it can be factored, without coupling them to the
        // rest.
        for (int32_t i = 0; i < m.rows; ++i)
            if (std::find(independent_.begin(), independent_.end(), i) == independent_.end())
                m(i, i) = 1.0;
        FactorCoarseModel(solver_, m, N);
    }

    // The values in x on entry are the start of the iteration, and the solution overwrites them.
    // The printed text is handed out only if the caller asks for it.
    cg_result_t solve(std::vector<typename L::V>& x, double eps, std::string* output = nullptr)
    {
        ::testing::internal::CaptureStdout();
        const cg_result_t result = L::solve(x.data(), b_.data(), eps);
        const std::string text = ::testing::internal::GetCapturedStdout();
        if (output)
            *output = text;
        return result;
    }

    double largest(const std::vector<double>& v) const
    {
        double m = 0.0;
        for (double x : v)
            m = std::max(m, std::fabs(x));
        return m;
    }

    typename L::Manager manager_;
    typename L::Manager* saved_manager_ = nullptr;
    int32_t no_components_ = 0;
    Dense a_{1, 1};
    Dense dc_{1, 1};
    std::vector<int32_t> independent_;
    std::vector<typename L::VF> b_;
    std::vector<double> v_, u_;
    double r0_ = 0.0;
};

using Libraries = ::testing::Types<Lib3, Lib6>;
TYPED_TEST_SUITE(TiedSystem, Libraries);

TYPED_TEST(TiedSystem, ConvergesToTheDenseConstrainedSolution)
{
    constexpr int N = TypeParam::N;
    p = 2; // several p levels: no switching pass
    for (const Coarse coarse : {Coarse::EXACT, Coarse::STIFFNESS}) {
        // The solver is a member used for both coarse models, so the first factorisation is
        // released before the second is made.
        this->solver_.release();
        this->useCoarse(coarse);
        const auto b_before = this->b_;
        std::vector<typename TypeParam::V> x(this->NODES);
        std::string text;
        const cg_result_t result = this->solve(x, 1e-10, &text);
        EXPECT_TRUE(result.converged);
        EXPECT_FALSE(result.spring_raised);
        EXPECT_EQ(result.switching_mask, 0);
        EXPECT_LE(result.residual, 1e-10);
        EXPECT_GE(result.iterations, 1);
        const std::vector<double> got = Flat<N>(x);
        // The right-hand side is reduced in single precision.
        const double tolerance = 1e-5 * this->largest(this->u_);
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], this->u_[i], tolerance) << i;
        // The tie holds exactly in the expanded solution.
        for (int k = 0; k < N; ++k)
            EXPECT_DOUBLE_EQ(got[N * 3 + k], got[N * 1 + k] + this->manager_.C.distances[N * 3 + k]);
        // The caller's load must come back bit for bit, although the solve works with a reduced
        // form of it.
        EXPECT_EQ(std::memcmp(this->b_.data(), b_before.data(), sizeof(b_before[0]) * b_before.size()), 0);
        EXPECT_EQ(TypeParam::pass().switchCalls, 0);
        EXPECT_NE(text.find("epsilon = "), std::string::npos);
        if (coarse == Coarse::EXACT) { // one step
            EXPECT_EQ(result.iterations, 1);
            EXPECT_NE(text.find("  1: rnr = "), std::string::npos) << text;
            EXPECT_EQ(text.find("  2: rnr = "), std::string::npos) << text;
        }
    }
}

TYPED_TEST(TiedSystem, OneLevelRunEndsWithContactForcesAndASwitchingPass)
{
    constexpr int N = TypeParam::N;
    const int32_t n = this->NODES;
    p = 1;
    this->useCoarse(Coarse::STIFFNESS);
    // An arbitrary nonzero answer of the switching pass, to see that it reaches the result
    // unchanged.
    TypeParam::pass().switchResult = 5;
    std::vector<typename TypeParam::V> x(n);
    const double eps = 1e-10;
    const cg_result_t result = this->solve(x, eps);
    EXPECT_TRUE(result.converged);
    EXPECT_EQ(result.switching_mask, 5);
    const SwitchingPassRecord& pass = TypeParam::pass();
    ASSERT_EQ(pass.forceCalls, 1);
    ASSERT_EQ(pass.switchCalls, 1);
    EXPECT_FALSE(pass.forceAll);
    // Compared exactly: the forces must be computed from the very solution the caller receives,
    // gaps included.
    EXPECT_EQ(pass.forceX, Flat<N>(x));
    // The nodal reactions of the constraints: f - A u with f as the caller passed it.
    const std::vector<double> au = this->a_ * Flat<N>(x);
    const std::vector<double> f = Flat<N>(this->b_);
    // The tolerance is relative to the internal force, with one added so that it does not shrink
    // to nothing where that force is near zero.
    for (size_t i = 0; i < au.size(); ++i)
        EXPECT_NEAR(pass.forceF[i], f[i] - au[i], 1e-12 * (1.0 + std::fabs(au[i])));
    EXPECT_EQ(pass.switchR, pass.forceF);
    // The independent solution v: zero on the dependent components.
    const double tolerance = 1e-5 * this->largest(this->u_);
    for (size_t i = 0; i < this->v_.size(); ++i)
        EXPECT_NEAR(pass.switchU[i], this->v_[i], tolerance) << i;
    for (int k = 0; k < N; ++k)
        EXPECT_EQ(pass.switchU[N * 3 + k], 0.0);
    EXPECT_EQ(pass.switchN, n);
    EXPECT_GE(pass.switchScale, 0.0);
    // The bound is the allowed residual norm spread evenly over the scalar unknowns, with one per
    // cent to spare. With N = 3 there are 18 of them, so the scale may be at most 1.01e-10 r0 /
    // 4.24, about 2.4e-11 r0.
    EXPECT_LE(pass.switchScale, 1.01 * eps * this->r0_ / std::sqrt(static_cast<double>(N) * n));
}

TYPED_TEST(TiedSystem, StartThatSolvesTheSystemIsExpandedWithoutIterating)
{
    constexpr int N = TypeParam::N;
    p = 1;
    this->useCoarse(Coarse::STIFFNESS);
    // The start is the independent solution v, not the expanded u; the solve itself must still
    // apply C and add the gaps. The load is reduced in single precision, so the residual of this
    // start is small but not zero, and the tolerance of 1e-4 leaves room for that.
    auto x = Nodal<N, typename TypeParam::V>(this->v_);
    std::string text;
    const cg_result_t result = this->solve(x, 1e-4, &text);
    EXPECT_TRUE(result.converged);
    EXPECT_EQ(result.iterations, 0);
    EXPECT_LE(result.residual, 1e-4);
    // The pass does run, as the last check shows; the mask is zero because the cleared record
    // makes it return zero.
    EXPECT_EQ(result.switching_mask, 0);
    EXPECT_EQ(text.find("epsilon"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("r0 = ", 0), 0u) << text;
    const std::vector<double> got = Flat<N>(x);
    const double tolerance = 1e-5 * this->largest(this->u_);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], this->u_[i], tolerance) << i;
    EXPECT_EQ(TypeParam::pass().switchCalls, 1);
}

TYPED_TEST(TiedSystem, ZeroRightHandSideGivesZeroWithoutContacts)
{
    constexpr int N = TypeParam::N;
    // C keeps its rows and gaps, so a solve that still applied them would return the gaps instead
    // of zero. Without contacts it has to ignore C.
    this->manager_.contacts.clear();
    this->useCoarse(Coarse::STIFFNESS);
    std::fill(this->b_.begin(), this->b_.end(), typename TypeParam::VF{});
    // A nonzero start shows that the zero solution is written out and not just left in place.
    std::vector<double> start(N * this->NODES, 0.5);
    auto x = Nodal<N, typename TypeParam::V>(start);
    const cg_result_t result = this->solve(x, 1e-8);
    EXPECT_TRUE(result.converged);
    EXPECT_EQ(result.iterations, 0);
    EXPECT_EQ(result.residual, 0.0);
    for (double value : Flat<N>(x))
        EXPECT_EQ(value, 0.0);
}

// ---- the step limit

// A long chain held at one end, without a preconditioner worth the name: far more than 150
// steps away from a tight tolerance.
class LongChain : public SolveState {
protected:
    static constexpr int32_t NODES = 100;

    void SetUp() override
    {
        SolveState::SetUp();
        model_type = MT_3D;
        saved_manager_ = lib3::contactManager;
        lib3::contactManager = &manager_;
        lib3::rigidModes.init(&no_components_);
        switching_pass3 = SwitchingPassRecord();
        Dense a(3 * NODES, 3 * NODES);
        // Each link adds the block with 1 on its diagonal and 0.2 elsewhere to both of its nodes
        // and subtracts it between them. The block is definite, with eigenvalues 1.4, 0.8 and 0.8,
        // so the links alone resist everything but a common translation.
        for (int32_t i = 0; i + 1 < NODES; ++i)
            for (int l = 0; l < 3; ++l)
                for (int m = 0; m < 3; ++m) {
                    const double s = l == m ? 1.0 : 0.2;
                    a(3 * i + l, 3 * i + m) += s;
                    a(3 * (i + 1) + l, 3 * (i + 1) + m) += s;
                    a(3 * i + l, 3 * (i + 1) + m) -= s;
                    a(3 * (i + 1) + l, 3 * i + m) -= s;
                }
        // Holds node 0 in all directions; without this the chain could translate freely and the
        // matrix would be singular.
        for (int l = 0; l < 3; ++l)
            a(l, l) += 1.0;
        dense_reference::GraphFromDense(k11, a, 3, true);
        Dense identity(3 * NODES, 3 * NODES);
        for (int32_t i = 0; i < identity.rows; ++i)
            identity(i, i) = 1.0;
        // The identity as coarse model makes the method plain conjugate gradients.
        FactorCoarseModel(solver_, identity, 3);
    }
    void TearDown() override
    {
        lib3::rigidModes.init(nullptr);
        lib3::contactManager = saved_manager_;
        SolveState::TearDown();
    }

    lib3::ContactManager manager_;
    lib3::ContactManager* saved_manager_ = nullptr;
    int32_t no_components_ = 0;
};

TEST_F(LongChain, TheStepLimitCallsTheDivergenceHandler)
{
    // One level and a contact make the forces and the switching pass due, so their zero counts
    // below can only come from the raised spring.
    p = 1;
    // Contacts with an empty C: the constrained operator is the stiffness itself.
    manager_.contacts.resize(1);
    ASSERT_TRUE(spring.isOff());
    std::vector<Vec3f> b(NODES, Vec3f{0.0f, 0.0f, 0.0f});
    // Only the far end is loaded. A product with the matrix reaches one node further, so from a
    // zero start the iterate needs 100 steps just to arrive at node 0.
    b[NODES - 1] = Vec3f{1.0f, -0.5f, 0.25f};
    std::vector<Vec3d> x(NODES);
    // In a model of two supercomponents a spring may be what it lacks: the handler raises it.
    node_components.component_count = 2;
    ::testing::internal::CaptureStdout();
    const cg_result_t result = lib3::SolveConstrainedPCG(x.data(), b.data(), 1e-14);
    const std::string text = ::testing::internal::GetCapturedStdout();
    // Put back before the checks, so that a failing one cannot leave the count behind.
    node_components.component_count = -1;
    EXPECT_TRUE(result.spring_raised);
    EXPECT_FALSE(result.converged);
    EXPECT_EQ(result.iterations, 150);
    EXPECT_GT(result.residual, 1e-14);
    EXPECT_EQ(result.switching_mask, 0);
    EXPECT_NE(text.find("150: rnr = "), std::string::npos) << text;
    EXPECT_EQ(text.find("151: rnr = "), std::string::npos);
    EXPECT_FALSE(spring.isOff());
    // A solve that raised the soft spring is neither forced nor switched.
    EXPECT_EQ(switching_pass3.forceCalls, 0);
    EXPECT_EQ(switching_pass3.switchCalls, 0);
    for (const Vec3d& v : x)
        EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
}

// A preconditioned operator with two distinct eigenvalues: conjugate gradients are done
// after two steps.
TEST_F(LongChain, TwoDistinctEigenvaluesTakeTwoSteps)
{
    p = 2;
    Dense a(3 * NODES, 3 * NODES);
    // The pattern of seven does not line up with the three components: node 0 has 1, 1, 1 but node
    // 2 has 3, 1, 1. With the identity as preconditioner from SetUp, 1 and 3 are the eigenvalues
    // the method sees.
    for (int32_t i = 0; i < a.rows; ++i)
        a(i, i) = i % 7 < 3 ? 1.0 : 3.0;
    dense_reference::GraphFromDense(k11, a, 3, true);
    std::vector<Vec3f> b(NODES);
    // The load has parts along both eigenvalues; with only one of them a single step would do.
    for (int32_t i = 0; i < NODES; ++i)
        b[i] = Vec3f{static_cast<float>(std::sin(i)), static_cast<float>(std::cos(3.0 * i)), 0.5f};
    std::vector<Vec3d> x(NODES);
    ::testing::internal::CaptureStdout();
    const cg_result_t result = lib3::SolveConstrainedPCG(x.data(), b.data(), 1e-12);
    const std::string text = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(result.converged);
    EXPECT_EQ(result.iterations, 2);
    EXPECT_LE(result.residual, 1e-12);
    EXPECT_NE(text.find("  2: rnr = "), std::string::npos) << text;
    EXPECT_EQ(text.find("  3: rnr = "), std::string::npos) << text;
    const std::vector<double> f = Flat<3>(b);
    const std::vector<double> got = Flat<3>(x);
    // The matrix is diagonal, so the solution is a plain quotient. No contacts exist, the load is
    // not reduced, and the tolerance can be far tighter than in the tied system.
    for (size_t i = 0; i < f.size(); ++i)
        EXPECT_NEAR(got[i], f[i] / a(static_cast<int32_t>(i), static_cast<int32_t>(i)), 1e-12);
}

// ---- a free body: rigid-mode projection

// A truss of five nodes (a tetrahedron and one more node on three bars): its stiffness holds
// exactly the six rigid motions in its null space.
class FreeBody : public SolveState {
protected:
    static constexpr int32_t NODES = 5;

    void SetUp() override
    {
        SolveState::SetUp();
        work_ = std::make_unique<constraint_support::RunWorkFile>();
        model_type = MT_3D;
        n_vertex_nodes = n_entities = NODES;
        n_edges = 0;
        saved_manager_ = lib3::contactManager;
        lib3::contactManager = &manager_;
        points_ = {{0, 0, 0}, {2, 0, 0}, {0, 1.5, 0}, {0.3, 0.4, 1.2}, {1.5, 1.5, 1}};
        constraint_support::SetPoints(points_);
        k_ = Dense(3 * NODES, 3 * NODES);
        // Six bars are the edges of the tetrahedron and three hold node 4. The 15 displacements
        // less 9 independent bars leave the 6 rigid motions.
        const int bars[9][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}, {4, 1}, {4, 2}, {4, 3}};
        for (const auto& bar : bars) {
            const Vec3d& pa = points_[bar[0]];
            const Vec3d& pb = points_[bar[1]];
            double e[3] = {pb.x - pa.x, pb.y - pa.y, pb.z - pa.z};
            const double length = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
            for (double& c : e)
                c /= length;
            for (int l = 0; l < 3; ++l)
                for (int m = 0; m < 3; ++m) {
                    // A bar of unit axial stiffness: e times its transpose, over the length. The
                    // bar from node 0 to node 1 has e = (1, 0, 0) and length 2, so it contributes
                    // 0.5 in x and nothing else.
                    const double s = e[l] * e[m] / length;
                    k_(3 * bar[0] + l, 3 * bar[0] + m) += s;
                    k_(3 * bar[1] + l, 3 * bar[1] + m) += s;
                    k_(3 * bar[0] + l, 3 * bar[1] + m) -= s;
                    k_(3 * bar[1] + l, 3 * bar[0] + m) -= s;
                }
        }
        dense_reference::GraphFromDense(k11, k_, 3, true);
        // The coarse model of a body with known rigid modes is shifted to be definite.
        Dense shifted = k_;
        for (int32_t i = 0; i < shifted.rows; ++i)
            shifted(i, i) += 1e-3;
        // Only the coarse model is shifted. k11 keeps its null space, so the solve has to deal
        // with the rigid motions by projection.
        FactorCoarseModel(solver_, shifted, 3);

        // The order matters: points and components are set first, then the modes are stored, and
        // only then are the vectors loaded that the solve projects with. TearDown frees these
        // vectors before it clears the model.
        constraint_support::SetComponents({0});
        lib3::RigidModes& modes = lib3::rigidModes;
        modes.init(&node_components.n);
        ::testing::internal::CaptureStdout();
        modes.storeVectors();
        ::testing::internal::GetCapturedStdout();
        modes.useVectors = 1;
        lib3::LoadRigidModeVectors();
    }
    void TearDown() override
    {
        lib3::FreeRigidModeVectors();
        lib3::rigidModes.useVectors = 0;
        lib3::rigidModes.init(nullptr);
        constraint_support::ClearModel();
        lib3::contactManager = saved_manager_;
        work_.reset();
        SolveState::TearDown();
    }

    std::unique_ptr<constraint_support::RunWorkFile> work_;
    lib3::ContactManager manager_;
    lib3::ContactManager* saved_manager_ = nullptr;
    std::vector<Vec3d> points_;
    Dense k_{1, 1};
};

TEST_F(FreeBody, SolutionIsFreeOfRigidMotionsAndBalancesTheProjectedLoad)
{
    p = 2;
    std::vector<Vec3f> b(NODES);
    for (int32_t i = 0; i < NODES; ++i)
        b[i] = Vec3f{static_cast<float>(std::cos(i + 0.5)), static_cast<float>(0.3 * i - 0.5),
                     static_cast<float>(std::sin(2.0 * i))};
    const std::vector<Vec3f> b_before = b;
    std::vector<Vec3d> x(NODES);
    ::testing::internal::CaptureStdout();
    const cg_result_t result = lib3::SolveConstrainedPCG(x.data(), b.data(), 1e-10);
    const std::string text = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(result.converged) << text;
    EXPECT_LE(result.residual, 1e-10);
    EXPECT_EQ(std::memcmp(b.data(), b_before.data(), sizeof(Vec3f) * NODES), 0);

    std::vector<Vec3d> projected = Nodal<3, Vec3d>(Flat<3>(b));
    // No displacement of a free body can balance the rigid part of a load, so K x is compared with
    // the load after the same projection. It works on a copy in double and leaves b as it was.
    lib3::ProjectOutRigidModes(projected.data(), NODES);
    const std::vector<double> kx = k_ * Flat<3>(x);
    const std::vector<double> load = Flat<3>(projected);
    double scale = 0.0;
    for (double v : load)
        scale = std::max(scale, std::fabs(v));
    for (size_t i = 0; i < kx.size(); ++i)
        EXPECT_NEAR(kx[i], load[i], 1e-5 * scale) << i;
    // Equilibrium fixes x only up to a rigid motion; a zero product with each mode vector singles
    // out the one solution without any.
    for (lib3::RigidModeVector* s = lib3::rigidModeVectors.head; s; s = s->next)
        EXPECT_NEAR(DotArrayVec3d(x.data(), s->data, NODES), 0.0, 1e-6);
}

void SolveARigidMotion()
{
    StdoutToStderr();
    std::vector<Vec3f> b(5);
    for (int32_t i = 0; i < 5; ++i) {
        // At node 1, the point (2, 0, 0), this gives (1, -1.4, 0.5). The load is a rigid motion as
        // a whole, so the projection leaves nothing of it but rounding.
        const Vec3f& q = node_xyz[i];
        // Translation (1, -2, 0.5) plus a turn (0, 0, 0.3) x q.
        b[i] = Vec3f{1.0f - 0.3f * q.y, -2.0f + 0.3f * q.x, 0.5f};
    }
    std::vector<Vec3d> x(5);
    lib3::SolveConstrainedPCG(x.data(), b.data(), 1e-8);
}

TEST_F(FreeBody, RightHandSideAlongTheRigidModesIsFatal)
{
    // In this style the child runs the test again from its start, SetUp included, so it has its
    // own model and modes when it reaches the solve.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(SolveARigidMotion(), ::testing::ExitedWithCode(FatalStatus(17)),
                "Fatal error #17: 'Rigth hand side is in the direction of rigid body modes'");
}

} // namespace
