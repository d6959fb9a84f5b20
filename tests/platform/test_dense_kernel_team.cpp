#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <omp.h>

#include "platform/dense_kernel_team.h"
#include "platform/dense_kernels.h"
#include "tests/support/granted_threads.h"

namespace {

// A column-major matrix with a leading dimension larger than its rows, so that a tile's
// offsets that forget it read the wrong entries.
struct matrix_t {
    int rows, cols, ld;
    std::vector<double> v;
    matrix_t(int r, int c, unsigned seed) : rows(r), cols(c), ld(r + 3), v(static_cast<size_t>(ld) * c)
    {
        std::mt19937 g(seed);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (double& x : v)
            x = u(g);
    }
    double& at(int i, int j) { return v[static_cast<size_t>(i) + static_cast<size_t>(j) * ld]; }
    double at(int i, int j) const { return v[static_cast<size_t>(i) + static_cast<size_t>(j) * ld]; }
};

// op(a)(i, l) for a stored as given.
double Op(const matrix_t& a, bool transposed, int i, int l) { return transposed ? a.at(l, i) : a.at(i, l); }

// Runs f on each team size and checks that all give the bits of the first.
template <class F>
void ExpectSameBitsOnEveryTeam(F f)
{
    const int32_t before = DenseKernelThreads();
    std::vector<double> first;
    for (int32_t team : {1, 2, 3, 4}) {
        SetDenseKernelThreads(team);
        const std::vector<double> bits = f();
        if (first.empty())
            first = bits;
        else
            EXPECT_EQ(0, std::memcmp(first.data(), bits.data(), sizeof(double) * bits.size())) << "team " << team;
    }
    SetDenseKernelThreads(before);
}

struct gemm_case_t {
    const char *ta, *tb;
    int m, n, k;
};

// Every transpose pair, at sizes that cut into uneven tiles and at one too small to cut.
TEST(DenseKernelTeam, ProductsMatchTheDefinitionOnEveryTeam)
{
    const gemm_case_t cases[] = {{"N", "N", 300, 260, 70}, {"N", "T", 385, 129, 64}, {"T", "N", 140, 300, 90},
                                 {"T", "T", 257, 200, 33}, {"N", "T", 40, 30, 20}};
    for (const gemm_case_t& c : cases) {
        const bool ta = *c.ta == 'T', tb = *c.tb == 'T';
        const matrix_t a(ta ? c.k : c.m, ta ? c.m : c.k, 1), b(tb ? c.n : c.k, tb ? c.k : c.n, 2);
        const matrix_t c0(c.m, c.n, 3);
        const double alpha = -1.5, beta = 0.5;
        auto run = [&] {
            matrix_t out = c0;
            dgemm_(c.ta, c.tb, &c.m, &c.n, &c.k, &alpha, a.v.data(), &a.ld, b.v.data(), &b.ld, &beta, out.v.data(),
                   &out.ld);
            return out.v;
        };
        ExpectSameBitsOnEveryTeam(run);
        matrix_t out = c0;
        out.v = run();
        for (int i = 0; i < c.m; ++i)
            for (int j = 0; j < c.n; ++j) {
                double s = 0.0;
                for (int l = 0; l < c.k; ++l)
                    s += Op(a, ta, i, l) * Op(b, tb, l, j);
                ASSERT_NEAR(out.at(i, j), alpha * s + beta * c0.at(i, j), 1e-12 * c.k) << c.ta << c.tb << " " << i << "," << j;
            }
    }
}

// The lower triangle only is written: the entries above the diagonal keep their values.
TEST(DenseKernelTeam, SymmetricUpdatesWriteTheLowerTriangle)
{
    for (const char* trans : {"N", "T"}) {
        const int n = 300, k = 150;
        const bool t = *trans == 'T';
        const matrix_t a(t ? k : n, t ? n : k, 4), c0(n, n, 5);
        const double alpha = -1.0, beta = 1.0;
        auto run = [&] {
            matrix_t out = c0;
            dsyrk_("L", trans, &n, &k, &alpha, a.v.data(), &a.ld, &beta, out.v.data(), &out.ld);
            return out.v;
        };
        ExpectSameBitsOnEveryTeam(run);
        matrix_t out = c0;
        out.v = run();
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                if (i < j) {
                    ASSERT_EQ(out.at(i, j), c0.at(i, j));
                    continue;
                }
                double s = 0.0;
                for (int l = 0; l < k; ++l)
                    s += Op(a, t, i, l) * Op(a, t, j, l);
                ASSERT_NEAR(out.at(i, j), alpha * s + beta * c0.at(i, j), 1e-12 * k) << trans << " " << i << "," << j;
            }
    }
}

// A well-conditioned lower triangle of order n.
matrix_t LowerTriangle(int n)
{
    matrix_t l(n, n, 6);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            l.at(i, j) = i < j ? 0.0 : i == j ? 2.0 + 0.5 * l.at(i, j) : 0.1 * l.at(i, j) / std::sqrt(n);
    return l;
}

