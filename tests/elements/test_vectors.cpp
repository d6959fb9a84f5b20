/*
 * Checks the vector, block and array helpers against results worked out by hand or by plain serial
 * loops. Inputs made of small integers or powers of two are compared for exact equality, since
 * their arithmetic is known to the last bit, while most random inputs get a tolerance. One seeded
 * generator feeds the random tests, so the numbers a test sees depend on which tests drew before
 * it. The threaded tests run once per thread count and put the OpenMP setting back afterwards.
 * Functions that hand back a pointer to a temporary have their result read at once or copied
 * before it is needed later. The last test points model globals at local data to check the
 * conversion of edge mid-point values.
 */
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>
#include <omp.h>

#include "elements/block_ops.h"
#include "elements/nodal_arrays.h"
#include "elements/vector_ops.h"
#include "tests/support/granted_threads.h"
#include "tests/support/test_math.h"

namespace {

// The fixed seed makes the draws repeat from run to run. The generator is advanced in serial code
// only, as it has no lock.
std::mt19937 vector_rng(12345);

Mat6d RandomMat6d()
{
    Mat6d m;
    for (double& v : m.a)
        v = RandomUniform(vector_rng);
    return m;
}

// Braced initialisers are evaluated from left to right, so the six draws land in the order xx, yy,
// zz, xy, xz, yz on every compiler.
SymMat3d RandomSymMat3d() { return SymMat3d{RandomUniform(vector_rng), RandomUniform(vector_rng), RandomUniform(vector_rng), RandomUniform(vector_rng), RandomUniform(vector_rng), RandomUniform(vector_rng)}; }

// The argument is a copy, so the in-place transpose leaves the caller's matrix as it was.
Mat3d Transposed(Mat3d m)
{
    m.transpose();
    return m;
}

// Plain triple loop, the reference for every product below.
template <int N>
void Reference(double* r, const double* a, const double* b)
{
    // Matrices are stored row by row. r must not overlap a or b, because entries are written while
    // later ones still read the operands.
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) {
            double s = 0.0;
            for (int k = 0; k < N; ++k)
                s += a[N * i + k] * b[N * k + j];
            r[N * i + j] = s;
        }
}

// N is deduced from the array type, so arrays of different sizes do not compile. The tolerance is
// absolute, and a tolerance of 0 demands equal values.
template <size_t N>
void ExpectNear(const double (&a)[N], const double (&b)[N], double tol = 1e-14)
{
    for (size_t i = 0; i < N; ++i)
        EXPECT_NEAR(a[i], b[i], tol) << "entry " << i;
}

// Runs each test with the OpenMP thread count given by the parameter. The old count is restored in
// TearDown, which also runs after a failed assertion, so later tests do not inherit it.
class ThreadCount : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        saved_ = omp_get_max_threads();
        omp_set_num_threads(GetParam());
    }
    void TearDown() override { omp_set_num_threads(saved_); }
    int saved_ = 1;
};

// Integer-valued products sum exactly in any order, so the parallel sums must equal the
// serial ones bit for bit, also when some threads get empty blocks.
TEST_P(ThreadCount, ReductionsEqualSerialSums)
{
    // With 8 threads the lengths 0 to 7 cannot give every thread an entry, and 1000 and 20001
    // cover long arrays. For n = 0 the expected sums stay 0.
    for (int64_t n : {0, 1, 2, 3, 7, 1000, 20001}) {
        std::vector<Vec3d> a(n), b(n);
        std::vector<Vec3f> af(n), bf(n);
        std::vector<Vec6d> c(n), d(n);
        std::vector<Vec6f> cf(n), df(n);
        double s3 = 0.0, s3f = 0.0, s3df = 0.0, s6 = 0.0, s6f = 0.0;
        for (int64_t i = 0; i < n; ++i) {
            // k runs through the integers -8 to 8, so every product and partial sum is a small
            // integer that a double holds exactly.
            const double k = static_cast<double>(i % 17) - 8.0;
            a[i] = Vec3d{k, 2.0 * k, -k};
            b[i] = Vec3d{1.0, k, 3.0};
            af[i] = Vec3f{static_cast<float>(k), 1.0f, 2.0f};
            bf[i] = Vec3f{2.0f, static_cast<float>(k), -1.0f};
            c[i] = Vec6d{k, 1, 2, 3, -k, 5};
            d[i] = Vec6d{1, k, 1, k, 2, 1};
            cf[i] = Vec6f{static_cast<float>(k), 1, 2, 3, 4, 5};
            df[i] = Vec6f{1, 1, static_cast<float>(k), 1, 1, 1};
            // Each line is the dot product of the entries above, written out by component. For k =
            // -8 the first adds -8 + 128 + 24 = 144.
            s3 += k + 2.0 * k * k - 3.0 * k;
            s3f += 2.0 * k + k - 2.0;
            s3df += k * 2.0 + 2.0 * k * k + k;
            s6 += k + k + 2.0 + 3.0 * k - 2.0 * k + 5.0;
            s6f += k + 1.0 + 2.0 * k + 3.0 + 4.0 + 5.0;
        }
        EXPECT_EQ(DotArrayVec3d(a.data(), b.data(), n), s3) << n;
        EXPECT_EQ(DotArrayVec3f(af.data(), bf.data(), n), s3f) << n;
        EXPECT_EQ(DotArrayVec3dVec3f(a.data(), bf.data(), n), s3df) << n;
        EXPECT_EQ(DotArrayVec6d(c.data(), d.data(), n), s6) << n;
        EXPECT_EQ(DotArrayVec6f(cf.data(), df.data(), n), s6f) << n;
    }
}

