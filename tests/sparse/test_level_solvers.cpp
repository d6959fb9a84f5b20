#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "contact/contact_library.h"
#include "control/base/solver_log.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "platform/sparse_cholesky.h"
#include "sparse/coarse/coarse_model.h"
#include "sparse/globals.h"
#include "sparse/iterations/conjugate_gradients.h"
#include "sparse/iterations/hierarchic_preconditioner.h"
#include "sparse/iterations/soft_spring.h"
#include "sparse/iterations/solve_entry.h"
#include "sparse/level_block_products.h"
#include "sparse/symmetric_record_product.h"
#include "sparse/whole_matrix_product.h"
#include "tests/sparse/synthetic_level.h"
#include "tests/support/fatal_exit.h"

namespace {

using synthetic_level::Level;

std::vector<Vec3d> RandomVector(int32_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<Vec3d> v(static_cast<size_t>(n));
    for (Vec3d& x : v)
        x = Vec3d{synthetic_level::Value(rng), synthetic_level::Value(rng), synthetic_level::Value(rng)};
    return v;
}

std::vector<double> Flat(const std::vector<Vec3d>& v)
{
    std::vector<double> out;
    for (const Vec3d& x : v)
        out.insert(out.end(), {x.x, x.y, x.z});
    return out;
}

double MaxDiff(const std::vector<double>& a, const std::vector<double>& b)
{
    double m = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        m = std::max(m, std::fabs(a[i] - b[i]));
    return m;
}

double MaxAbs(const std::vector<double>& a)
{
    double m = 0.0;
    for (double v : a)
        m = std::max(m, std::fabs(v));
    return m;
}

class LevelSolvers : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override
    {
        saved_manager = lib3::contactManager;
        saved_min_items = parallel_min_items;
        saved_solve_entries = team_solve_min_entries;
        saved_chunk_entries = level_chunk_entries;
        lib3::contactManager = &manager;
        tpath = 0;
        omp = 2;
        omp_auto = 1;
        epsX = std::numeric_limits<double>::quiet_NaN();
        spring = SoftSpring{};
        // The small levels here still take the parallel paths, and their blocks fall into
        // many chunks whose sums meet at shared dofs.
        parallel_min_items = 0;
        level_chunk_entries = 3;
    }

    void TearDown() override
    {
        FreeSolverData();
        DiscardCourseFactor();
        synthetic_level::FreeAll();
        p_cycle = 0;
        p_stage = 1;
        tpath = 0;
        lib3::contactManager = saved_manager;
        spring = SoftSpring{};
        parallel_min_items = saved_min_items;
        team_solve_min_entries = saved_solve_entries;
        level_chunk_entries = saved_chunk_entries;
    }

    // The level of the parameter with a factorised coarse model; the globals point into it.
    const Level& Build(unsigned seed = 7, int32_t vertices = 12)
    {
        level = synthetic_level::Build(GetParam(), vertices, 20, 10, seed);
        hierarchic_dofs.edge_dofs = level.edge_dofs.data();
        hierarchic_dofs.face_dofs = level.face_dofs.empty() ? nullptr : level.face_dofs.data();
        FillB1B2();
        FactorPreconditioner();
        return level;
    }

    Level level;

    lib3::ContactManager manager;
    lib3::ContactManager* saved_manager = nullptr;
    int64_t saved_min_items = 0;
    size_t saved_solve_entries = 0;
    int64_t saved_chunk_entries = 0;
};

