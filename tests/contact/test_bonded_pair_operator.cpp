#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "contact/contact_library.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "elements/vector_ops.h"
#include "sparse/block_graphs.h"
#include "sparse/globals.h"
#include "sparse/level/level_matrices.h"
#include "tests/contact/constraint_support.h"
#include "tests/support/level_setup.h"
#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"

namespace {

using dense_reference::Dense;

// The pull is the total force on the top; the stretch is that of its traction.
constexpr double E = 2.0e11, PULL = 1.0e5, WIDTH = 6.0, TRACTION = PULL / (WIDTH * WIDTH), STRAIN = TRACTION / E;

// Two boxes bonded through a pair on z = 1 (the upper one, of 3 x 3 hexahedra, gives the
// slaves), clamped at z = 0 and pulled on z = 2; Poisson ratio 0, so the exact field is the
// uniform stretch u = (0, 0, STRAIN z). Six wide, so that every point and edge midpoint of
// both meshes is exact in the model's single-precision coordinates: the elements are then
// straight-sided and the stretch lies in the element space to rounding.
ModelFile PulledBoxes(int32_t lower, int32_t* lowerNodes)
{
    ModelContactPair pair;
    pair.label = 1;
    ModelFile m = TwoBoxesWithPair(lower, 3, pair, lowerNodes, WIDTH);
    m.materials = {IsotropicMaterial(1, E, 0.0, 7850.0, 2.5e8)};
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& x) { return x.z == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& x) { return x.z == 2.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 0.0, PULL}, true)};
    return m;
}

// The integral of each vertex node's linear function over the faces of one side of the
// plane z = z0 (a third of the area of every triangle it is a corner of), on the points as
// the model holds them.
std::vector<double> HatIntegrals(const ModelFile& m, const std::vector<Vec3d>& points, double z0, bool lowerSide,
                                 int32_t lowerNodes)
{
    std::vector<double> out(m.nodes.size(), 0.0);
    for (int32_t f : m.facesWhere([z0](const Vec3d& x) { return x.z == z0; })) {
        std::set<int32_t> corners;
        for (int32_t e : m.faces[f].edges) {
            const ModelEdge& edge = m.edges[std::abs(e) - 1];
            corners.insert(edge.first - 1);
            corners.insert(edge.second - 1);
        }
        if ((*corners.begin() < lowerNodes) != lowerSide)
            continue;
        const std::vector<int32_t> c(corners.begin(), corners.end());
        const Vec3d &a = points[c[0]], &b = points[c[1]], &d = points[c[2]];
        const double area = 0.5 * std::fabs((b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x));
        for (int32_t n : c)
            out[static_cast<size_t>(n)] += area / 3.0;
    }
    return out;
}

struct PairCase {
    const char* name;
    int32_t lower; // hexahedra per side of the lower box
};

// The first level of the pulled boxes assembled (fixes applied) and C built.
class PulledBondedBoxes : public ::testing::TestWithParam<PairCase> {
protected:
    void SetUp() override
    {
        saved_info_ = info;
        model_ = PulledBoxes(GetParam().lower, &lower_nodes_);
        testing::internal::CaptureStdout();
        AssembleFirstLevel(model_, 2, false);
        lib3::contactManager->BuildConstraintsMatrix(false);
        testing::internal::GetCapturedStdout();
        n_ = k11.n;
        ASSERT_EQ(n_, static_cast<int32_t>(model_.nodes.size()));
        for (int32_t i = 0; i < n_; ++i) {
            ASSERT_EQ(EntityToDofNode(i, false), i);
            points_.push_back({node_xyz[i].x, node_xyz[i].y, node_xyz[i].z});
        }
    }
    void TearDown() override
    {
        lib3::contactManager->C.clear();
        ReleaseLevelModel();
        info = saved_info_;
        omp = 1;
        p = 3;
    }

    // The uniform stretch over the scalar unknowns, at the points of the model in memory,
    // from which the stiffness was formed.
    std::vector<double> uniformStretch() const
    {
        std::vector<double> u(static_cast<size_t>(3 * n_), 0.0);
        for (int32_t i = 0; i < n_; ++i)
            u[3 * i + 2] = STRAIN * points_[static_cast<size_t>(i)].z;
        return u;
    }
    bool dependent(int32_t scalar) const
    {
        const int32_t mask = lib3::contactManager->C.masks[static_cast<size_t>(scalar / 3)];
        return (mask & ROW_STORED) && ((mask >> (scalar % 3)) & 1);
    }

    // k11 with its fixes, dense.
    static Dense stiffness() { return dense_reference::DenseK11(); }
    // Ct (f - K d) over every component, for the dense K and C.
    std::vector<double> reducedLoad(const Dense& a, const Dense& dc, const std::vector<double>& f) const
    {
        const std::vector<double>& all = lib3::contactManager->C.distances;
        const std::vector<double> distance(all.begin(), all.begin() + 3 * n_);
        const std::vector<double> ad = a * distance;
        std::vector<double> rest(f.size());
        for (size_t i = 0; i < f.size(); ++i)
            rest[i] = f[i] - ad[i];
        return dc.transposed() * rest;
    }

