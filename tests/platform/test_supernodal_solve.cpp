#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include <omp.h>

#include "platform/sparse_cholesky.h"
#include "tests/platform/tet_grid_matrix.h"

namespace {

struct grid_t {
    int nx, ny, nz;
};

void PrintTo(const grid_t& g, std::ostream* os) { *os << g.nx << " x " << g.ny << " x " << g.nz; }

// Two grids whose top supernodes are large enough to be shared by rows: an elongated one (a
// trunk of supernodes narrower than a column block) and a compact one, whose top separator
// is a dense triangle of several column blocks.
class SupernodalTeams : public ::testing::TestWithParam<grid_t> {
protected:
    TetGridMatrix m{GetParam().nx, GetParam().ny, GetParam().nz};
    std::vector<double> b;
    SparseCholesky chol;

    void SetUp() override
    {
        ASSERT_EQ(chol.factor(m.n, m.ia.data(), m.ja.data(), m.a.data(), SparseCholesky::SUPERNODAL, false, 1), 0);
        ASSERT_GT(SupernodalSolve(chol.supernodalView(), 4).sharedSupernodes(), 0);
        const supernodal_factor_t f = chol.supernodalView();
        int64_t widest = 0;
        for (int64_t s = 0; s < f.supernodes; ++s)
            widest = std::max(widest, f.super[s + 1] - f.super[s]);
        if (GetParam().nx == GetParam().nz) {
            ASSERT_GT(widest, 2 * 256) << "the top separator spans several column blocks";
        }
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
TEST_P(SupernodalTeams, SolveAsTheKitDoesOnEveryTeamSize)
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
TEST_P(SupernodalTeams, BitsDependOnTheTeamSizeAlone)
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

// A solve on a part of a larger region's threads, every one of its parts the size of the
// solve's shares or smaller, gives the bits of the solve on a team of its own, while the rest
// of the region works on something else and the part meets at its own barriers only.
TEST_P(SupernodalTeams, SolveOnAPartOfARegionGivesTheTeamsBits)
{
    SupernodalSolve team(chol.supernodalView(), 4);
    std::vector<double> own(static_cast<size_t>(m.n), 0.0);
    team.solve(b.data(), own.data());
    for (int32_t part : {1, 2, 3, 4}) {
        SCOPED_TRACE(part);
        std::vector<double> x(static_cast<size_t>(m.n), 0.0), other(static_cast<size_t>(m.n), 0.0);
        SubTeam solvers(part), others(2);
        bool whole_team = true;
#pragma omp parallel num_threads(part + 2)
        {
            const int32_t id = omp_get_thread_num();
            // A part's barrier waits for every member: a smaller team than asked for would hang.
            if (omp_get_num_threads() != part + 2) {
                if (id == 0)
                    whole_team = false;
            } else if (id < part) {
                team.solve(b.data(), x.data(), team_share_t{&solvers, id});
            } else {
                // The other part's own steps, each ending at its barrier.
                const team_share_t me{&others, id - part};
                for (int step = 0; step < 3; ++step) {
                    for (int64_t i = me.lo(m.n); i < me.hi(m.n); ++i)
                        other[static_cast<size_t>(i)] += b[static_cast<size_t>(i)];
                    me.barrier();
                }
            }
        }
        if (!whole_team)
            GTEST_SKIP() << "the runtime granted fewer than " << part + 2 << " threads";
        EXPECT_EQ(0, std::memcmp(own.data(), x.data(), sizeof(double) * own.size()));
        for (int i = 0; i < m.n; ++i)
            ASSERT_EQ(other[static_cast<size_t>(i)], 3.0 * b[static_cast<size_t>(i)]) << i;
    }
}

// An elongated part is ordered by nested dissection: its tree is wide and shallow where the
// kit's own choice (minimum degree, kept for its low fill) makes a trunk of supernodes along
// the part, and a team of four streams under a third of the factor, here with less fill. A
// compact part gets the ordering the kit itself would choose.
TEST(CoarseOrdering, ElongatedPartsGetABalancedTree)
{
    struct figures_t {
        int64_t entries;
        tree_width_t width;
        double team_share;
    };
    auto analyse = [](const TetGridMatrix& m, SparseCholesky::Ordering ordering) {
        SparseCholesky chol(ordering);
        chol.analyse(m.n, m.ia.data(), m.ja.data(), SparseCholesky::SUPERNODAL, false);
        const supernodal_factor_t f = chol.supernodalView();
        const tree_width_t w = TreeWidth(f);
        return figures_t{chol.factorNonZeros(), w,
                         static_cast<double>(SupernodalSolve(f, 4).longestPath()) / static_cast<double>(w.total)};
    };
    const TetGridMatrix bar(81, 9, 9);
    const figures_t nested = analyse(bar, SparseCholesky::NESTED_DISSECTION);
    const figures_t kit = analyse(bar, SparseCholesky::KIT_CHOICE);
    EXPECT_LE(2 * nested.width.depth, kit.width.depth);
    EXPECT_GT(nested.width.leaves, kit.width.leaves);
    EXPECT_LT(nested.width.heaviest_path * 3, kit.width.heaviest_path * 2);
    EXPECT_LT(nested.team_share, 1.0 / 3.0);
    EXPECT_LT(nested.team_share, kit.team_share);
    EXPECT_LE(nested.entries, kit.entries);

    const TetGridMatrix cube(14, 14, 14);
    const figures_t compact = analyse(cube, SparseCholesky::NESTED_DISSECTION);
    EXPECT_EQ(compact.entries, analyse(cube, SparseCholesky::KIT_CHOICE).entries);
}

INSTANTIATE_TEST_SUITE_P(Grids, SupernodalTeams, ::testing::Values(grid_t{30, 8, 8}, grid_t{14, 14, 14}));

// The subtrees and the shared top carry the solve: the longest way one thread streams
// shrinks as the team grows. The costliest way down the tree and the top separators' small
// supernodes stay with one thread each, so the gain levels off.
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
