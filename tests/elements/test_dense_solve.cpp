/*
 * Checks small dense linear algebra and geometry routines by putting their results back into the
 * defining equation: factors are multiplied out again, solutions are multiplied by the matrix, and
 * singular or eigen decompositions are rebuilt and tested for orthonormal vectors. Fixed cases
 * with hand-computed answers cover refusals, ties, clamping and degenerate shapes. The tests
 * inside the unnamed namespace that need random data draw it from one shared generator, so their
 * inputs depend on which tests ran before them. Routines that factor in place destroy their input,
 * so those tests copy the matrix first and compare against the copy.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "elements/block_ops.h"
#include "elements/dense_solve.h"
#include "elements/geometry.h"
#include "elements/nodal_arrays.h"
#include "elements/svd.h"
#include "elements/vector_ops.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/test_math.h"

namespace {

// The fixed seed makes a full run repeatable. Adding, removing or filtering out a draw shifts the
// numbers that later tests get, and with them the conditioning that their absolute tolerances were
// set against.
std::mt19937 dense_rng(2024);

constexpr double SVD_SPLIT = 1.1920928955078125e-07; // 2^-23

// M^T M + 0.1 I is safely positive definite.
SymMat3d RandomSpd3()
{
    const Mat3d m = RandomMat3d(dense_rng);
    SymMat3d s;
    GramMat3d(&s, &m);
    // A Gram matrix has no negative eigenvalue but may have one close to 0. Adding 0.1 to the
    // diagonal lifts each eigenvalue by 0.1, so the pivots stay positive and the solves stay well
    // enough conditioned for the tolerances used below.
    s.xx += 0.1;
    s.yy += 0.1;
    s.zz += 0.1;
    return s;
}

// A Cholesky factor comes back in the symmetric type, where xy, xz and yz hold the entries below
// the diagonal. This spreads them into a full row-by-row matrix with zeros above, so that general
// products can use it.
Mat3d Lower(const SymMat3d& l) { return Mat3d{{l.xx, 0, 0, l.xy, l.yy, 0, l.xz, l.yz, l.zz}}; }

// The tolerance is absolute and applies to each entry. A mismatch does not stop the loop, so one
// failure report shows all the wrong entries by their flat index.
void ExpectMatNear(const Mat3d& a, const Mat3d& b, double tol)
{
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(a.a[i], b.a[i], tol) << "entry " << i;
}

// A tolerance of 0 is allowed and demands equal components; the triangle corner case relies on
// that.
void ExpectVecNear(const Vec3d& a, const Vec3d& b, double tol)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

TEST(Cholesky, FactorsAndSolvesRandomSpdBlocks)
{
    for (int trial = 0; trial < 50; ++trial) {
        const SymMat3d a = RandomSpd3();
        const SymMat3d* l = CholeskySymMat3dTmp(&a);
        // Null means that the block was refused, so the test has to stop here before the factor is
        // read.
        ASSERT_NE(l, nullptr);
        const Mat3d low = Lower(*l);
        Mat3d llt;
        MulMat3dMat3dT(&llt, &low, &low);
        ExpectMatNear(llt, Full(a), 1e-13);

        const Vec3d b{RandomUniform(dense_rng), RandomUniform(dense_rng), RandomUniform(dense_rng)};
        Vec3d y, x, ax;
        // The inner call solves L y = b and hands y to the outer one, which solves L^T x = y.
        // Together they solve A x = b, which the product with the full block then confirms.
        BackSubstSymMat3d(&x, l, ForwardSubstSymMat3d(&y, l, &b));
        const Mat3d fa = Full(a);
        ExpectVecNear(*MulMat3dVec3d(&ax, &fa, &x), b, 1e-11);

        // The float factor solves to float accuracy.
        SymMat3f lf;
        lf.assign(l);
        BackSubstSymMat3f(&x, &lf, ForwardSubstSymMat3f(&y, &lf, &b));
        ExpectVecNear(*MulMat3dVec3d(&ax, &fa, &x), b, 1e-4);

        const Mat3d rhs = RandomMat3d(dense_rng);
        // Only the forward half is done here, column by column, so the result is checked against L
        // and not against A.
        const Mat3d* xm = ForwardSubstSymMat3dMat3dTmp(l, &rhs);
        Mat3d lx;
        ExpectMatNear(*MulMat3d(&lx, &low, xm), rhs, 1e-12);
    }
}

TEST(Cholesky, IdentityAndIndefiniteBlocks)
{
    const SymMat3d id{1, 1, 1, 0, 0, 0};
    const SymMat3d* l = CholeskySymMat3dTmp(&id);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->xx, 1.0);
    EXPECT_EQ(l->zz, 1.0);
    EXPECT_EQ(l->xy, 0.0);
    // The pivots that cause refusal are, in order: -1 in the second place, -1 in the first, 1 -
    // 2*2 = -3 in the last, and 1 - 1*1 = 0 in the second. The last case shows that a semidefinite
    // block is refused as well as an indefinite one.
    const SymMat3d indefinite[] = {{1, -1, 1, 0, 0, 0}, {-1, 1, 1, 0, 0, 0}, {1, 1, 1, 0, 0, 2},
                                   {1, 1, 0.5, 1, 0, 0}};
    for (const SymMat3d& a : indefinite)
        EXPECT_EQ(CholeskySymMat3dTmp(&a), nullptr);
}

TEST(Ldlt, FactorsAndSolvesRandomSpdBlocks)
{
    for (int trial = 0; trial < 50; ++trial) {
        const SymMat3d a = RandomSpd3();
        const SymMat3d* f = LdltSymMat3dTmp(&a);
        ASSERT_NE(f, nullptr);
        // The factor packs two matrices into one symmetric block: D on the diagonal and the part
        // of L below it. The ones on the diagonal of L are implied and have to be filled in here.
        const Mat3d unit_lower{{1, 0, 0, f->xy, 1, 0, f->xz, f->yz, 1}};
        const Mat3d d{{f->xx, 0, 0, 0, f->yy, 0, 0, 0, f->zz}};
        Mat3d ld, ldlt;
        MulMat3d(&ld, &unit_lower, &d);
        MulMat3dMat3dT(&ldlt, &ld, &unit_lower);
        ExpectMatNear(ldlt, Full(a), 1e-13);

        const Mat3d fa = Full(a);
        const Mat3d b = RandomMat3d(dense_rng);
        Mat3d ax;
        ExpectMatNear(*MulMat3d(&ax, &fa, LdltSolveSymMat3dMat3dTmp(f, &b)), b, 1e-10);

        SymMat3f af;
        af.assign(&a);
        const SymMat3d* ff = LdltSymMat3fTmp(&af);
        ASSERT_NE(ff, nullptr);
        SymMat3f stored;
        // The factor of a float block is returned in double, while the solve below takes a float
        // factor with a double right-hand side. Rounding it to float storage is part of what is
        // tested, hence the looser 1e-4.
        stored.assign(ff);
        const Vec3d v{RandomUniform(dense_rng), RandomUniform(dense_rng), RandomUniform(dense_rng)};
        Vec3d av;
        ExpectVecNear(*MulMat3dVec3d(&av, &fa, LdltSolveSymMat3fVec3dTmp(&stored, &v)), v, 1e-4);
    }
}

TEST(Ldlt, ZeroFirstPivotIsRefusedEvenForARegularBlock)
{
    // Elimination takes the pivots in their given order without exchanging rows, so xx = 0 ends it
    // although the block can be inverted.
    const SymMat3d a{0, 0, 1, 1, 0, 0}; // det = -1
    EXPECT_EQ(LdltSymMat3dTmp(&a), nullptr);
    // Here the first pivot is fine and the second becomes 1 - 1*1 = 0, so the refusal comes one
    // step later.
    const SymMat3d b{1, 1, 1, 1, 0, 0};
    EXPECT_EQ(LdltSymMat3dTmp(&b), nullptr);
}

TEST(Cholesky6, FactorsAndForwardSubstitutes)
{
    for (int trial = 0; trial < 20; ++trial) {
        Mat6d m;
        for (double& v : m.a)
            v = RandomUniform(dense_rng);
        SymMat6d a = *GramMat6dTmp(&m);
        // The index table turns a row and column into a position in the packed storage. It is read
        // below with the column on either side of the diagonal, so both orders must lead to the
        // same entry.
        for (int i = 0; i < 6; ++i)
            a.a[SYM6_INDEX[i][i]] += 0.1;
        const SymMat6d* l = CholeskySymMat6dTmp(&a);
        ASSERT_NE(l, nullptr);
        // Starting from zeros leaves the part above the diagonal at 0, so the sums below can run
        // over all six k without treating the triangle separately.
        double low[36] = {};
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j <= i; ++j)
                low[6 * i + j] = l->a[SYM6_INDEX[i][j]];
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j) {
                double s = 0.0;
                for (int k = 0; k < 6; ++k)
                    s += low[6 * i + k] * low[6 * j + k];
                EXPECT_NEAR(s, a.a[SYM6_INDEX[i][j]], 1e-12);
            }
        Mat6d b;
        for (double& v : b.a)
            v = RandomUniform(dense_rng);
        const Mat6d x = *ForwardSubstSymMat6dMat6dTmp(l, &b);
        for (int i = 0; i < 6; ++i)
            for (int c = 0; c < 6; ++c) {
                double s = 0.0;
                for (int k = 0; k < 6; ++k)
                    s += low[6 * i + k] * x.a[6 * k + c];
                EXPECT_NEAR(s, b.a[6 * i + c], 1e-11);
            }
    }
    SymMat6d indefinite;
    ScaledIdentitySymMat6d(&indefinite, 1.0);
    // The first four pivots are 1 and the fifth is -1, so the refusal has to come from the middle
    // of the factorization and not from a check of the first entry.
    indefinite.a[SYM6_INDEX[4][4]] = -1.0;
    EXPECT_EQ(CholeskySymMat6dTmp(&indefinite), nullptr);
}

TEST(Determinant, CramerSolvesRandomSystems)
{
    const Mat3d m{{2, 0, 1, 1, 3, 2, 1, 1, 1}};
    // Expansion along the first row gives 2 - 0 - 2 = 0, so this matrix is singular. Its small
    // integers make the arithmetic exact, and the comparison with 0 leaves practically no room for
    // rounding.
    EXPECT_DOUBLE_EQ(DetMat3d(&m), 2 * (3 - 2) - 0 + 1 * (1 - 3));
    for (int trial = 0; trial < 20; ++trial) {
        const Mat3d a = RandomMat3d(dense_rng);
        const Vec3d b{RandomUniform(dense_rng), RandomUniform(dense_rng), RandomUniform(dense_rng)};
        Vec3d x, ax;
        SolveMat3d(&x, &a, &b);
        ExpectVecNear(*MulMat3dVec3d(&ax, &a, &x), b, 1e-10);
    }
}

TEST(Determinant, InverseByCofactorsOrNaN)
{
    for (int trial = 0; trial < 20; ++trial) {
        const Mat3d a = RandomMat3d(dense_rng);
        const Mat3d inv = InvertMat3dOrNaN(a);
        Mat3d product;
        MulMat3d(&product, &inv, &a);
        // In a flat 3 by 3 matrix the diagonal sits at 0, 4 and 8, the indices divisible by 4.
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(product.a[i], i % 4 == 0 ? 1.0 : 0.0, 1e-9);
    }
    // Rows 0 and 2 equal: a determinant of exactly 0 gives NaN everywhere.
    const Mat3d singular{{1, 2, 3, 0, 1, 4, 1, 2, 3}};
    // The expansion is 1*(3 - 8) - 2*(0 - 4) + 3*(0 - 1) = -5 + 8 - 3, which is 0 without
    // rounding. A nearly singular matrix would not reach the NaN branch tested here.
    const Mat3d nan = InvertMat3dOrNaN(singular);
    for (double v : nan.a)
        EXPECT_TRUE(std::isnan(v));
}

// Describes x^3 + a x^2 + b x + c. The count includes repeated roots, so (x-1)^3 has 3, and the
// roots are listed in descending order. With a count of 1 only the first component of roots is
// compared.
struct CubicCase {
    double a, b, c;
    int count;
    Vec3d roots;
};

class Cubic : public ::testing::TestWithParam<CubicCase> {};

TEST_P(Cubic, RootsOfKnownPolynomials)
{
    const CubicCase& k = GetParam();
    // The 7s are markers: when there is a single real root, y and z must be left as they were.
    Vec3d r{7, 7, 7};
    ASSERT_EQ(SolveCubic(&r, k.a, k.b, k.c), k.count);
    EXPECT_NEAR(r.x, k.roots.x, 1e-12);
    // A double root reacts to a relative error e with a shift of about sqrt(e), near 1.5e-8 for
    // double precision. That is why the lower two roots are held to 1e-7 only.
    if (k.count == 3) {
        EXPECT_NEAR(r.y, k.roots.y, 1e-7);
        EXPECT_NEAR(r.z, k.roots.z, 1e-7);
    } else {
        EXPECT_EQ(r.y, 7.0);
        EXPECT_EQ(r.z, 7.0);
    }
}

// The coefficients follow from the roots: a is minus their sum, b the sum of their pairwise
// products, c minus their product. For 3, -1 and -1.5 this gives -0.5, -3 - 4.5 + 1.5 = -6 and
// -4.5.
INSTANTIATE_TEST_SUITE_P(
    Polynomials, Cubic,
    ::testing::Values(CubicCase{0, 0, -1, 1, {1, 0, 0}},            // x^3 - 1
                      CubicCase{-6, 11, -6, 3, {3, 2, 1}},          // (x-1)(x-2)(x-3)
                      CubicCase{0, -3, 2, 3, {1, 1, -2}},           // (x-1)^2 (x+2)
                      CubicCase{0, -3, -2, 3, {2, -1, -1}},         // (x+1)^2 (x-2)
                      CubicCase{-3, 3, -1, 3, {1, 1, 1}},           // (x-1)^3
                      CubicCase{1, 1, 1, 1, {-1, 0, 0}},            // (x+1)(x^2+1)
                      CubicCase{-0.5, -6, -4.5, 3, {3, -1, -1.5}})); // (x-3)(x+1)(x+1.5)

TEST(Eigenvalues, PrincipalValuesComeOutDescending)
{
    Vec3d r;
    // The diagonal is deliberately unsorted, so returning it in storage order would fail.
    const SymMat3d d{3, 1, 2, 0, 0, 0};
    ExpectVecNear(*EigenvaluesSymMat3d(&r, &d), Vec3d{3, 2, 1}, 1e-12);
    const SymMat3d id{1, 1, 1, 0, 0, 0};
    EigenvaluesSymMat3d(&r, &id);
    EXPECT_EQ(r.x, 1.0);
    EXPECT_EQ(r.y, 1.0);
    EXPECT_EQ(r.z, 1.0);

    // Rotated diagonal tensors give back their diagonal.
    for (int trial = 0; trial < 20; ++trial) {
        Mat3d q = RandomMat3d(dense_rng);
        // An orthonormal basis is built from the first two random columns, and the third random
        // column is not used. c0 must have unit length before p is taken, as only then is p * c0
        // the projection to remove from c1. The cross product supplies c2 and makes the basis a
        // proper rotation.
        Vec3d c0{q.a[0], q.a[3], q.a[6]}, c1{q.a[1], q.a[4], q.a[7]}, c2;
        NormalizeVec3d(&c0);
        const double p = DotVec3d(&c0, &c1);
        c1 = Vec3d{c1.x - p * c0.x, c1.y - p * c0.y, c1.z - p * c0.z};
        NormalizeVec3d(&c1);
        CrossVec3d(&c2, &c0, &c1);
        const Mat3d rot{{c0.x, c1.x, c2.x, c0.y, c1.y, c2.y, c0.z, c1.z, c2.z}};
        double l[3] = {RandomUniform(dense_rng) * 5, RandomUniform(dense_rng) * 5, RandomUniform(dense_rng) * 5};
        const SymMat3d diag{l[0], l[1], l[2], 0, 0, 0};
        SymMat3d s;
        Mat3d rt = rot;
        rt.transpose();
        TransformSymMat3d(&s, &rt, &diag); // rot diag rot^T
        // The tensor was built from the unsorted values, so sorting afterwards changes only the
        // expected result.
        std::sort(l, l + 3, [](double u, double v) { return u > v; });
        EigenvaluesSymMat3d(&r, &s);
        ExpectVecNear(r, Vec3d{l[0], l[1], l[2]}, 1e-9);
        SymMat3f sf;
        sf.assign(&s);
        EigenvaluesSymMat3f(&r, &sf);
        ExpectVecNear(r, Vec3d{l[0], l[1], l[2]}, 1e-5);
    }
}

TEST(ScalarHelpers, HypotCopySignCubeRoot)
{
    EXPECT_DOUBLE_EQ(Hypot(3, -4), 5.0);
    // Squaring 1e300 would give 1e600, beyond the range of a double, so the result is finite only
    // if the arguments are scaled first. With both arguments 0, the case below, such scaling must
    // not divide by the larger one.
    EXPECT_DOUBLE_EQ(Hypot(1e300, 1e300), 1e300 * std::sqrt(2.0));
    EXPECT_EQ(Hypot(0, 0), 0.0);
    EXPECT_EQ(CopySign(-2, 3), 2.0);
    EXPECT_EQ(CopySign(2, -3), -2.0);
    // Raising a negative number to the power 1/3 with the standard power function gives NaN, so
    // the sign needs its own handling.
    EXPECT_DOUBLE_EQ(CubeRoot(-27), -3.0);
}

// Row-pointer copy of a dense matrix for the SVD routines.
struct RowPointerMatrix {
    // The entries start at zero and the row pointers lead into this object's own storage. Copying
    // the object copies the pointers too, and they still lead into the source, so a copy has to be
    // read through data and not through rows().
    RowPointerMatrix(int rows, int columns) : m(rows), n(columns), data(rows * columns), rows_(rows)
    {
        for (int i = 0; i < rows; ++i)
            rows_[i] = &data[static_cast<size_t>(i) * columns];
    }
    double** rows() { return rows_.data(); }
    double& at(int i, int j) { return data[static_cast<size_t>(i) * n + j]; }
    int m, n;
    std::vector<double> data;
    std::vector<double*> rows_;
};

class SvdShape : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(SvdShape, DecompositionReproducesTheMatrixWithOrthogonalFactors)
{
    const int m = GetParam().first, n = GetParam().second;
    RowPointerMatrix a(m, n), v(n, n);
    for (double& x : a.data)
        x = RandomUniform(dense_rng);
    // The decomposition overwrites a with the left factor U, so the input is kept for the
    // comparison.
    const RowPointerMatrix original = a;
    std::vector<double> w(n);
    SvdDecompose(a.rows(), w.data(), v.rows(), m, n);
    // Superdiagonal entries below 2^-23 of the norm are dropped as zero, so A is
    // reproduced to about that fraction of its size (the rotations stay orthogonal to
    // rounding level).
    double frobenius = 0.0;
    for (double x : original.data)
        frobenius += x * x;
    const double accuracy = n * SVD_SPLIT * std::sqrt(frobenius);
    for (int j = 0; j < n; ++j)
        EXPECT_GE(w[j], 0.0);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) {
            double s = 0.0;
            // This is entry (i, j) of U W V^T. The right singular vectors are the columns of v,
            // which is not returned transposed, hence the index order (j, k).
            for (int k = 0; k < n; ++k)
                s += a.at(i, k) * w[k] * v.at(j, k);
            EXPECT_NEAR(s, original.data[static_cast<size_t>(i) * n + j], accuracy);
        }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double uu = 0.0, vv = 0.0;
            // The columns of U have m entries and those of V have n. U can have n orthonormal
            // columns only if m >= n, which the listed shapes respect.
            for (int k = 0; k < m; ++k)
                uu += a.at(k, i) * a.at(k, j);
            for (int k = 0; k < n; ++k)
                vv += v.at(k, i) * v.at(k, j);
            EXPECT_NEAR(uu, i == j ? 1.0 : 0.0, 1e-12);
            EXPECT_NEAR(vv, i == j ? 1.0 : 0.0, 1e-12);
        }
}

INSTANTIATE_TEST_SUITE_P(Shapes, SvdShape,
                         ::testing::Values(std::make_pair(1, 1), std::make_pair(2, 2),
                                           std::make_pair(5, 5), std::make_pair(8, 3),
                                           std::make_pair(12, 12)));

TEST(Svd, ZeroMatrixHasZeroSingularValues)
{
    RowPointerMatrix a(3, 3), v(3, 3);
    // Starting from 9 shows that the zeros are written by the decomposition and not left over.
    std::vector<double> w(3, 9.0);
    SvdDecompose(a.rows(), w.data(), v.rows(), 3, 3);
    for (double x : w)
        EXPECT_EQ(x, 0.0);
}

TEST(SvdSolve, SingularTwoByTwoGivesTheMinimumNormSolution)
{
    RowPointerMatrix a(2, 2);
    a.data = {1, 2, 2, 4};
    a.rows_ = {&a.data[0], &a.data[2]};
    double b[2] = {1, 2};
    // The matrix has singular values 5 and 0, with (1, 2) as the direction of the first. Since b
    // lies along it, the shortest solution is b / 5 = (0.2, 0.4). The call returns the rank, 1,
    // and replaces b by the solution.
    EXPECT_EQ(SvdSolve(a.rows(), b, 2, 1e-12), 1);
    EXPECT_NEAR(b[0], 0.2, 1e-14);
    EXPECT_NEAR(b[1], 0.4, 1e-14);
}

// A rank-2 system of size 5 with a right-hand side outside its range: the result must
// satisfy the normal equations and lie in the row space (the minimum-norm solution), to
// the accuracy the 2^-23 splitting tolerance leaves.
TEST(SvdSolve, RankDeficientSystemGivesTheLeastSquaresSolution)
{
    const int n = 5;
    std::vector<double> p(n), q(n), r(n), s(n), b(n);
    for (int i = 0; i < n; ++i) {
        p[i] = RandomUniform(dense_rng);
        q[i] = RandomUniform(dense_rng);
        r[i] = RandomUniform(dense_rng);
        s[i] = RandomUniform(dense_rng);
        b[i] = RandomUniform(dense_rng);
    }
    RowPointerMatrix a(n, n);
    // The sum of two outer products has rank 2 as long as neither pair of vectors is parallel. Its
    // row space is spanned by q and s, which the last check uses.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            a.at(i, j) = p[i] * q[j] + r[i] * s[j];
    const RowPointerMatrix original = a;
    std::vector<double> x = b;
    // The cutoff of 1e-6 is kept above 2^-23, about 1.2e-7, so that remainders of the size the
    // splitting leaves do not count towards the rank.
    EXPECT_EQ(SvdSolve(a.rows(), x.data(), n, 1e-6), 2);
    auto at = [&](int i, int j) { return original.data[static_cast<size_t>(i) * n + j]; };
    std::vector<double> residual(n, 0.0);
    for (int i = 0; i < n; ++i) {
        residual[i] = -b[i];
        for (int j = 0; j < n; ++j)
            residual[i] += at(i, j) * x[j];
    }
    double scale = 0.0;
    for (int j = 0; j < n; ++j) {
        // Component j of A^T (A x - b), which is zero exactly when x minimizes the residual.
        double normal = 0.0;
        for (int i = 0; i < n; ++i)
            normal += at(i, j) * residual[i];
        EXPECT_NEAR(normal, 0.0, 1e-5);
        scale += residual[j] * residual[j];
    }
    // Guards the test itself: if b could be reached, the residual would vanish and the
    // least-squares condition would hold trivially.
    EXPECT_GT(scale, 1e-6); // b is not in the range
    // x = alpha q + beta s: its component orthogonal to q and s vanishes.
    double qq = 0, qs = 0, ss = 0, xq = 0, xs = 0;
    for (int i = 0; i < n; ++i) {
        qq += q[i] * q[i];
        qs += q[i] * s[i];
        ss += s[i] * s[i];
        xq += x[i] * q[i];
        xs += x[i] * s[i];
    }
    // Solves the 2 by 2 system of dot products for the projection of x onto the plane of q and s.
    // If x equals its projection, it has no null-space part and is therefore the shortest
    // minimizer. The determinant is positive unless q and s are parallel.
    const double det = qq * ss - qs * qs;
    const double alpha = (xq * ss - xs * qs) / det, beta = (xs * qq - xq * qs) / det;
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(x[i], alpha * q[i] + beta * s[i], 1e-5);
}

void DecomposeMatrixWithNaN()
{
    // A death test matches its pattern against stderr only, so the redirection must come before
    // the call that ends the process.
    StdoutToStderr();
    RowPointerMatrix a(2, 2), v(2, 2);
    // NaN spreads through the arithmetic and fails ordered comparisons, so the iteration runs into
    // its limit.
    a.data = {1, NAN, 2, 3};
    double w[2];
    SvdDecompose(a.rows(), w, v.rows(), 2, 2);
}

TEST(Svd, NoConvergenceIsFatal)
{
    // In this style the child process runs the test binary afresh up to the death statement,
    // instead of continuing from a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(DecomposeMatrixWithNaN(), ::testing::ExitedWithCode(FatalStatus(1)),
                "Fatal error #1: 'No convergence in 30 Svd iterations'");
}

TEST(Geometry, ProjectOnSegmentSnapsToTheEnds)
{
    const Vec3d a{1, 1, 1}, b{3, 1, 1};
    // The segment has length 2 along x. The raw parameters are 4 / 2 = 2, clamped to 1; 2e-9 / 2 =
    // 1e-9, snapped to exactly 0; and 0.5 / 2 = 0.25, where the offsets in y and z drop out.
    const Vec3d beyond{5, 2, 0}, near_a{1 + 2e-9, 1, 1}, middle{1.5, 7, 7};
    EXPECT_EQ(ProjectOnSegment(&beyond, &a, &b), 1.0);
    EXPECT_EQ(ProjectOnSegment(&near_a, &a, &b), 0.0);
    EXPECT_DOUBLE_EQ(ProjectOnSegment(&middle, &a, &b), 0.25);
    EXPECT_EQ(SnapToUnitInterval(1.0 - 1e-9, 1e-6), 1.0);
    EXPECT_EQ(SnapToUnitInterval(-0.5, 1e-6), 0.0);
    EXPECT_EQ(SnapToUnitInterval(0.5, 1e-6), 0.5);
}

TEST(Geometry, DistancePointTriangle)
{
    const Vec3d p0{0, 0, 0}, p1{2, 0, 0}, p2{0, 2, 0};
    Vec3d closest;
    double w[3];

    // The foot (0.5, 0.5, 0) lies inside the triangle. Its weights are 0.5 / 2 = 0.25 for p1 and
    // for p2, which leaves 0.5 for p0.
    const Vec3d above{0.5, 0.5, 3};
    EXPECT_DOUBLE_EQ(DistancePointTriangle(&above, &p0, &p1, &p2, &closest, w), 3.0);
    ExpectVecNear(closest, Vec3d{0.5, 0.5, 0}, 1e-15);
    EXPECT_DOUBLE_EQ(w[0] + w[1] + w[2], 1.0);
    EXPECT_DOUBLE_EQ(w[1], 0.25);

    // The offset from p1 is (1, -1, 1), of length sqrt(3). At a corner the point and its weights
    // must be exact, not merely close.
    const Vec3d beyond_corner{3, -1, 1};
    EXPECT_DOUBLE_EQ(DistancePointTriangle(&beyond_corner, &p0, &p1, &p2, &closest, w), std::sqrt(3.0));
    ExpectVecNear(closest, p1, 0.0);
    EXPECT_EQ(w[0], 0.0);
    EXPECT_EQ(w[1], 1.0);
    EXPECT_EQ(w[2], 0.0);

    const Vec3d beyond_edge{2, 2, 0}; // nearest the hypotenuse midpoint
    EXPECT_DOUBLE_EQ(DistancePointTriangle(&beyond_edge, &p0, &p1, &p2, &closest, w), std::sqrt(2.0));
    ExpectVecNear(closest, Vec3d{1, 1, 0}, 1e-15);
    EXPECT_DOUBLE_EQ(w[1], 0.5);
    EXPECT_DOUBLE_EQ(w[2], 0.5);
    EXPECT_EQ(w[0], 0.0);

    // A degenerate (collinear) triangle falls back to its edges.
    const Vec3d q2{4, 0, 0};
    // The nearest point (1, 0, 0) lies on more than one edge, so (0.5, 0.5, 0) and (0.75, 0, 0.25)
    // are both valid weights. Only their sum is checked.
    const Vec3d off{1, 1, 0};
    EXPECT_DOUBLE_EQ(DistancePointTriangle(&off, &p0, &p1, &q2, &closest, w), 1.0);
    ExpectVecNear(closest, Vec3d{1, 0, 0}, 1e-15);
    EXPECT_DOUBLE_EQ(w[0] + w[1] + w[2], 1.0);
}

TEST(Geometry, CompareWithTolerance)
{
    // The last argument makes the tolerance purely relative: 1e-20 differs from 0 then, but counts
    // as equal when it is false.
    EXPECT_EQ(CompareWithTolerance(0, 1e-20, 1e-12, false), 0);
    EXPECT_EQ(CompareWithTolerance(0, 1e-20, 1e-12, true), -1);
    EXPECT_EQ(CompareWithTolerance(1.0, 1.0 + 1e-13, 1e-12, true), 0);
    EXPECT_EQ(CompareWithTolerance(2.0, 1.0, 1e-12, false), 1);
    // The tolerance grows with the operands even without the flag: at 1e6 it is about 1e-6, so a
    // gap of 1e-5 counts and one of 1e-7 does not.
    EXPECT_EQ(CompareWithTolerance(-1e6, -1e6 - 1e-5, 1e-12, false), 1);
    EXPECT_EQ(CompareWithTolerance(-1e6, -1e6 - 1e-7, 1e-12, false), 0);
}

} // namespace

// A x = V diag(d) V^T x rebuilt from the rotations' result, a repeated and a zero eigenvalue
// included: the vectors are orthonormal and each satisfies A v = d v.
TEST(JacobiEigen, RandomSymmetricMatricesWithRepeatedValues)
{
    // A generator of its own keeps this test's matrices independent of the draws made by the other
    // tests.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int32_t n : {1, 2, 3, 6}) {
        std::vector<double> a(n * n);
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = i; j < n; ++j)
                a[i * n + j] = a[j * n + i] = u(rng);
        if (n == 6) {
            // Values 0, 2, 2, 5, -1, 3 in a random orthonormal basis.
            std::vector<double> q(36), r(36);
            for (double& v : r)
                v = u(rng);
            // Orthonormalizes the columns one after another. Each projection is taken from the
            // already reduced column and removed before the next, and the division by the length
            // comes last.
            for (int32_t c = 0; c < 6; ++c) {
                for (int32_t p = 0; p < c; ++p) {
                    double d = 0.0;
                    for (int32_t k = 0; k < 6; ++k)
                        d += r[k * 6 + c] * q[k * 6 + p];
                    for (int32_t k = 0; k < 6; ++k)
                        r[k * 6 + c] -= d * q[k * 6 + p];
                }
                double nn = 0.0;
                for (int32_t k = 0; k < 6; ++k)
                    nn += r[k * 6 + c] * r[k * 6 + c];
                for (int32_t k = 0; k < 6; ++k)
                    q[k * 6 + c] = r[k * 6 + c] / std::sqrt(nn);
            }
            const double d[6] = {0.0, 2.0, 2.0, 5.0, -1.0, 3.0};
            for (int32_t i = 0; i < 6; ++i)
                for (int32_t j = 0; j < 6; ++j) {
                    a[i * 6 + j] = 0.0;
                    for (int32_t k = 0; k < 6; ++k)
                        a[i * 6 + j] += q[i * 6 + k] * d[k] * q[j * 6 + k];
                }
        }
        // The rotations work in place and leave the eigenvalues on the diagonal of a, so the
        // products below need the untouched matrix.
        const std::vector<double> original = a;
        std::vector<double> v(n * n);
        JacobiEigenSymmetric(a.data(), n, v.data());
        for (int32_t j = 0; j < n; ++j) {
            for (int32_t i = 0; i < n; ++i) {
                double av = 0.0;
                for (int32_t k = 0; k < n; ++k)
                    av += original[i * n + k] * v[k * n + j];
                EXPECT_NEAR(av, a[j * n + j] * v[i * n + j], 1e-12) << n;
            }
            // For the repeated value 2 any orthonormal pair in its plane is a valid answer, so the
            // vectors are tested for orthonormality and not against the basis q.
            for (int32_t l = 0; l < n; ++l) {
                double d = 0.0;
                for (int32_t k = 0; k < n; ++k)
                    d += v[k * n + j] * v[k * n + l];
                EXPECT_NEAR(d, j == l ? 1.0 : 0.0, 1e-12) << n;
            }
        }
        if (n == 6) {
            std::vector<double> values;
            for (int32_t j = 0; j < 6; ++j)
                values.push_back(a[j * 6 + j]);
            // No order of the eigenvalues along the diagonal is assumed, so they are sorted before
            // the comparison.
            std::sort(values.begin(), values.end());
            const double expected[6] = {-1.0, 0.0, 2.0, 2.0, 3.0, 5.0};
            for (int32_t j = 0; j < 6; ++j)
                EXPECT_NEAR(values[j], expected[j], 1e-12);
        }
    }
}