TEST_P(LevelSolvers, SerialAndThreadedProductsEqualTheDenseMatrix)
{
    const Level& L = Build();
    const std::vector<Vec3d> x = RandomVector(L.total, 3);
    const std::vector<double> expected = L.k * Flat(x);
    for (int32_t path : {1, 0, 0}) {
        tpath = path;
        std::vector<Vec3d> y(x.size());
        MatrixVectorMulRM(y.data(), x.data());
        EXPECT_LT(MaxDiff(Flat(y), expected), 1e-12 * MaxAbs(expected)) << "tpath " << path;
    }
    // Chunks of one block, a few, and all of a record in one.
    tpath = 0;
    for (int64_t chunk : {1, 7, 1 << 14}) {
        level_chunk_entries = chunk;
        FreeTransposedIndexes();
        std::vector<Vec3d> y(x.size());
        MatrixVectorMulRM(y.data(), x.data());
        EXPECT_LT(MaxDiff(Flat(y), expected), 1e-12 * MaxAbs(expected)) << chunk << " blocks per chunk";
    }
    level_chunk_entries = 3;
    // The threaded copies follow changed values once they are dropped.
    k22.mat[0].a[0] += 1.0f;
    InvalidateTransposedBlocks();
    FreeTransposedIndexes();
    std::vector<Vec3d> serial(x.size()), threaded(x.size());
    tpath = 1;
    MatrixVectorMulRM(serial.data(), x.data());
    tpath = 0;
    MatrixVectorMulRM(threaded.data(), x.data());
    EXPECT_LT(MaxDiff(Flat(serial), Flat(threaded)), 1e-12 * MaxAbs(Flat(serial)));
    EXPECT_GT(MaxDiff(Flat(serial), expected), 1e-6);
}

TEST_P(LevelSolvers, ThreadedProductDoesNotDependOnTheThreadCount)
{
    // Enough vertices that the teams' shares of the coupling rows meet in many columns, and
    // entries of many magnitudes, so that any change in the order of a sum shows.
    const Level& L = Build(7, 60);
    std::vector<Vec3d> x = RandomVector(L.total, 5);
    for (size_t i = 0; i < x.size(); ++i) {
        const double scale = std::pow(10.0, static_cast<double>(static_cast<int>(i * 7 % 17) - 8));
        x[i] = Vec3d{x[i].x * scale, x[i].y * scale, x[i].z * scale};
    }
    std::vector<double> first;
    for (int32_t threads : {1, 3, 8}) {
        omp = threads;
        omp_auto = threads > 1;
        // Each team builds the transposed copies itself.
        FreeTransposedIndexes();
        std::vector<Vec3d> y(x.size());
        MatrixVectorMulRM(y.data(), x.data());
        if (first.empty())
            first = Flat(y);
        EXPECT_EQ(Flat(y), first) << threads << " threads";
    }
}

TEST_P(LevelSolvers, RightHandSideGathersInLevelOrder)
{
    const Level& L = Build();
    std::vector<Vec3d> all(static_cast<size_t>(L.total));
    Vec3d* p = all.data();
    GetRHS2(&p, L.total);
    EXPECT_EQ(Flat(all), L.f);
    std::vector<Vec3d> vertex(static_cast<size_t>(L.nv));
    p = vertex.data();
    GetRHS2(&p, L.nv);
    EXPECT_EQ(Flat(vertex), std::vector<double>(L.f.begin(), L.f.begin() + 3 * L.nv));
    EXPECT_EXIT(
        {
            StdoutToStderr();
            Vec3d* q = nullptr;
            GetRHS2(&q, L.total + 1);
        },
        ::testing::ExitedWithCode(FatalStatus(1)), "Size of the right hand side does not match size of the matrix");
}