TEST_P(ThreadCount, RandomReductionsAgreeWithSerialSumsAndNormsAreTheirRoots)
{
    // 5003 is not a multiple of 2, 3 or 8, so an even split among several threads is impossible.
    const int64_t n = 5003;
    std::vector<Vec3d> a(n);
    std::vector<Vec3f> af(n);
    std::vector<Vec6d> c(n);
    std::vector<Vec6f> cf(n);
    double s3 = 0.0, s3f = 0.0, s6 = 0.0, s6f = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        a[i] = Vec3d{RandomUniform(vector_rng), RandomUniform(vector_rng), RandomUniform(vector_rng)};
        af[i] = Vec3f{static_cast<float>(RandomUniform(vector_rng)), static_cast<float>(RandomUniform(vector_rng)), static_cast<float>(RandomUniform(vector_rng))};
        c[i] = Vec6d{RandomUniform(vector_rng), RandomUniform(vector_rng), RandomUniform(vector_rng), RandomUniform(vector_rng), RandomUniform(vector_rng), RandomUniform(vector_rng)};
        auto f = [] { return static_cast<float>(RandomUniform(vector_rng)); };
        cf[i] = Vec6f{f(), f(), f(), f(), f(), f()};
        s3 += DotVec3d(&a[i], &a[i]);
        // The components are widened before they are multiplied. A product of two floats fits a
        // double exactly, so the reference has no single-precision rounding.
        s3f += static_cast<double>(af[i].x) * af[i].x + static_cast<double>(af[i].y) * af[i].y +
               static_cast<double>(af[i].z) * af[i].z;
        s6 += DotVec6d(&c[i], &c[i]);
        s6f += DotVec6fHalves(&cf[i], &cf[i]);
    }
    // The parallel sum may add in another order than the serial one, so the roots agree only up to
    // a relative tolerance.
    EXPECT_NEAR(NormArrayVec3d(a.data(), n), std::sqrt(s3), 1e-12 * std::sqrt(s3));
    EXPECT_NEAR(NormArrayVec3f(af.data(), n), std::sqrt(s3f), 1e-12 * std::sqrt(s3f));
    EXPECT_NEAR(NormArrayVec6d(c.data(), n), std::sqrt(s6), 1e-12 * std::sqrt(s6));
    EXPECT_NEAR(NormArrayVec6f(cf.data(), n), std::sqrt(s6f), 1e-12 * std::sqrt(s6f));
    EXPECT_EQ(NormArrayVec3d(a.data(), 0), 0.0);
    // A negative length has to count as an empty array and give 0.
    EXPECT_EQ(DotArrayVec3d(a.data(), a.data(), -4), 0.0);
}

