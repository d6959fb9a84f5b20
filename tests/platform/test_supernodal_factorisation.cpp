#include "platform/supernodal_factorisation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sparse_cholesky.h"
#include "tests/platform/elastic_box_matrix.h"

namespace {

struct box_t {
    int nx, ny, nz;
};

void PrintTo(const box_t& b, std::ostream* os) { *os << b.nx << " x " << b.ny << " x " << b.nz; }

// The matrix's lower triangle by columns, 0-based, as the factorisation takes it.
struct LowerPattern {
    std::vector<int64_t> starts, rows;
    explicit LowerPattern(const ElasticBoxMatrix& m)
    {
        for (int32_t r = 0; r <= m.n; ++r)
            starts.push_back(m.ia[r] - 1);
        for (int32_t j : m.ja)
            rows.push_back(j - 1);
    }
};

// Our factor on the structure the kit analysed, beside the kit's own.
class OwnFactor : public ::testing::TestWithParam<box_t> {
protected:
    ElasticBoxMatrix m{GetParam().nx, GetParam().ny, GetParam().nz};
    LowerPattern pattern{m};
    SparseCholesky kit{SparseCholesky::NESTED_DISSECTION, SparseCholesky::KIT};

    void SetUp() override
    {
        ASSERT_EQ(kit.factor(m.n, m.ia.data(), m.ja.data(), m.a.data(), SparseCholesky::SUPERNODAL, false, 1), 0);
    }
    size_t values() const { return static_cast<size_t>(kit.supernodalView().px[kit.supernodalView().supernodes]); }