TEST_P(LevelSolvers, CondensedProductIsTheSchurComplement)
{
    const Level& L = Build();
    const int32_t nv = 3 * L.nv, nh = 3 * L.total - nv;
    // S = Khh - Khv Kvv^-1 Kvh, column by column through dense solves.
    dense_reference::Dense kvv(nv, nv);
    for (int32_t i = 0; i < nv; ++i)
        for (int32_t j = 0; j < nv; ++j)
            kvv(i, j) = L.k(i, j);
    const std::vector<Vec3d> x = RandomVector(L.total - L.nv, 9);
    const std::vector<double> xh = Flat(x);
    std::vector<double> kvh_x(static_cast<size_t>(nv), 0.0), expected(static_cast<size_t>(nh), 0.0);
    for (int32_t i = 0; i < nv; ++i)
        for (int32_t j = 0; j < nh; ++j)
            kvh_x[i] += L.k(i, nv + j) * xh[j];
    const std::vector<double> w = dense_reference::Solve(kvv, kvh_x);
    for (int32_t i = 0; i < nh; ++i) {
        for (int32_t j = 0; j < nh; ++j)
            expected[i] += L.k(nv + i, nv + j) * xh[j];
        for (int32_t j = 0; j < nv; ++j)
            expected[i] -= L.k(nv + i, j) * w[j];
    }
    for (int32_t path : {0, 1}) {
        tpath = path;
        std::vector<Vec3d> y(x.size()), scratch(static_cast<size_t>(L.nv));
        MatrixVectorMulRMinSubspace(y.data(), x.data(), scratch.data());
        EXPECT_LT(MaxDiff(Flat(y), expected), 1e-9 * MaxAbs(expected)) << "tpath " << path;
    }
}

// The condensed product runs its coarse solve on part of the team beside the hierarchic
// blocks on the others. Whatever the split, it sums every entry as the product that takes
// the steps one after another on the whole team: the same bits at a thread count, at every
// split and on every call, and the same product as one thread's to rounding. A factor too
// small for the team's own solve still runs the team's schedule on its part (the kit solves
// it in the product on the whole team): the splits agree to the bit, and with the whole
// team's product to rounding.
TEST_P(LevelSolvers, CondensedProductGivesTheSameBitsAtEverySplitOfTheTeam)
{
    const Level& L = Build(7, 60);
    const std::vector<Vec3d> x = RandomVector(L.total - L.nv, 11);
    auto product = [&](int32_t coarse_threads) {
        std::vector<Vec3d> y(x.size()), scratch(static_cast<size_t>(L.nv));
        MatrixVectorMulRMinSubspace(y.data(), x.data(), scratch.data(), coarse_threads);
        return Flat(y);
    };
    omp = 1;
    omp_auto = 0;
    EXPECT_EQ(CondensedCoarseThreads(), 0);
    const std::vector<double> one = product(0);
    for (const bool small_factor : {false, true}) {
        // The coarse factor of this small level takes the team solve unless it is small.
        team_solve_min_entries = small_factor ? saved_solve_entries : 0;
        for (int32_t threads : {2, 3, 4, 8}) {
            const std::string where = std::to_string(threads) + (small_factor ? " threads, small" : " threads");
            omp = threads;
            omp_auto = 1;
            ASSERT_NE(CourseTeamSolve(), nullptr) << where;
            const int32_t chosen = CondensedCoarseThreads();
            EXPECT_GE(chosen, 1) << where;
            EXPECT_LT(chosen, threads) << where;
            const std::vector<double> whole_team = product(0);
            EXPECT_LT(MaxDiff(whole_team, one), 1e-12 * MaxAbs(one)) << where;
            const std::vector<double> first_split = product(1);
            if (small_factor)
                EXPECT_LT(MaxDiff(first_split, whole_team), 1e-12 * MaxAbs(one)) << where;
            else
                EXPECT_EQ(first_split, whole_team) << where;
            for (int32_t coarse = 1; coarse < threads; ++coarse) {
                EXPECT_EQ(product(coarse), first_split) << where << ", " << coarse << " on the coarse solve";
                EXPECT_EQ(product(coarse), first_split) << where << ", " << coarse << " again";
            }
            std::vector<Vec3d> y(x.size()), scratch(static_cast<size_t>(L.nv));
            MatrixVectorMulRMinSubspace(y.data(), x.data(), scratch.data());
            EXPECT_EQ(Flat(y), first_split) << where << ", the chosen split";
        }
    }
    // The serial path keeps the coarse solve after the blocks.
    tpath = 1;
    EXPECT_EQ(CondensedCoarseThreads(), 0);
}