// Every thread gets its own result buffer, and the value it computed stays there.
TEST_P(ThreadCount, TmpBuffersBelongToTheCallingThread)
{
    const int threads = GetParam();
    // The count of distinct buffers below needs every thread number to have written its entry;
    // entries of absent threads would stay null.
    SKIP_UNLESS_GRANTED(threads);
    std::vector<const Vec3d*> buffers(threads, nullptr);
    // Threads only count their mismatches, each in its own element, so no lock is needed. The
    // expectations are evaluated after the parallel region.
    std::vector<int> wrong(threads, 0);
#pragma omp parallel num_threads(threads)
    {
        const int t = omp_get_thread_num();
        for (int i = 0; i < 200; ++i) {
            const Vec3d a{static_cast<double>(t), 1.0, 0.0};
            const Vec3d b{0.0, 0.0, static_cast<double>(i)};
            // The product is (i, -t i, 0), for example (3, -6, 0) for t = 2 and i = 3. Since x is
            // the same in all threads, it is y that tells them apart.
            const Vec3d* r = CrossVec3dTmp(&a, &b);
            buffers[t] = r;
#pragma omp barrier
            // The barrier before this check lets every thread finish its product first, so a
            // shared buffer would show another thread's y. The barrier after it keeps the next
            // round from overwriting a buffer that is still being checked.
            if (r->x != i || r->y != -static_cast<double>(t) * i || r->z != 0.0)
                ++wrong[t];
#pragma omp barrier
        }
    }
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
    EXPECT_EQ(std::set<const Vec3d*>(buffers.begin(), buffers.end()).size(),
              static_cast<size_t>(threads));
}

// The partial sums of the static blocks are added in thread order: exactly the serial sum
// of the blocks' own sums, whatever order the threads finish in.
TEST_P(ThreadCount, ReductionsAddThePartialSumsInThreadOrder)
{
    const int threads = GetParam();
    SKIP_UNLESS_GRANTED(threads);
    // If the ASSERT in the loop below returns early, the restore at the end is skipped, but the
    // fixture's TearDown still resets the count.
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    // 10007 leaves a remainder for 2, 3 and 8 threads, so the blocks differ in length and the
    // handling of the remainder is tested too.
    const int64_t n = 10007;
    std::vector<Vec3d> a(n), b(n);
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        // A 24-bit integer is scaled by 2^-60 to 2^-21, which gives values from 0 to below 8 over
        // many magnitudes. Sums of such numbers depend on the order of addition, so a wrong order
        // can show in the last bits. The unsigned state wraps modulo 2^32 by definition.
        return std::ldexp(static_cast<double>(state >> 8), static_cast<int>(state % 40) - 60);
    };
    for (int64_t i = 0; i < n; ++i) {
        a[i] = Vec3d{next(), -next(), next()};
        b[i] = Vec3d{next(), next(), -next()};
    }
    double expected = 0.0;
    const int64_t q = n / threads, r = n % threads;
    for (int64_t t = 0; t < threads; ++t) {
        // The first r blocks get one entry more. For 3 threads q = 3335 and r = 2, which gives the
        // blocks [0, 3336), [3336, 6672) and [6672, 10007).
        const int64_t begin = t < r ? t * (q + 1) : t * q + r;
        const int64_t end = begin + (t < r ? q + 1 : q);
        double part = 0.0;
        // Each entry's dot product is formed first and then added to the block's sum. Adding the
        // three components one by one would round differently and break the exact comparison.
        for (int64_t i = begin; i < end; ++i)
            part += DotVec3d(&a[i], &b[i]);
        expected += part;
    }
    // The order in which threads finish can change from run to run, so the sum is repeated and
    // must match every time.
    for (int run = 0; run < 20; ++run)
        ASSERT_EQ(DotArrayVec3d(a.data(), b.data(), n), expected) << "run " << run;
    omp_set_num_threads(saved);
}

INSTANTIATE_TEST_SUITE_P(Threads, ThreadCount, ::testing::Values(1, 2, 3, 8));

