/*
 * Checks the operator a ConcentratedMass applies to nodal fields, on a hand-built mass with no
 * model loaded. The fixture points the global node table at its own four points, fills weights,
 * moments and inverse, and takes the globals back after each test. The tests feed rigid motions or
 * arbitrary fields through the point's motion, the accumulating product and the inner product, and
 * compare the three with each other or with closed forms. One test swaps in the state of a spread
 * mass, another compares the six-component forms with the three-component ones.
 */
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "control/model/concentrated_mass.h"
#include "control/model/model.h"
#include "tests/support/test_math.h"

namespace {

// A mass of 3 at c carried by four points around it that span space; the moments and their
// inverse as attach leaves them.
struct PointMassFixture : ::testing::Test {
    std::vector<Vec3f> points{{1.0f, 0.0f, 0.0f}, {0.0f, 2.0f, 0.0f}, {0.0f, 0.0f, 1.5f}, {-1.0f, -1.0f, -1.0f}};
    ConcentratedMass c;

    void SetUp() override
    {
        // The global borrows the vector's storage, so points must not grow or be reassigned while
        // a test runs.
        node_xyz = points.data();
        n_vertex_nodes = n_entities = 4;
        c.point = Vec3d{0.1, 0.2, -0.1};
        c.mass = 3.0;
        // Each pair is an index into points and its weight. The weighted mean of the points lies
        // (-0.4, -0.2, 0.15) away from c.point, so a plain average of the nodes' motion would not
        // pass for the point's motion.
        c.attached = {{0, 0.1f}, {1, 0.2f}, {2, 0.3f}, {3, 0.4f}};
        double m[9] = {};
        for (const auto& [e, w] : c.attached) {
            const double d[3] = {points[e].x - c.point.x, points[e].y - c.point.y, points[e].z - c.point.z};
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    m[3 * i + j] += w * d[i] * d[j];
        }
        // The first moment, for example, is 0.1 * 0.81 + 0.2 * 0.01 + 0.3 * 0.01 + 0.4 * 1.21 =
        // 0.57.
        for (int i = 0; i < 9; ++i)
            c.moments.a[i] = m[i];
        c.inverse = Inverse(c.moments);
    }
    void TearDown() override
    {
        // The points die with the fixture, so the global must not keep their address.
        node_xyz = nullptr;
        n_vertex_nodes = n_entities = 0;
    }

    static Mat3d Inverse(const Mat3d& m)
    {
        const double* a = m.a;
        const double det = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
                           a[2] * (a[3] * a[7] - a[4] * a[6]);
        // Transposed cofactors, divided by the determinant below. There is no test for a zero
        // determinant: the matrix must be regular, as it is for points that span space.
        Mat3d r{{a[4] * a[8] - a[5] * a[7], a[2] * a[7] - a[1] * a[8], a[1] * a[5] - a[2] * a[4],
                 a[5] * a[6] - a[3] * a[8], a[0] * a[8] - a[2] * a[6], a[2] * a[3] - a[0] * a[5],
                 a[3] * a[7] - a[4] * a[6], a[1] * a[6] - a[0] * a[7], a[0] * a[4] - a[1] * a[3]}};
        for (double& v : r.a)
            v /= det;
        return r;
    }

    // A rigid motion t + w x (p - c) of every carrying point.
    std::vector<Vec3d> Rigid(const Vec3d& t, const Vec3d& w) const
    {
        std::vector<Vec3d> x;
        for (const Vec3f& q : points) {
            const Vec3d d{q.x - c.point.x, q.y - c.point.y, q.z - c.point.z};
            // With t = 0 and w = (0, 0, 1), a point at d = (1, 0, 0) moves by (0, 1, 0).
            x.push_back(Vec3d{t.x + w.y * d.z - w.z * d.y, t.y + w.z * d.x - w.x * d.z, t.z + w.x * d.y - w.y * d.x});
        }
        return x;
    }
};

TEST_F(PointMassFixture, RigidTranslationMovesThePointAndCarriesTheWholeMass)
{
    const Vec3d t{0.3, -0.7, 1.1};
    const std::vector<Vec3d> x = Rigid(t, Vec3d{0.0, 0.0, 0.0});
    const Vec3d r = c.pointMotion(x.data());
    EXPECT_NEAR(r.x, t.x, 1e-14);
    EXPECT_NEAR(r.y, t.y, 1e-14);
    EXPECT_NEAR(r.z, t.z, 1e-14);
    EXPECT_NEAR(c.innerProduct(x.data(), x.data()), 3.0 * (t.x * t.x + t.y * t.y + t.z * t.z), 1e-13);

    // The inertia force of an acceleration a of the carrying nodes totals m a.
    std::vector<Vec3d> y(4, Vec3d{0.0, 0.0, 0.0});
    // The product is added to y, hence the zeros it starts from.
    c.addProduct(y.data(), x.data());
    Vec3d total{0.0, 0.0, 0.0};
    for (const Vec3d& v : y) {
        total.x += v.x;
        total.y += v.y;
        total.z += v.z;
    }
    EXPECT_NEAR(total.x, 3.0 * t.x, 1e-13);
    EXPECT_NEAR(total.y, 3.0 * t.y, 1e-13);
    EXPECT_NEAR(total.z, 3.0 * t.z, 1e-13);
}

TEST_F(PointMassFixture, RotationAboutThePointDoesNotMoveIt)
{
    // The nodes do move here: their plain weighted mean has x = 0.15, which the moments' inverse
    // has to cancel.
    const std::vector<Vec3d> x = Rigid(Vec3d{0.0, 0.0, 0.0}, Vec3d{0.4, -0.2, 0.9});
    const Vec3d r = c.pointMotion(x.data());
    EXPECT_NEAR(std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z), 0.0, 1e-14);
    EXPECT_NEAR(c.innerProduct(x.data(), x.data()), 0.0, 1e-14);
}