    ModelFile model_;
    std::vector<Vec3d> points_;
    int32_t lower_nodes_ = 0;
    int32_t n_ = 0;
    int saved_info_ = 0;
};

// Ct A C of the real pair (slaves tied to the three corners of a target triangle, or to one
// node where the meshes match) is the dense product of the same C and A on the independent
// components; a dependent component keeps A's diagonal entry and nothing else. The reduced
// load is Ct (f - A d) with the dependent components zero.
TEST_P(PulledBondedBoxes, CtACAndTheReducedLoadAreTheDenseProducts)
{
    const lib3::ConstraintsMatrix& c = lib3::contactManager->C;
    size_t widest = 0;
    for (const auto& row : c.rows)
        widest = std::max(widest, row.second.size());
    EXPECT_EQ(widest, GetParam().lower == 3 ? 1u : 3u) << "target blocks of a slave";

    const Dense a = stiffness();
    const Dense dc = constraint_support::DenseOf(c, n_, 3);
    const Dense expected = dc.transposed() * a * dc;

    graph_d_t cA;
    k12_matrix_t k12;
    k22_matrix_t k22;
    testing::internal::CaptureStdout();
    lib3::contactManager->BuildConstrainedRealPart(cA, k11, k12, k22);
    testing::internal::GetCapturedStdout();
    Dense got(a.rows, a.rows);
    for (int32_t i = 0; i < cA.n; ++i) {
        for (int r = 0; r < 3; ++r)
            for (int s = 0; s < 3; ++s)
                got(3 * i + r, 3 * i + s) = dense_reference::SymAt(cA.diag[i], r, s);
        for (int32_t e = cA.xadj[i]; e < cA.xadj[i + 1]; ++e)
            for (int r = 0; r < 3; ++r)
                for (int s = 0; s < 3; ++s)
                    got(3 * i + r, 3 * cA.adjncy[e] + s) = cA.offdiag[e].a[3 * r + s];
    }
    cA.freeArrays();
    const double scale = *std::max_element(a.v.begin(), a.v.end());
    for (int32_t r = 0; r < a.rows; ++r)
        for (int32_t s = 0; s < a.rows; ++s) {
            const bool kept = !dependent(r) && !dependent(s);
            const double want = kept ? expected(r, s) : (r == s ? a(r, r) : 0.0);
            ASSERT_NEAR(got(r, s), want, 1e-12 * scale) << r << ", " << s;
        }

    // The reduction of the load works in place on the float load of the solve.
    std::vector<lib3::NodalValueF> b(n_), scratch(n_);
    std::transform(k11.rhs, k11.rhs + n_, b.begin(), [](const Vec3d& v) { return Narrowed(v); });
    std::vector<lib3::NodalValue> d(n_), q(n_);
    const std::vector<double> f = constraint_support::Flat<3>(b);
    lib3::ReduceRightHandSide(c, b.data(), d.data(), q.data(), scratch.data(), false, n_);
    const std::vector<double> reduced = reducedLoad(a, dc, f);
    const std::vector<double> gotReduced = constraint_support::Flat<3>(b);
    const double load = *std::max_element(f.begin(), f.end());
    for (int32_t r = 0; r < a.rows; ++r)
        EXPECT_NEAR(gotReduced[r], dependent(r) ? 0.0 : reduced[r], 1e-6 * load) << r;
}