TEST(FloatRounding, DoubleIsRoundedToFloatBeforeItIsAdded)
{
    Vec3f a{0.0f, 1.0f, 1.0f};
    // 2^-24 + 2^-50 rounds to 2^-24, and 1 + 2^-24 is a tie that goes to 1; adding in
    // double first would have given the next float above 1.
    const double small = std::ldexp(1.0, -24) + std::ldexp(1.0, -50);
    // In x, 1 + 1e-12 rounds to 1 as a float. In z, -small rounds to -2^-24, and 1 - 2^-24 is
    // itself a float, because the spacing just below 1 is half of that above it.
    const Vec3d b{1.0 + 1e-12, small, -small};
    a.addAssignVec3d(&b);
    EXPECT_EQ(a.x, 1.0f);
    EXPECT_EQ(a.y, 1.0f);
    EXPECT_EQ(a.z, 1.0f - std::ldexp(1.0f, -24));

    Vec6f c{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    const Vec6d d{small, small, small, small, small, small};
    c.addAssignVec6d(&d);
    EXPECT_EQ(c.rz, 1.0f);
    // The addition above left every component at 1, so subtracting the rounded 2^-24 gives exactly
    // the float below 1.
    SubAssignVec6fVec6d(&c, &d);
    EXPECT_EQ(c.tx, 1.0f - std::ldexp(1.0f, -24));

    Mat3f m{};
    m.a[4] = 1.0f;
    Mat3d dm{};
    dm.a[4] = small;
    m.addAssign(&dm);
    EXPECT_EQ(m.a[4], 1.0f);
}

TEST(FloatRounding, ScaleVec6fRoundsItsScalarAndMultipliesInFloat)
{
    const Vec6f x{3.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    Vec6f r;
    // 1 + 2^-30 lies closer to 1 than to the next float, so the scalar becomes 1 and the component
    // stays 3.
    ScaleVec6f(&r, &x, 1.0 + std::ldexp(1.0, -30));
    EXPECT_EQ(r.tx, 3.0f);
    std::vector<Vec6f> y(3, Vec6f{1, 2, 3, 4, 5, 6});
    const std::vector<Vec6f> xs(3, Vec6f{1, 1, 1, 1, 1, 0.5f});
    // Adds -2 times xs to y: 1 - 2 * 1 = -1 in tx and 6 - 2 * 0.5 = 5 in rz. The last of the three
    // entries is checked, so a loop that stops early fails.
    AxpyArrayVec6f(y.data(), xs.data(), -2.0, 3);
    EXPECT_EQ(y[2].tx, -1.0f);
    EXPECT_EQ(y[2].rz, 5.0f);
}

TEST(VectorFunctions, NormalizeAndUnitOfZeroLeaveTheZeroVector)
{
    Vec3d zero{0.0, 0.0, 0.0};
    // A null result reports that there was no direction to normalise, while UnitVec3d below
    // returns its destination even for a zero input. The 9s in that destination show that it
    // really is overwritten.
    EXPECT_EQ(NormalizeVec3d(&zero), nullptr);
    EXPECT_EQ(zero.x, 0.0);
    Vec3d unit{9, 9, 9};
    EXPECT_EQ(UnitVec3d(&unit, &zero), &unit);
    EXPECT_EQ(unit.x, 0.0);
    EXPECT_EQ(unit.z, 0.0);

    Vec3d a{3.0, 0.0, -4.0};
    EXPECT_EQ(NormalizeVec3d(&a), &a);
    EXPECT_DOUBLE_EQ(a.x, 0.6);
    EXPECT_DOUBLE_EQ(a.z, -0.8);
}

// Bit i of the mask stands for component i in the order tx, ty, tz, rx, ry, rz. So 0x07 keeps the
// three translations, and 0x22, with bits 1 and 5, keeps ty and rz.
TEST(VectorFunctions, MaskVec6dKeepsTheMaskedComponents)
{
    const Vec6d v{1, 2, 3, 4, 5, 6};
    Vec6d r;
    MaskVec6d(&r, &v, 0x3F);
    EXPECT_EQ(std::memcmp(&r, &v, sizeof r), 0);
    MaskVec6d(&r, &v, 0);
    EXPECT_EQ(DotVec6d(&r, &r), 0.0);
    MaskVec6d(&r, &v, 0x07);
    EXPECT_EQ(r.tx, 1.0);
    EXPECT_EQ(r.tz, 3.0);
    EXPECT_EQ(r.rx, 0.0);
    EXPECT_EQ(r.rz, 0.0);
    MaskVec6d(&r, &v, 0x22);
    EXPECT_EQ(r.ty, 2.0);
    EXPECT_EQ(r.rz, 6.0);
    // The components of v are all positive, so kept ones could not cancel and a zero sum means
    // that each of the four was cleared.
    EXPECT_EQ(r.tx + r.tz + r.rx + r.ry, 0.0);
}

TEST(VectorFunctions, CrossProductIsOrthogonalAndRightHanded)
{
    const Vec3d ex{1, 0, 0}, ey{0, 1, 0};
    const Vec3d* ez = CrossVec3dTmp(&ex, &ey);
    EXPECT_EQ(ez->z, 1.0);
    for (int i = 0; i < 20; ++i) {
        const Vec3d a{RandomUniform(vector_rng), RandomUniform(vector_rng), RandomUniform(vector_rng)};
        const Vec3f b{static_cast<float>(RandomUniform(vector_rng)), static_cast<float>(RandomUniform(vector_rng)), static_cast<float>(RandomUniform(vector_rng))};
        Vec3d c;
        // The inner product is passed on straight from its temporary, and the outer one is written
        // to c, the last argument.
        CrossVec3dOut(&a, CrossVec3dVec3fTmp(&a, &b), &c);
        // a x (a x b) = a (a.b) - b |a|^2
        const double ab = DotVec3dVec3f(&a, &b), aa = SquaredNormVec3d(&a);
        EXPECT_NEAR(c.x, a.x * ab - b.x * aa, 1e-14);
        EXPECT_NEAR(c.y, a.y * ab - b.y * aa, 1e-14);
        EXPECT_NEAR(c.z, a.z * ab - b.z * aa, 1e-14);
    }
}

TEST(VectorFunctions, SixDofHalvesAndCopies)
{
    const Vec3d t{1, 2, 3}, r{4, 5, 6};
    Vec6d v;
    v.setHalves(&t, &r);
    // 1 + 4 + 9 + 16 + 25 + 36 = 91.
    EXPECT_EQ(DotVec6d(&v, &v), 91.0);
    EXPECT_EQ(DotVec6dHalves(&v, &v), 91.0);
    Vec6f f;
    f.setHalves(&t, &r);
    Vec6d back;
    CopyVec6fToVec6d(&back, &f);
    // Small integers survive the trip through float unchanged, so the copy can be compared byte by
    // byte.
    EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0);
    EXPECT_FALSE(IsZeroVec6f(&f));
    const Vec6f zero{};
    EXPECT_TRUE(IsZeroVec6f(&zero));
    const Vec6d* diff = SubVec6fVec6dTmp(&f, &v);
    EXPECT_EQ(DotVec6d(diff, diff), 0.0);
    const SymMat3d s{1, 2, 3, 4, 5, 6};
    SymMat3f sf;
    // The six-component copies also serve packed symmetric matrices, slot for slot.
    CopyVec6dToVec6f(&sf, &s);
    SymMat3d s2;
    CopyVec6fToVec6d(&s2, &sf);
    EXPECT_EQ(std::memcmp(&s, &s2, sizeof s), 0);
}

TEST(BlockFunctions, PackedSlots)
{
    Mat3d m{{1, 2, 3, 2, 5, 6, 3, 6, 9}};
    SymMat3d s;
    PackSymMat3d(&s, &m);
    EXPECT_EQ(s.xy, m.a[1]);
    EXPECT_EQ(s.xz, m.a[2]);
    EXPECT_EQ(s.yz, m.a[5]);
    EXPECT_EQ(s.zz, 9.0);
    // Row 0 fills slots 0 to 5 and row 1 starts at slot 6 with its diagonal, so (1, 3) is slot 8,
    // and (3, 1) shares it.
    EXPECT_EQ(SYM6_INDEX[3][1], 8);
    // Slots run row by row over the upper triangle.
    int32_t next = 0;
    for (int i = 0; i < 6; ++i)
        for (int j = i; j < 6; ++j) {
            EXPECT_EQ(SYM6_INDEX[i][j], next++);
            EXPECT_EQ(SYM6_INDEX[j][i], SYM6_INDEX[i][j]);
        }
}

TEST(BlockFunctions, ThreeByThreeProductsMatchTheDefinition)
{
    for (int trial = 0; trial < 10; ++trial) {
        const Mat3d a = RandomMat3d(vector_rng), b = RandomMat3d(vector_rng);
        const SymMat3d s = RandomSymMat3d(), s2 = RandomSymMat3d();
        const Mat3d fs = Full(s), fs2 = Full(s2);
        Mat3f bf, af;
        bf.assignMat3d(&b);
        af.assignMat3d(&a);
        Mat3d bw, aw;
        // The references for mixed products use the floats widened back to double. The unrounded
        // values would differ by the float rounding, far more than the tolerance of 1e-14.
        for (int i = 0; i < 9; ++i) {
            bw.a[i] = bf.a[i];
            aw.a[i] = af.a[i];
        }
        SymMat3f sf;
        sf.assign(&s);
        const SymMat3d sw{sf.xx, sf.yy, sf.zz, sf.xy, sf.xz, sf.yz};
        const Mat3d fsw = Full(sw);

        Mat3d ref, got;
        // got is reused for every product, so each function has to overwrite all nine entries and
        // not add to them.
        Reference<3>(ref.a, a.a, b.a);
        ExpectNear(MulMat3d(&got, &a, &b)->a, ref.a);
        ExpectNear(MulMat3dTmp(&a, &b)->a, ref.a);
        ExpectNear(MulMat3dOut(&a, &b, &got)->a, ref.a);
        Reference<3>(ref.a, a.a, bw.a);
        ExpectNear(MulMat3dMat3f(&got, &a, &bf)->a, ref.a);
        Reference<3>(ref.a, a.a, fs.a);
        ExpectNear(MulMat3dSymMat3d(&got, &a, &s)->a, ref.a);
        Reference<3>(ref.a, a.a, fsw.a);
        ExpectNear(MulMat3dSymMat3f(&got, &a, &sf)->a, ref.a);
        Reference<3>(ref.a, fs.a, b.a);
        ExpectNear(MulSymMat3dMat3d(&got, &s, &b)->a, ref.a);
        ExpectNear(MulSymMat3dMat3dOut(&s, &b, &got)->a, ref.a);
        Reference<3>(ref.a, fsw.a, b.a);
        ExpectNear(MulSymMat3fMat3d(&got, &sf, &b)->a, ref.a);
        Reference<3>(ref.a, fs.a, fs2.a);
        ExpectNear(MulSymMat3d(&got, &s, &s2)->a, ref.a);
        const Mat3d bt = Transposed(b), at = Transposed(a), bwt = Transposed(bw);
        Reference<3>(ref.a, a.a, bt.a);
        ExpectNear(MulMat3dMat3dT(&got, &a, &b)->a, ref.a);
        Reference<3>(ref.a, a.a, bwt.a);
        ExpectNear(MulMat3dMat3fT(&got, &a, &bf)->a, ref.a);
        Reference<3>(ref.a, at.a, b.a);
        ExpectNear(MulMat3dTMat3dOut(&a, &b, &got)->a, ref.a);
        ExpectNear(TransposeMat3dTmp(&a)->a, at.a);

        // Results may alias their operands.
        got = a;
        Reference<3>(ref.a, a.a, b.a);
        ExpectNear(MulMat3d(&got, &got, &b)->a, ref.a);

        const Vec3d v{RandomUniform(vector_rng), RandomUniform(vector_rng), RandomUniform(vector_rng)};
        Vec3d av;
        MulMat3dVec3d(&av, &a, &v);
        EXPECT_NEAR(av.y, a.a[3] * v.x + a.a[4] * v.y + a.a[5] * v.z, 1e-15);
        const Vec3d* atv = MulMat3dTVec3dTmp(&a, &v);
        EXPECT_NEAR(atv->y, a.a[1] * v.x + a.a[4] * v.y + a.a[7] * v.z, 1e-15);

        SymMat3d g;
        Reference<3>(ref.a, at.a, a.a);
        // The Gram matrix is A^T A, and TransformSymMat3d below gives A^T S A, whose reference is
        // built in two steps with S A first.
        GramMat3d(&g, &a);
        const Mat3d fg = Full(g);
        ExpectNear(fg.a, ref.a);
        Mat3d sa;
        Reference<3>(sa.a, fs.a, a.a);
        Reference<3>(ref.a, at.a, sa.a);
        TransformSymMat3d(&g, &a, &s);
        const Mat3d ft = Full(g);
        ExpectNear(ft.a, ref.a);

        SubMat3d(&got, &a, &b);
        EXPECT_EQ(got.a[7], a.a[7] - b.a[7]);
        SubMat3fMat3d(&got, &af, &b);
        EXPECT_EQ(got.a[2], aw.a[2] - b.a[2]);
        EXPECT_EQ(SubMat3dTmp(&a, &b)->a[8], a.a[8] - b.a[8]);
    }
}

TEST(BlockFunctions, MaskRowsKeepsTheSelectedRows)
{
    const Mat3d a{{1, 2, 3, 4, 5, 6, 7, 8, 9}};
    Mat3d r;
    // 0x5 has bits 0 and 2 set, so rows 0 and 2 stay and row 1 becomes zero.
    MaskRowsMat3d(&r, &a, 0x5);
    const double expected[9] = {1, 2, 3, 0, 0, 0, 7, 8, 9};
    ExpectNear(r.a, expected, 0.0);
}

TEST(BlockFunctions, SixBySixBlocksAndProducts)
{
    for (int trial = 0; trial < 5; ++trial) {
        const Mat6d a = RandomMat6d(), b = RandomMat6d();
        Mat6d at, ref;
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j)
                at.a[6 * j + i] = a.a[6 * i + j];
        ExpectNear(TransposeMat6dTmp(&a)->a, at.a, 0.0);
        Reference<6>(ref.a, at.a, b.a);
        ExpectNear(MulMat6dTMat6dTmp(&a, &b)->a, ref.a);

        // A symmetric matrix survives packing and expanding.
        Mat6d sym;
        // Entries (i, j) and (j, i) of A^T A add the same products in the same order, so sym is
        // symmetric to the last bit. That is why packing and expanding it can be compared with
        // tolerance 0.
        Reference<6>(sym.a, at.a, a.a);
        // The packed matrix is copied out of its temporary, because it is used again after further
        // calls that return temporaries.
        const SymMat6d packed = *PackSymMat6dTmp(&sym);
        ExpectNear(ExpandSymMat6dTmp(&packed)->a, sym.a, 0.0);
        ExpectNear(GramMat6dTmp(&a)->a, packed.a);
        Reference<6>(ref.a, b.a, sym.a);
        ExpectNear(MulMat6dSymMat6dTmp(&b, &packed)->a, ref.a);
        Reference<6>(ref.a, sym.a, b.a);
        ExpectNear(MulSymMat6dMat6dTmp(&packed, &b)->a, ref.a);

        const Vec6d v{RandomUniform(vector_rng), RandomUniform(vector_rng), RandomUniform(vector_rng), RandomUniform(vector_rng), RandomUniform(vector_rng), RandomUniform(vector_rng)};
        const Vec6d* av = MulMat6dVec6dTmp(&a, &v);
        // ry is component 4, so it comes from row 4, which holds entries 24 to 29.
        EXPECT_NEAR(av->ry, a.a[24] * v.tx + a.a[25] * v.ty + a.a[26] * v.tz + a.a[27] * v.rx +
                                a.a[28] * v.ry + a.a[29] * v.rz,
                    1e-15);
        const Vec6d atv = *MulMat6dTVec6dTmp(&a, &v);
        const Vec6d* ref_atv = MulMat6dVec6dTmp(&at, &v);
        EXPECT_NEAR(atv.tz, ref_atv->tz, 1e-15);
        EXPECT_NEAR(atv.rx, ref_atv->rx, 1e-15);

        Mat3d b00, b01, b10, b11;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                b00.a[3 * i + j] = a.a[6 * i + j];
        a.getBlock01(&b01);
        a.getBlock10(&b10);
        a.getBlock11(&b11);
        // Blocks are numbered by row half, then column half. Entry 5 of block 01 is its row 1,
        // column 2, which is row 1, column 5 of the full matrix.
        EXPECT_EQ(b01.a[5], a.a[6 * 1 + 5]);
        EXPECT_EQ(b10.a[1], a.a[6 * 3 + 1]);
        EXPECT_EQ(b11.a[8], a.a[35]);
        Mat6d rebuilt;
        rebuilt.setBlocks(&b00, &b01, &b10, &b11);
        ExpectNear(rebuilt.a, a.a, 0.0);

        Mat6d sum = a;
        AddAssignMat6d(&sum, &b);
        // The expected value repeats the addition and then the subtraction, so it carries the same
        // rounding and can be compared exactly.
        EXPECT_EQ(SubMat6dTmp(&sum, &b)->a[17], a.a[17] + b.a[17] - b.a[17]);
    }
    SymMat6d id;
    ScaledIdentitySymMat6d(&id, 2.5);
    // Entry 21 is row 3, column 3, on the diagonal, and entry 22 is its right neighbour.
    EXPECT_EQ(ExpandSymMat6dTmp(&id)->a[21], 2.5);
    EXPECT_EQ(ExpandSymMat6dTmp(&id)->a[22], 0.0);
    SymMat6d twice = *ScaleSymMat6dTmp(&id, 2.0);
    SubAssignSymMat6d(&twice, &id);
    AddAssignSymMat6d(&twice, &id);
    // 2 * 2.5 - 2.5 + 2.5 = 5. In the packed form slot 20 is the last diagonal entry and slot 19
    // is (4, 5), which must stay 0.
    EXPECT_EQ(twice.a[20], 5.0);
    EXPECT_EQ(twice.a[19], 0.0);
}