TEST_P(LevelSolvers, SolversAgreeWithADenseSolve)
{
    const Level& L = Build();
    const std::vector<double> expected = dense_reference::Solve(L.k, L.f);
    const double tolerance = 1e-6 * MaxAbs(expected);
    epsX = 1e-14; // no stop on a small step before the residual is down

    std::vector<Vec3d> x(static_cast<size_t>(L.total), Vec3d{0, 0, 0});
    const int32_t before = solver_log.num_iterations;
    const cg_result_t whole = SolvePCG(x.data(), 1e-10);
    EXPECT_TRUE(whole.converged);
    EXPECT_FALSE(whole.spring_raised);
    EXPECT_EQ(whole.switching_mask, 0);
    EXPECT_GT(whole.iterations, 0);
    EXPECT_EQ(solver_log.num_iterations, before + whole.iterations);
    EXPECT_LE(whole.residual, 1e-10);
    EXPECT_LT(MaxDiff(Flat(x), expected), tolerance);

    std::vector<Vec3d> c(static_cast<size_t>(L.total), Vec3d{0, 0, 0});
    const cg_result_t condensed = SolveCondensedPCG(c.data(), 1e-10);
    EXPECT_TRUE(condensed.converged);
    EXPECT_FALSE(condensed.spring_raised);
    EXPECT_GT(condensed.iterations, 0);
    EXPECT_LE(condensed.residual, 1e-10);

    for (int32_t path : {0, 1}) {
        tpath = path;
        std::vector<Vec3d> y(static_cast<size_t>(L.total), Vec3d{0, 0, 0});
        SolveByCondensation(y.data(), 1e-12, true);
        EXPECT_LT(MaxDiff(Flat(y), expected), tolerance) << "tpath " << path;
    }
}

// Both iterations share their vector work on the team, their sums in thread order: at a
// thread count they repeat their bits (iterations and solution), and one thread gives the
// same solution to rounding.
TEST_P(LevelSolvers, IterationsRepeatTheirBitsAtAThreadCount)
{
    Build();
    epsX = 1e-14;
    ::testing::internal::CaptureStdout();
    struct solved_t {
        std::vector<double> x;
        int32_t iterations;
    };
    auto solve = [](int32_t threads, bool condensed) {
        omp = threads;
        omp_auto = threads > 1;
        std::vector<Vec3d> x(static_cast<size_t>(n_unknown_nodes), Vec3d{0, 0, 0});
        const cg_result_t r = condensed ? SolveCondensedPCG(x.data(), 1e-10) : SolvePCG(x.data(), 1e-10);
        EXPECT_TRUE(r.converged);
        return solved_t{Flat(x), r.iterations};
    };
    for (bool condensed : {false, true}) {
        const char* which = condensed ? "condensed" : "whole system";
        const solved_t first = solve(3, condensed), again = solve(3, condensed);
        EXPECT_EQ(again.x, first.x) << which;
        EXPECT_EQ(again.iterations, first.iterations) << which;
        const solved_t one = solve(1, condensed);
        EXPECT_LT(MaxDiff(one.x, first.x), 1e-8 * MaxAbs(one.x)) << which;
    }
    ::testing::internal::GetCapturedStdout();
}

