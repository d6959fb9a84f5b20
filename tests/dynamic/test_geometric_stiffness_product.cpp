#include <cstdlib>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "dynamic/geometric_stiffness_product.h"
#include "tests/sparse/synthetic_level.h"
#include "tests/support/fatal_exit.h"

namespace {

using synthetic_level::Level;

// The level's stiffness values become its second values, and the first ones go, so that
// only the second arrays can give the dense product.
void MoveToSecondArrays()
{
    std::swap(k11.offdiag, k11.offdiag2);
    std::swap(k11.diag, k11.diag2);
    std::swap(k12.mat, k12.mat2);
    std::swap(k22.mat, k22.mat2);
    std::swap(k22.diag, k22.diag2);
}

std::vector<Vec3d> Field(int32_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<Vec3d> x(static_cast<size_t>(n));
    for (Vec3d& v : x)
        v = Vec3d{u(rng), u(rng), u(rng)};
    return x;
}

// Dense K x over the first n dofs of the level.
std::vector<Vec3d> DenseProduct(const Level& L, const std::vector<Vec3d>& x, int32_t n)
{
    std::vector<Vec3d> y(static_cast<size_t>(n), Vec3d{0.0, 0.0, 0.0});
    for (int32_t r = 0; r < 3 * n; ++r) {
        double s = 0.0;
        for (int32_t c = 0; c < 3 * n; ++c)
            s += L.k(r, c) * reinterpret_cast<const double*>(x.data())[c];
        reinterpret_cast<double*>(y.data())[r] = s;
    }
    return y;
}

class GeometricStiffnessProduct : public ::testing::TestWithParam<int32_t> {
protected:
    void TearDown() override { synthetic_level::FreeAll(); }
};

// At p_cycle 0 the vertex system alone, at p_cycle 1 with the quadratic level's k12 and
// k22 blocks: the product equals the dense matrix of the same blocks.
TEST_P(GeometricStiffnessProduct, EqualsTheDenseMatrixOfTheSecondBlocks)
{
    const int32_t level = GetParam();
    Level L = synthetic_level::Build(1, 7, 9, 0, 5);
    MoveToSecondArrays();
    p_cycle = level;
    const int32_t n = level == 0 ? k11.n : L.total;
    const std::vector<Vec3d> x = Field(L.total, 9);
    std::vector<Vec3d> y(static_cast<size_t>(L.total), Vec3d{7.0, 7.0, 7.0});
    MatrixVectorMulRM_g(y.data(), x.data());
    // Dense reference of the vertex rows only at p_cycle 0: the hierarchic part is left out.
    std::vector<Vec3d> xr = x;
    for (int32_t i = n; i < L.total; ++i)
        xr[i] = Vec3d{0.0, 0.0, 0.0};
    const std::vector<Vec3d> ref = DenseProduct(L, xr, L.total);
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_NEAR(y[i].x, ref[i].x, 1e-12 * (1.0 + std::fabs(ref[i].x))) << i;
        EXPECT_NEAR(y[i].y, ref[i].y, 1e-12 * (1.0 + std::fabs(ref[i].y))) << i;
        EXPECT_NEAR(y[i].z, ref[i].z, 1e-12 * (1.0 + std::fabs(ref[i].z))) << i;
    }
    // Past the product's length nothing is written.
    for (int32_t i = n; i < L.total; ++i)
        EXPECT_EQ(y[i].x, 7.0);
}

INSTANTIATE_TEST_SUITE_P(Levels, GeometricStiffnessProduct, ::testing::Values(0, 1));

void FullGraphProduct()
{
    StdoutToStderr();
    synthetic_level::Build(1, 3, 2, 0, 1);
    MoveToSecondArrays();
    k11.half = 0;
    std::vector<Vec3d> x(16), y(16);
    MatrixVectorMulRM_g(y.data(), x.data());
}

void SecondLevelProduct()
{
    StdoutToStderr();
    synthetic_level::Build(1, 3, 2, 0, 1);
    MoveToSecondArrays();
    p_cycle = 2;
    std::vector<Vec3d> x(16), y(16);
    MatrixVectorMulRM_g(y.data(), x.data());
}

void ShellLevelProduct()
{
    StdoutToStderr();
    k11.half = 1;
    p_cycle = 1;
    std::vector<Vec6d> x(4), y(4);
    MatrixVectorMulRM_g6(y.data(), x.data());
}

TEST(GeometricStiffnessProductFailures, NeedASemigraphAndTheLevelsItKnows)
{
    EXPECT_EXIT(FullGraphProduct(), ::testing::ExitedWithCode(FatalStatus(1)),
                "k11_p semigraph is required for MatrixVectorMulRM_g");
    EXPECT_EXIT(SecondLevelProduct(), ::testing::ExitedWithCode(FatalStatus(1)),
                "MatrixVectorMulRM_g is not implemented for p > 2");
    EXPECT_EXIT(ShellLevelProduct(), ::testing::ExitedWithCode(FatalStatus(1)),
                "MatrixVectorMulRM_g is not implemented for p > 1 with shell");
}

// A 6-dof semigraph of two rows with one stored block B (row 0, column 1): a field that is
// e at node 1 gives B e in row 0 and D_1 e in row 1; at node 0 B^T e in row 1.
TEST(GeometricStiffnessProduct6, StoredBlockActsWithItsMirror)
{
    synthetic_level::FreeAll();
    p_cycle = 0;
    k11.n = 2;
    k11.n_adj = 1;
    k11.half = 1;
    k11.xadj = static_cast<int32_t*>(std::malloc(3 * sizeof(int32_t)));
    k11.adjncy = static_cast<int32_t*>(std::malloc(sizeof(int32_t)));
    k11.xadj[0] = 0;
    k11.xadj[1] = 1;
    k11.xadj[2] = 1;
    k11.adjncy[0] = 1;
    k11.offdiag6_2 = static_cast<Mat6d*>(std::calloc(1, sizeof(Mat6d)));
    k11.diag6_2 = static_cast<SymMat6d*>(std::calloc(2, sizeof(SymMat6d)));
    for (int i = 0; i < 36; ++i)
        k11.offdiag6_2[0].a[i] = 1.0 + i;
    for (int r = 0; r < 6; ++r)
        for (int c = r; c < 6; ++c)
            k11.diag6_2[1].a[SYM6_INDEX[r][c]] = 10.0 * r + c;
    for (int e = 0; e < 6; ++e) {
        std::vector<Vec6d> x(2, Vec6d{}), y(2);
        reinterpret_cast<double*>(&x[1])[e] = 1.0;
        MatrixVectorMulRM_g6(y.data(), x.data());
        for (int r = 0; r < 6; ++r) {
            EXPECT_EQ(reinterpret_cast<double*>(&y[0])[r], k11.offdiag6_2[0].a[6 * r + e]);
            EXPECT_EQ(reinterpret_cast<double*>(&y[1])[r], k11.diag6_2[1].a[SYM6_INDEX[r][e]]);
        }
        x[1] = Vec6d{};
        reinterpret_cast<double*>(&x[0])[e] = 1.0;
        MatrixVectorMulRM_g6(y.data(), x.data());
        for (int r = 0; r < 6; ++r)
            EXPECT_EQ(reinterpret_cast<double*>(&y[1])[r], k11.offdiag6_2[0].a[6 * e + r]);
    }
    k11.freeArrays();
    k11.half = 0;
}

} // namespace