TEST(NodalArrays, AllocationOfNothingGivesNull)
{
    // The pointer starts with an arbitrary non-null value, so the null found afterwards must come
    // from the call. It is never dereferenced.
    Vec3d* p = reinterpret_cast<Vec3d*>(&vector_rng);
    EXPECT_EQ(AllocArrayVec3d(&p, 0, "none"), nullptr);
    EXPECT_EQ(p, nullptr);
    SymMat3d* s = nullptr;
    ASSERT_NE(AllocArraySymMat3d(&s, 4, nullptr), nullptr);
    std::free(s);

    const double one = 1.0;
    EXPECT_EQ(AllocArray2dDouble(0, 5, &one), nullptr);
    // Rows without columns still get their table of row pointers, each of them null. The table has
    // to be freed with the same row count.
    double** rows = AllocArray2dDouble(3, 0, &one);
    ASSERT_NE(rows, nullptr);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rows[i], nullptr);
    FreeArray2d(rows, 3);

    const Mat3d m{{1, 2, 3, 4, 5, 6, 7, 8, 9}};
    Mat3d** table = AllocArray2dMat3d(2, 3, &m);
    EXPECT_EQ(table[1][2].a[8], 9.0);
    FreeArray2d(table, 2);
}

TEST(NodalArrays, FillZeroPermuteAndSwap)
{
    std::vector<int64_t> offsets(5, 7);
    const int64_t not_stored = -1;
    // Only four of the five entries are filled; the 7 in the last one shows that the fill stops at
    // its count.
    FillArrayInt64(offsets.data(), 4, &not_stored);
    EXPECT_EQ(offsets[3], -1);
    EXPECT_EQ(offsets[4], 7);

    std::vector<Vec6f> v6(3, Vec6f{1, 1, 1, 1, 1, 1});
    // A Vec6f of six floats takes the same 24 bytes as a Vec3d of three doubles, so a count of 2
    // clears exactly the first two entries and leaves the third.
    ZeroArrayVec3d(v6.data(), 2);
    EXPECT_TRUE(IsZeroVec6f(&v6[1]));
    EXPECT_FALSE(IsZeroVec6f(&v6[2]));

    const int32_t perm[4] = {2, 0, 3, 1};
    int32_t inv[4];
    // The count is returned on success. For this permutation the inverse is {1, 3, 0, 2}.
    EXPECT_EQ(InvertPermutation(inv, perm, 4), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(inv[perm[i]], i);

    char a[4] = {'a', 'b', 'c', 'd'}, b[4] = {'w', 'x', 'y', 'z'};
    // Only the first three bytes are exchanged, so d and z stay in place.
    SwapBytes(a, b, 3);
    EXPECT_EQ(std::string(a, 4), "wxyd");
    EXPECT_EQ(std::string(b, 4), "abcz");

    std::vector<std::vector<Vec3d>> table(7);
    // The table starts with seven rows, so the call must also shrink it to the two requested.
    AssignTableVec3d(table, 2, 3, Vec3d{1, 2, 3});
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[1].size(), 3u);
    EXPECT_EQ(table[1][2].z, 3.0);
}

} // namespace