// The uniform stretch lies in the constrained space: the slaves interpolate it exactly.
// It is still not the Galerkin solution of non-matching meshes: its residual on the
// independent unknowns, Ct (f - K u), vanishes on the top and inside each box but not on
// the target nodes. There the lower box carries the pull over the integral of the target's
// own function, while the slaves hand it the pull over the integrals of their functions
// weighted by the target's function at the slaves; the two agree only where the meshes
// match. Interpolating at the slave nodes leaves a residual of a few per cent of a node's
// load, which is why the solution misses the uniform field by as much.
TEST_P(PulledBondedBoxes, UniformStretchIsAdmissibleButLeavesTheTargetsTheLoadShareMismatch)
{
    const lib3::ConstraintsMatrix& c = lib3::contactManager->C;
    const std::vector<double> u = uniformStretch();
    std::vector<lib3::NodalValue> x = constraint_support::Nodal<3, lib3::NodalValue>(u), y(n_);
    c.MultiplyCol(x.data(), y.data(), n_);
    const std::vector<double> cu = constraint_support::Flat<3>(y);
    for (int32_t r = 0; r < 3 * n_; ++r)
        ASSERT_NEAR(cu[r] + c.distances[r], u[r], 1e-12 * STRAIN) << r;

    // Ct K u in double: the load itself is stored in float.
    const Dense a = stiffness();
    const Dense dc = constraint_support::DenseOf(c, n_, 3);
    const std::vector<double> internal = dc.transposed() * (a * u);

    const std::vector<double> top = HatIntegrals(model_, points_, 2.0, false, lower_nodes_);
    const std::vector<double> targets = HatIntegrals(model_, points_, 1.0, true, lower_nodes_);
    const std::vector<double> slaves = HatIntegrals(model_, points_, 1.0, false, lower_nodes_);
    double nodeLoad = 0.0, mismatch = 0.0;
    for (int32_t i = 0; i < n_; ++i) {
        if (dependent(3 * i))
            continue;
        // The share of the slaves' integrals that C hands node i.
        double handed = 0.0;
        for (const auto& [s, row] : c.rows) {
            const auto at = row.find(i);
            if (at != row.end())
                handed += at->second.a[8] * slaves[static_cast<size_t>(s)];
        }
        const double expected = TRACTION * (top[i] + targets[i] - handed);
        SCOPED_TRACE(i);
        EXPECT_NEAR(internal[3 * i], 0.0, 1e-10 * PULL);
        EXPECT_NEAR(internal[3 * i + 1], 0.0, 1e-10 * PULL);
        EXPECT_NEAR(internal[3 * i + 2], expected, 1e-10 * PULL);
        nodeLoad = std::max(nodeLoad, TRACTION * top[i]);
        mismatch = std::max(mismatch, std::fabs(TRACTION * (targets[i] - handed)));
    }
    // The slaves hand on the whole pull: the mismatch only moves load between targets.
    double handedTotal = 0.0;
    for (int32_t i = 0; i < n_; ++i)
        if (!dependent(3 * i))
            handedTotal += internal[3 * i + 2];
    EXPECT_NEAR(handedTotal, PULL, 1e-10 * PULL);
    if (GetParam().lower == 3)
        EXPECT_LT(mismatch, 1e-12 * nodeLoad);
    else
        EXPECT_GT(mismatch, 0.05 * nodeLoad);
}

// Korvath's one-level run gives the Galerkin solution of the constrained space, which the
// dense system of the same K, f and C gives: Ct K C v = Ct (f - K d) on the independent
// components, u = C v + d. Where the meshes match it is the uniform stretch; where they do
// not it misses it by the few per cent that the load-share mismatch above makes.
TEST_P(PulledBondedBoxes, OneLevelRunGivesTheDenseConstrainedSolution)
{
    const lib3::ConstraintsMatrix& c = lib3::contactManager->C;
    const Dense a = stiffness();
    const Dense dc = constraint_support::DenseOf(c, n_, 3);
    Dense system = dc.transposed() * a * dc;
    const std::vector<double> f = constraint_support::Flat<3>(std::vector<Vec3d>(k11.rhs, k11.rhs + n_));
    std::vector<double> rhs = reducedLoad(a, dc, f);
    for (int32_t r = 0; r < a.rows; ++r)
        if (dependent(r)) {
            for (int32_t s = 0; s < a.rows; ++s)
                system(r, s) = system(s, r) = 0.0;
            system(r, r) = 1.0;
            rhs[r] = 0.0;
        }
    std::vector<double> u = dc * dense_reference::Solve(system, rhs);
    for (size_t i = 0; i < u.size(); ++i)
        u[i] += c.distances[i];

    const SolvedRun run = Solve(model_, {"/p:1", "/epsCG:1e-12"});
    ASSERT_TRUE(run.results.ok) << run.child.output;
    const std::vector<Vec3d> got = EntityDisplacements(run.results, model_.nodes.size());
    const double top = 2.0 * STRAIN;
    double fromStretch = 0.0;
    for (int32_t i = 0; i < n_; ++i) {
        const double* w = &u[static_cast<size_t>(3 * i)];
        const Vec3d& g = got[static_cast<size_t>(i)];
        SCOPED_TRACE(i);
        EXPECT_NEAR(g.x, w[0], 1e-5 * top);
        EXPECT_NEAR(g.y, w[1], 1e-5 * top);
        EXPECT_NEAR(g.z, w[2], 1e-5 * top);
        fromStretch = std::max({fromStretch, std::fabs(w[0]), std::fabs(w[1]), std::fabs(w[2] - STRAIN * points_[i].z)});
    }
    // The load is held in single precision, which bounds how closely any solution of it
    // can meet the stretch.
    if (GetParam().lower == 3)
        EXPECT_LT(fromStretch, 1e-6 * top);
    else
        EXPECT_GT(fromStretch, 0.01 * top);
    // The clamp carries the pull whatever the field: the run's reaction is balanced.
    ASSERT_EQ(run.results.constraints.size(), 1u);
    const ReactionRecord& reaction = run.results.constraints[0];
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_NEAR(reaction.force[axis], axis == 2 ? -PULL : 0.0, 1e-6 * PULL);
        EXPECT_NEAR(reaction.moment[axis], 0.0, 1e-6 * PULL * WIDTH);
    }
}

INSTANTIATE_TEST_SUITE_P(Meshes, PulledBondedBoxes,
                         ::testing::Values(PairCase{"Matching", 3}, PairCase{"NonMatching", 2}),
                         [](const ::testing::TestParamInfo<PairCase>& info) { return info.param.name; });

} // namespace