TEST_P(LevelSolvers, ZeroRightHandSideRunsNoIteration)
{
    const Level& L = Build();
    for (int32_t i = 0; i < L.nv; ++i)
        k11.rhs[i] = Vec3d{0, 0, 0};
    for (int32_t i = 0; i < k22.diag_count; ++i)
        k22.rhs[i] = Vec3d{0, 0, 0};
    for (int32_t i = 0; i < k22_faces.diag_count; ++i)
        k22_faces.rhs[i] = Vec3d{0, 0, 0};
    std::vector<Vec3d> x = RandomVector(L.total, 2);
    const int32_t before = solver_log.num_iterations;
    ::testing::internal::CaptureStdout();
    const cg_result_t result = SolvePCG(x.data(), 1e-8);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(result.converged);
    EXPECT_EQ(result.iterations, 0);
    EXPECT_NE(out.find("Zero right-hand side\n"), std::string::npos);
    EXPECT_EQ(out.find("rnr"), std::string::npos);
    EXPECT_EQ(solver_log.num_iterations, before);
    EXPECT_EQ(MaxAbs(Flat(x)), 0.0);

    // The condensed solve prints a zero ratio for a zero right-hand side, not nan.
    std::vector<Vec3d> y = RandomVector(L.total, 4);
    ::testing::internal::CaptureStdout();
    const cg_result_t condensed_result = SolveCondensedPCG(y.data(), 1e-8);
    EXPECT_TRUE(condensed_result.converged);
    EXPECT_EQ(condensed_result.iterations, 0);
    const std::string condensed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(condensed.find("residuale ratio: 0\n"), std::string::npos) << condensed;
    const std::vector<double> flat = Flat(y);
    EXPECT_EQ(MaxAbs(std::vector<double>(flat.begin() + 3 * L.nv, flat.end())), 0.0);
}

TEST_P(LevelSolvers, ASolveThatCannotConvergeIsNeverReportedConverged)
{
    Build();
    // Strong couplings between the edge dofs make the whole matrix indefinite while every
    // diagonal block and the coarse model stay definite: the iteration runs into a
    // divergence rule, which raises the soft spring of a model that needed one ...
    for (int32_t e = 0; e < k22.n_adj; ++e)
        for (double& v : k22.mat[e].a)
            v *= 64.0;
    InvalidateTransposedBlocks();
    std::vector<Vec3d> x(static_cast<size_t>(n_unknown_nodes), Vec3d{0, 0, 0});
    spring.escalate();
    ::testing::internal::CaptureStdout();
    const cg_result_t whole = SolvePCG(x.data(), 1e-8);
    std::fill(x.begin(), x.end(), Vec3d{0, 0, 0});
    const cg_result_t condensed = SolveCondensedPCG(x.data(), 1e-8);
    for (const cg_result_t& r : {whole, condensed}) {
        EXPECT_TRUE(r.spring_raised);
        EXPECT_FALSE(r.converged);
        EXPECT_GT(r.residual, 1e-8);
    }
    ::testing::internal::GetCapturedStdout();
    // ... or, with a spring the user fixed, ends the run.
    spring.setValue(1e-3);
    std::fill(x.begin(), x.end(), Vec3d{0, 0, 0});
    // A forked child cannot run parallel regions of a runtime whose threads stayed behind.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            StdoutToStderr();
            SolvePCG(x.data(), 1e-8);
        },
        ::testing::ExitedWithCode(FatalStatus(16)), "Diverging CGM");
}

TEST_P(LevelSolvers, IndefiniteHierarchicBlockIsFatal)
{
    Build();
    k22.diag[3].yy = -1.0f;
    AllocK22Diagonal();
    if (GetParam() == 1) {
        // The block goes to the console before the fatal error.
        EXPECT_EXIT(
            {
                StdoutToStderr();
                FactorK22Diagonal();
            },
            ::testing::ExitedWithCode(FatalStatus(18)), "Degenerate element k22diag \\[3\\] =\n +[0-9.]+ +0.25 +-0.125\n +0.25 +-1 +0.5\n");
    } else {
        EXPECT_EXIT(FactorK22Diagonal(), ::testing::ExitedWithCode(FatalStatus(19)), "");
        k22.diag[3].yy = 100.0f;
        k22_faces.diag[1].zz = -2.0f;
        EXPECT_EXIT(FactorK22Diagonal(), ::testing::ExitedWithCode(FatalStatus(20)), "");
    }
}

INSTANTIATE_TEST_SUITE_P(PCycles, LevelSolvers, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int32_t>& info) { return "p_cycle" + std::to_string(info.param); });

} // namespace
