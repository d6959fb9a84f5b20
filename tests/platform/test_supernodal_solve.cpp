#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sparse_cholesky.h"

namespace {

// A stiffness-like matrix of 3 dofs a node on an nx x ny x nz grid whose cells are cut into
// tetrahedra (each node coupled to 14 neighbours, as in a mesh of 6-tet boxes), diagonally
// dominant, as 1-based upper compressed rows: a coarse model's factor with a real
// elimination tree.
struct TetGridMatrix {
    int32_t n = 0;
    std::vector<int32_t> ia, ja;
    std::vector<double> a;

    TetGridMatrix(int nx, int ny, int nz)
    {
        n = 3 * nx * ny * nz;
        auto id = [&](int i, int j, int k) { return (k * ny + j) * nx + i; };
        static const int forward[7][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}};
        ia.push_back(1);
        for (int k = 0; k < nz; ++k)
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i)
                    for (int d = 0; d < 3; ++d) {
                        const int node = id(i, j, k), r = 3 * node + d;
                        for (int e = d; e < 3; ++e) {
                            ja.push_back(3 * node + e + 1);
                            a.push_back(e == d ? 16.0 + 0.01 * (r % 7) : 0.1);
                        }
                        for (const auto& o : forward) {
                            if (i + o[0] >= nx || j + o[1] >= ny || k + o[2] >= nz)
                                continue;
                            const int c = 3 * id(i + o[0], j + o[1], k + o[2]) + d;
                            ja.push_back(c + 1);
                            a.push_back(-1.0 - 0.001 * ((r + c) % 5));
                        }
                        ia.push_back(static_cast<int32_t>(ja.size()) + 1);
                    }
    }

    std::vector<double> times(const std::vector<double>& x) const
    {
        std::vector<double> y(static_cast<size_t>(n), 0.0);
        for (int r = 0; r < n; ++r)
            for (int q = ia[r] - 1; q < ia[r + 1] - 1; ++q) {
                const int c = ja[q] - 1;
                y[r] += a[q] * x[c];
                if (c != r)
                    y[c] += a[q] * x[r];
            }
        return y;
    }
};

double RelativeResidual(const TetGridMatrix& m, const std::vector<double>& x, const std::vector<double>& b)
{
    const std::vector<double> ax = m.times(x);
    double r = 0.0, nb = 0.0;
    for (int i = 0; i < m.n; ++i) {
        r += (ax[i] - b[i]) * (ax[i] - b[i]);
        nb += b[i] * b[i];
    }
    return std::sqrt(r / nb);
}

class SupernodalTeams : public ::testing::Test {
protected:
    // Its top supernodes are large enough to be shared by rows.
    TetGridMatrix m{30, 8, 8};
    std::vector<double> b;
    SparseCholesky chol;

    void SetUp() override
    {
        ASSERT_EQ(chol.factor(m.n, m.ia.data(), m.ja.data(), m.a.data(), SparseCholesky::SUPERNODAL, false, 1), 0);
        ASSERT_GT(SupernodalSolve(chol.supernodalView(), 4).sharedSupernodes(), 0);
        b.resize(static_cast<size_t>(m.n));
        for (int i = 0; i < m.n; ++i)
            b[i] = std::sin(0.37 * i) + 0.05 * (i % 11);
    }

    // The kit's solve on one thread, the team's on more.
    std::vector<double> solve(int32_t threads)
    {
        std::vector<double> x(static_cast<size_t>(m.n), 0.0);
        if (threads == 1)
            chol.solve(b.data(), x.data(), false, 1);
        else
            SupernodalSolve(chol.supernodalView(), threads).solve(b.data(), x.data());
        return x;
    }
};

// Every team size solves the system to rounding and agrees with the kit's own solve.
TEST_F(SupernodalTeams, SolveAsTheKitDoesOnEveryTeamSize)
{
    const std::vector<double> kit = solve(1);
    ASSERT_LT(RelativeResidual(m, kit, b), 1e-13);
    for (int32_t threads : {2, 3, 4, 7, 8}) {
        SCOPED_TRACE(threads);
        const std::vector<double> x = solve(threads);
        EXPECT_LT(RelativeResidual(m, x, b), 1e-13);
        double worst = 0.0;
        for (int i = 0; i < m.n; ++i)
            worst = std::max(worst, std::fabs(x[i] - kit[i]) / (1.0 + std::fabs(kit[i])));
        EXPECT_LT(worst, 1e-13);
    }
}

// A given team size gives the same bits on every call, and so does a smaller team than the
// solve was made for (a solve met inside a parallel region runs on one thread).
TEST_F(SupernodalTeams, BitsDependOnTheTeamSizeAlone)
{
    const std::vector<double> first = solve(4);
    for (int repeat = 0; repeat < 3; ++repeat)
        EXPECT_EQ(0, std::memcmp(first.data(), solve(4).data(), sizeof(double) * first.size()));
    std::vector<double> inside(static_cast<size_t>(m.n), 0.0);
    SupernodalSolve team(chol.supernodalView(), 4);
#pragma omp parallel num_threads(2)
    {
#pragma omp single
        team.solve(b.data(), inside.data());
    }
    EXPECT_EQ(0, std::memcmp(first.data(), inside.data(), sizeof(double) * first.size()));
}

// The subtrees and the shared top carry the solve: the longest way one thread streams
// shrinks as the team grows. The minimum-degree order leaves a trunk of middle-sized
// supernodes that no team can share, so the gain levels off.
TEST(SupernodalSchedule, TheLongestWayShrinksWithTheTeam)
{
    TetGridMatrix m(60, 9, 9);
    SparseCholesky chol;
    ASSERT_EQ(chol.factor(m.n, m.ia.data(), m.ja.data(), m.a.data(), SparseCholesky::SUPERNODAL, false, 1), 0);
    const supernodal_factor_t f = chol.supernodalView();
    int64_t total = 0;
    for (int64_t s = 0; s < f.supernodes; ++s)
        total += (f.pi[s + 1] - f.pi[s]) * (f.super[s + 1] - f.super[s] + 1);
    double previous = 1.0;
    for (int32_t threads : {2, 4, 8}) {
        SCOPED_TRACE(threads);
        const SupernodalSolve schedule(f, threads);
        const double path = static_cast<double>(schedule.longestPath()) / static_cast<double>(total);
        EXPECT_GT(schedule.topEntries(), 0);
        EXPECT_GT(schedule.sharedSupernodes(), 0);
        EXPECT_LT(path, 0.6);
        EXPECT_LE(path, previous);
        previous = path;
    }
}

} // namespace