    std::vector<double> own(int32_t threads, int64_t* failed = nullptr)
    {
        SupernodalFactorisation f(kit.supernodalView(), pattern.starts.data(), pattern.rows.data(), threads);
        if (threads > 1) {
            EXPECT_GT(f.topSupernodes(), 0) << "the team shares the top separators";
        }
        std::vector<double> x(values(), std::nan(""));
        const int64_t status = f.factor(m.a.data(), x.data());
        if (failed)
            *failed = status;
        else
            EXPECT_EQ(status, -1);
        return x;
    }
};

// On every team size the factor is the kit's to rounding. An entry L_ij sums products
// L_ik L_jk whose sizes are bounded by sqrt(A_ii A_jj) (the rows of L up to column j hold no
// more than A's diagonal), and is divided by L_jj: the two factors, which sum in different
// orders, may differ by some units of rounding of sqrt(A_ii A_jj) / L_jj. The entries above a
// supernode's diagonal stay zero, as the kit leaves them.
TEST_P(OwnFactor, EqualsTheKitsFactorOnEveryTeamSize)
{
    const supernodal_factor_t f = kit.supernodalView();
    auto diagonal = [&](int64_t k) { return m.a[static_cast<size_t>(m.ia[static_cast<size_t>(f.perm[k])] - 1)]; };
    for (int32_t threads : {1, 2, 3, 4, 8}) {
        SCOPED_TRACE(threads);
        const std::vector<double> x = own(threads);
        double worst = 0.0;
        for (int64_t s = 0; s < f.supernodes; ++s) {
            const int64_t rows = f.pi[s + 1] - f.pi[s];
            for (int64_t j = 0; j < f.super[s + 1] - f.super[s]; ++j) {
                const double* k = f.values + f.px[s] + j * rows;
                const double* o = x.data() + f.px[s] + j * rows;
                const int64_t column = f.super[s] + j;
                for (int64_t i = 0; i < rows; ++i) {
                    if (i < j) {
                        ASSERT_EQ(o[i], 0.0);
                        continue;
                    }
                    const double scale = std::sqrt(diagonal(f.rows[f.pi[s] + i]) * diagonal(column)) / k[j];
                    // An entry left unwritten (NaN) must show: std::max would pass over it.
                    const double difference = std::fabs(o[i] - k[i]) / scale;
                    if (!(difference <= worst))
                        worst = difference;
                }
            }
        }
        EXPECT_LT(worst, 1e-13);
    }
}

// A given team size gives the same bits on every call.
TEST_P(OwnFactor, BitsRepeatOnATeamSize)
{
    for (int32_t threads : {1, 4}) {
        const std::vector<double> first = own(threads);
        for (int repeat = 0; repeat < 3; ++repeat)
            EXPECT_EQ(0, std::memcmp(first.data(), own(threads).data(), sizeof(double) * first.size())) << threads;
    }
}

INSTANTIATE_TEST_SUITE_P(Boxes, OwnFactor, ::testing::Values(box_t{10, 10, 10}, box_t{40, 4, 4}));

// The sparse factor made by our factorisation (on one thread as well, where the kit would
// make it by default) solves A x = b, by the kit's solve and by the
// team's, on every thread count.
TEST(OwnFactorSolve, SolvesTheSystem)
{
    ElasticBoxMatrix m(30, 5, 5);
    std::vector<double> x_true(static_cast<size_t>(m.n));
    for (int i = 0; i < m.n; ++i)
        x_true[i] = std::sin(0.37 * i) + 0.05 * (i % 11);
    const std::vector<double> b = m.times(x_true);
    for (int32_t threads : {1, 2, 4, 8}) {
        SCOPED_TRACE(threads);
        SparseCholesky chol(SparseCholesky::NESTED_DISSECTION, SparseCholesky::OWN);
        ASSERT_EQ(chol.factor(m.n, m.ia.data(), m.ja.data(), m.a.data(), SparseCholesky::SUPERNODAL, false, threads),
                  0);
        std::vector<double> x(static_cast<size_t>(m.n));
        chol.solve(b.data(), x.data(), false, 1);
        EXPECT_LT(RelativeResidual(m, x, b), 1e-12);
        SupernodalSolve(chol.supernodalView(), threads).solve(b.data(), x.data());
        EXPECT_LT(RelativeResidual(m, x, b), 1e-12);
    }
}

// Negative diagonal entries at two places of a box: the factorisation reports the column the
// kit reports, the first of them in the factor's order, in the matrix's numbering, on every
// thread count, and leaves no factor behind.
TEST(OwnFactorFailure, ReportsTheKitsFailedColumn)
{
    ElasticBoxMatrix m(24, 6, 6);
    for (int32_t row : {m.n / 5 + 1, 4 * m.n / 5 + 2})
        m.a[m.ia[row] - 1] = -1.0;
    const std::vector<char> judged(static_cast<size_t>(m.n), 1);
    const std::vector<double> diagonal(static_cast<size_t>(m.n), 1.0);
    SparseCholesky kit(SparseCholesky::NESTED_DISSECTION, SparseCholesky::KIT);
    ASSERT_EQ(kit.factor(m.n, m.ia.data(), m.ja.data(), m.a.data(), SparseCholesky::SUPERNODAL, false, 1),
              SparseCholesky::NOT_POSITIVE_DEFINITE);
    int32_t expected = -1;
    EXPECT_EQ(kit.smallestPivotRatio(diagonal.data(), judged, &expected), 0.0);
    ASSERT_TRUE(expected == m.n / 5 + 1 || expected == 4 * m.n / 5 + 2) << expected;
    for (int32_t threads : {1, 2, 4, 8}) {
        SCOPED_TRACE(threads);
        SparseCholesky own(SparseCholesky::NESTED_DISSECTION, SparseCholesky::OWN);
        ASSERT_EQ(own.factor(m.n, m.ia.data(), m.ja.data(), m.a.data(), SparseCholesky::SUPERNODAL, false, threads),
                  SparseCholesky::NOT_POSITIVE_DEFINITE);
        EXPECT_FALSE(own.hasFactor());
        int32_t column = -1;
        EXPECT_EQ(own.smallestPivotRatio(diagonal.data(), judged, &column), 0.0);
        EXPECT_EQ(column, expected);
    }
}

} // namespace