TEST_F(PointMassFixture, ProductAndInnerProductAreOneSymmetricOperator)
{
    // Neither field is a rigid motion, so the agreement does not rest on one.
    const std::vector<Vec3d> a{{0.1, 0.2, 0.3}, {-0.5, 0.4, 0.0}, {0.9, -0.1, 0.2}, {0.3, 0.3, -0.8}};
    const std::vector<Vec3d> b{{1.0, -0.2, 0.5}, {0.0, 0.7, -0.3}, {0.2, 0.1, 0.1}, {-0.4, 0.6, 0.9}};
    std::vector<Vec3d> mb(4, Vec3d{0.0, 0.0, 0.0});
    c.addProduct(mb.data(), b.data());
    double amb = 0.0;
    for (int i = 0; i < 4; ++i)
        amb += a[i].x * mb[i].x + a[i].y * mb[i].y + a[i].z * mb[i].z;
    EXPECT_NEAR(amb, c.innerProduct(a.data(), b.data()), 1e-14);
    EXPECT_NEAR(c.innerProduct(b.data(), a.data()), c.innerProduct(a.data(), b.data()), 1e-14);
}

TEST_F(PointMassFixture, SpreadMassIsLumpedByTheWeights)
{
    c.attached = {{1, 0.25f}, {3, 0.75f}};
    // The NaN diagonal stands for a mass spread over its surface. The finite results below show
    // that the inverse stays out of the sums.
    c.inverse = Mat3d{{NaN, 0.0, 0.0, 0.0, NaN, 0.0, 0.0, 0.0, NaN}};
    std::vector<Vec3d> y(4, Vec3d{0.0, 0.0, 0.0});
    std::vector<Vec3d> x(4, Vec3d{1.0, 2.0, -1.0});
    c.addProduct(y.data(), x.data());
    EXPECT_DOUBLE_EQ(y[1].y, 0.25 * 3.0 * 2.0);
    EXPECT_DOUBLE_EQ(y[3].z, -0.75 * 3.0);
    EXPECT_EQ(y[0].x, 0.0);
    EXPECT_EQ(y[2].x, 0.0);
    // Each node carries its weight of the mass: 3 * (1 + 4 + 1) = 18.
    EXPECT_DOUBLE_EQ(c.innerProduct(x.data(), x.data()), 3.0 * 6.0);
    c.attached.clear();
    EXPECT_EQ(c.innerProduct(x.data(), x.data()), 0.0);
}

TEST_F(PointMassFixture, SixDofFormsUseTheTranslationHalvesOnly)
{
    const std::vector<Vec3d> x3 = Rigid(Vec3d{0.2, 0.1, -0.3}, Vec3d{0.5, 0.0, 0.1});
    // The rotation halves hold markers: 9, 8, 7 must not reach the result, and 1, 2, 3 must
    // survive the addition.
    std::vector<Vec6d> x6, y6(4, Vec6d{0.0, 0.0, 0.0, 1.0, 2.0, 3.0});
    for (const Vec3d& v : x3)
        x6.push_back(Vec6d{v.x, v.y, v.z, 9.0, 8.0, 7.0});
    std::vector<Vec3d> y3(4, Vec3d{0.0, 0.0, 0.0});
    c.addProduct(y3.data(), x3.data());
    c.addProduct6(y6.data(), x6.data());
    EXPECT_DOUBLE_EQ(c.innerProduct6(x6.data(), x6.data()), c.innerProduct(x3.data(), x3.data()));
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(y6[i].tx, y3[i].x);
        EXPECT_DOUBLE_EQ(y6[i].tz, y3[i].z);
        EXPECT_EQ(y6[i].rx, 1.0);
        EXPECT_EQ(y6[i].ry, 2.0);
        EXPECT_EQ(y6[i].rz, 3.0);
    }
}

} // namespace