#include "control/model/model.h"
#include "elements/hierarchic_values.h"
#include "elements/integrator/shape_functions.h"

namespace {

TEST(HierarchicValues, MidpointValuesBecomeQuadraticModeAmplitudes)
{
    // With three vertices, entity 3 is the edge between nodes 0 and 2, and entity 4 the edge
    // between nodes 2 and 1.
    int32_t ends[2][2] = {{0, 2}, {2, 1}};
    n_vertex_nodes = 3;
    edge_nodes = ends;
    const Vec3d c{0.5, -2.0, 3.0};
    // The mean of nodes 2 and 1 is (2, 3, 5.5). Adding edge_mode_mid times c makes c the amplitude
    // that the conversion must recover for entity 4.
    const std::vector<Vec3d> values = {
        {1, 2, 3}, {5, 6, 7}, {-1, 0, 4},
        {0.0, 1.0, 3.5},                                                  // the mean of nodes 0 and 2
        {2.0 + edge_mode_mid * c.x, 3.0 + edge_mode_mid * c.y, 5.5 + edge_mode_mid * c.z}};
    Vec3d r;
    // Entity 1 is a vertex, and its value passes through unchanged.
    ToHierarchicVec3d(&r, values.data(), 1);
    EXPECT_EQ(r.y, 6.0);
    ToHierarchicVec3d(&r, values.data(), 3);
    EXPECT_EQ(r.x, 0.0);
    EXPECT_EQ(r.y, 0.0);
    EXPECT_EQ(r.z, 0.0);
    ToHierarchicVec3d(&r, values.data(), 4);
    EXPECT_NEAR(r.x, c.x, 1e-15);
    EXPECT_NEAR(r.y, c.y, 1e-15);
    EXPECT_NEAR(r.z, c.z, 1e-15);
    // The global points at a local array, so it is cleared before that array goes out of scope.
    edge_nodes = nullptr;
}

} // namespace