// Solves from the right (rows of b apart) and from the left (its columns apart): multiplying
// back, x l^T or l x, gives b.
TEST(DenseKernelTeam, TriangularSolvesUndoTheirProduct)
{
    const int order = 200, other = 330;
    const matrix_t l = LowerTriangle(order);
    const double one = 1.0;
    for (const char* side : {"R", "L"}) {
        const bool right = *side == 'R';
        const matrix_t b = right ? matrix_t(other, order, 7) : matrix_t(order, other, 8);
        auto run = [&] {
            matrix_t x = b;
            dtrsm_(side, "L", right ? "T" : "N", "N", &x.rows, &x.cols, &one, l.v.data(), &l.ld, x.v.data(), &x.ld);
            return x.v;
        };
        ExpectSameBitsOnEveryTeam(run);
        matrix_t x = b;
        x.v = run();
        for (int i = 0; i < b.rows; ++i)
            for (int j = 0; j < b.cols; ++j) {
                double s = 0.0;
                for (int q = 0; q <= (right ? j : i); ++q)
                    s += right ? x.at(i, q) * l.at(j, q) : l.at(i, q) * x.at(q, j);
                ASSERT_NEAR(s, b.at(i, j), 1e-12) << side << " " << i << "," << j;
            }
    }
}

// m m^T + n I: positive definite, of order n.
matrix_t MakeSpdMatrix(int n)
{
    const matrix_t m(n, n, 9);
    matrix_t a(n, n, 10);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i)
            a.at(i, j) = i == j ? n : 0.0;
        for (int q = 0; q < n; ++q)
            for (int i = 0; i < n; ++i)
                a.at(i, j) += m.at(i, q) * m.at(j, q);
    }
    return a;
}

// Of two blocks, the second one short.
constexpr int SPD_ORDER = 300;

const matrix_t& SpdMatrix()
{
    static const matrix_t a = MakeSpdMatrix(SPD_ORDER);
    return a;
}

// A factor of several blocks: l l^T gives the matrix back, on every team the same bits.
TEST(DenseKernelTeam, FactorisationByBlocksGivesTheCholeskyFactor)
{
    const int n = SPD_ORDER;
    const matrix_t& a = SpdMatrix();
    auto run = [&] {
        matrix_t f = a;
        EXPECT_EQ(CholeskyLower(n, f.v.data(), f.ld), 0);
        return f.v;
    };
    ExpectSameBitsOnEveryTeam(run);
    matrix_t f = a;
    f.v = run();
    double worst = 0.0;
    std::vector<double> column(static_cast<size_t>(n));
    for (int j = 0; j < n; ++j) {
        std::fill(column.begin(), column.end(), 0.0);
        for (int q = 0; q <= j; ++q)
            for (int i = j; i < n; ++i)
                column[static_cast<size_t>(i)] += f.at(i, q) * f.at(j, q);
        for (int i = j; i < n; ++i)
            worst = std::max(worst, std::fabs(column[static_cast<size_t>(i)] - a.at(i, j)) / a.at(j, j));
    }
    EXPECT_LT(worst, 1e-13);
}

// The first leading minor that is not positive is reported by its order, in whichever block
// it lies, as the kit's retry with a soft spring needs.
TEST(DenseKernelTeam, FactorisationReportsTheFirstMinorThatIsNotPositive)
{
    const int n = SPD_ORDER;
    for (int bad : {0, 100, 255, 256, 299}) {
        matrix_t a = SpdMatrix();
        a.at(bad, bad) = -1e9;
        for (int32_t team : {1, 4}) {
            SetDenseKernelThreads(team);
            matrix_t f = a;
            EXPECT_EQ(CholeskyLower(n, f.v.data(), f.ld), bad + 1) << "pivot " << bad << ", team " << team;
        }
    }
    SetDenseKernelThreads(1);
}

// Called from inside a team, a kernel runs whole on the calling thread, and each thread's
// answer is its own.
TEST(DenseKernelTeam, KernelsCalledInsideATeamRunWhole)
{
    SKIP_UNLESS_GRANTED(4);
    SetDenseKernelThreads(4);
    const int m = 300, n = 260, k = 70;
    const matrix_t a(m, k, 11), b(k, n, 12);
    std::vector<matrix_t> out(4, matrix_t(m, n, 13));
    const double one = 1.0, zero = 0.0;
#pragma omp parallel num_threads(4)
    {
        const int id = omp_get_thread_num();
        const double alpha = 1.0 + id;
        dgemm_("N", "N", &m, &n, &k, &alpha, a.v.data(), &a.ld, b.v.data(), &b.ld, &zero, out[id].v.data(),
               &out[id].ld);
    }
    matrix_t reference(m, n, 13);
    dgemm_("N", "N", &m, &n, &k, &one, a.v.data(), &a.ld, b.v.data(), &b.ld, &zero, reference.v.data(), &reference.ld);
    for (int id = 0; id < static_cast<int>(out.size()); ++id) {
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < m; ++i)
                ASSERT_NEAR(out[id].at(i, j), (1.0 + id) * reference.at(i, j), 1e-12 * k) << id;
    }
    SetDenseKernelThreads(1);
}

} // namespace
