/*
 * Checks the geometry that projects a point onto a contact target: a ray against a triangle, the
 * nearest or ray-hit point on a six-node face, the interpolated normal, and the location of a
 * point on an edge or face. The face tests share a fixture that builds a one-face mesh by hand and
 * publishes it, because the routines that take a node, edge or face index receive no mesh
 * argument. A piece index and its local coordinates belong together: the face distance tests feed
 * both back through the quadratic weights to recover the point. A miss is reported as NO_TARGET.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "contact/contact.h"
#include "contact/target_projection.h"
#include "control/model/model.h"
#include "tests/contact/hand_mesh.h"
#include "tests/support/fatal_exit.h"

namespace {

constexpr double EPS = 1e-12;

// ---- RayTriangleIntersection over the triangle o = (0,0,0), b = (1,0,0), a = (0,1,0).

struct RayCase {
    // Becomes part of the generated test name, so it must be unique within the suite and made of
    // letters, digits and underscores.
    const char* name;
    Vec3d p, d;
    bool hit;
    // The parameter in p + t * d, so it scales with the length of d and is not a distance: one
    // unit above the plane with d of length 4 gives 0.25. It is ignored when hit is false.
    double t;
    Vec3d bary; // for (o, b, a)
};

class RayTriangleTest : public ::testing::TestWithParam<RayCase> {};

TEST_P(RayTriangleTest, HitParameterAndCoordinates)
{
    const RayCase& c = GetParam();
    const Vec3d o{0, 0, 0}, b{1, 0, 0}, a{0, 1, 0};
    // Starts far outside the valid range, so coordinates left unwritten on a hit fail the checks
    // below.
    Vec3d bary{-9, -9, -9};
    const double t = RayTriangleIntersection(&a, &b, &c.p, &c.d, &o, &bary);
    if (!c.hit) {
        EXPECT_EQ(t, NO_TARGET);
        return;
    }
    EXPECT_NEAR(t, c.t, EPS);
    // Looser than EPS because moving a point back onto the border shifts its coordinates by up to
    // the margin, about 2.4e-7 here.
    EXPECT_NEAR(bary.x, c.bary.x, 1e-6);
    EXPECT_NEAR(bary.y, c.bary.y, 1e-6);
    EXPECT_NEAR(bary.z, c.bary.z, 1e-6);
    // Corrected coordinates are a partition of one, none negative.
    EXPECT_NEAR(bary.x + bary.y + bary.z, 1.0, EPS);
    EXPECT_GE(bary.x, 0.0);
    EXPECT_GE(bary.y, 0.0);
    EXPECT_GE(bary.z, 0.0);
}

// In this triangle the weight of b is x, that of a is y, and o takes 1 - x - y. Interior therefore
// gives 1 - 0.2 - 0.3 = 0.5 for o, while Outside gives 1 - 0.6 - 0.6 = -0.2, far beyond the
// margin, and misses.
INSTANTIATE_TEST_SUITE_P(
    Rays, RayTriangleTest,
    ::testing::Values(RayCase{"Interior", {0.2, 0.3, 1.0}, {0, 0, -1}, true, 1.0, {0.5, 0.2, 0.3}},
                      RayCase{"BehindTheOrigin", {0.2, 0.3, -2.0}, {0, 0, -1}, true, -2.0, {0.5, 0.2, 0.3}},
                      RayCase{"LongDirection", {0.2, 0.3, 1.0}, {0, 0, -4}, true, 0.25, {0.5, 0.2, 0.3}},
                      RayCase{"OnTheHypotenuse", {0.5, 0.5, 1.0}, {0, 0, -1}, true, 1.0, {0.0, 0.5, 0.5}},
                      RayCase{"AtCornerB", {1.0, 0.0, 1.0}, {0, 0, -1}, true, 1.0, {0.0, 1.0, 0.0}},
                      // Within the 2^-22 margin beyond the hypotenuse: moved back onto it.
                      RayCase{"JustBeyondTheHypotenuse", {0.5 + 1e-7, 0.5, 1.0}, {0, 0, -1}, true, 1.0,
                              {0.0, 0.5, 0.5}},
                      RayCase{"JustBelowAxis", {0.3, -1e-7, 1.0}, {0, 0, -1}, true, 1.0, {0.7, 0.3, 0.0}},
                      RayCase{"Outside", {0.6, 0.6, 1.0}, {0, 0, -1}, false, 0, {}},
                      RayCase{"NegativeSide", {-0.01, 0.3, 1.0}, {0, 0, -1}, false, 0, {}},
                      RayCase{"ParallelToThePlane", {0.2, 0.3, 1.0}, {1, 0, 0}, false, 0, {}},
                      RayCase{"ZeroDirection", {0.2, 0.3, 1.0}, {0, 0, 0}, false, 0, {}},
                      RayCase{"Oblique", {0.0, 0.0, 1.0}, {0.25, 0.25, -1.0}, true, 1.0, {0.5, 0.25, 0.25}}),
    [](const auto& info) { return std::string(info.param.name); });

// The margin grows with the rounding of float coordinates of the points' magnitude: far from
// the origin a point that far off the border is on it; in place it stays off.
TEST(RayTriangle, BorderMarginFollowsTheCoordinatesRounding)
{
    const Vec3d d{0, 0, -1};
    for (const Vec3d& at : {Vec3d{0.0, 0.0, 0.0}, Vec3d{1000.0, -2000.0, 500.0}}) {
        auto moved = [&at](double x, double y, double z) { return Vec3d{at.x + x, at.y + y, at.z + z}; };
        const Vec3d o = moved(0, 0, 0), b = moved(1, 0, 0), a = moved(0, 1, 0);
        const bool far = at.x != 0.0;
        Vec3d bary;
        // Single-precision numbers near 2000 are about 1.2e-4 apart, so an offset of 1e-5 is lost
        // in their rounding there. At the origin the same offset is far beyond the 2^-22 margin.
        const Vec3d below = moved(0.3, -1e-5, 1.0);
        const double t = RayTriangleIntersection(&a, &b, &below, &d, &o, &bary);
        if (far) {
            EXPECT_NEAR(t, 1.0, 1e-9);
            EXPECT_NEAR(bary.z, 0.0, 1e-12);
            EXPECT_NEAR(bary.y, 0.3, 1e-9);
        } else {
            EXPECT_EQ(t, NO_TARGET);
        }
        const Vec3d beyond = moved(0.5 + 1e-5, 0.5, 1.0);
        EXPECT_EQ(RayTriangleIntersection(&a, &b, &beyond, &d, &o, &bary) != NO_TARGET, far);
        // A hundredth exceeds the margin in both places, so the tolerance may grow with the
        // coordinates but not swallow real gaps.
        const Vec3d outside = moved(0.3, -1e-2, 1.0);
        EXPECT_EQ(RayTriangleIntersection(&a, &b, &outside, &d, &o, &bary), NO_TARGET);
    }
}

TEST(RayTriangle, DegenerateTriangleIsAMiss)
{
    // All three corners lie on the x axis, so the triangle has no area and barycentric coordinates
    // do not exist.
    const Vec3d o{0, 0, 0}, b{1, 0, 0}, a{2, 0, 0}, p{0.5, 0.1, 1.0}, d{0, 0, -1};
    Vec3d bary;
    EXPECT_EQ(RayTriangleIntersection(&a, &b, &p, &d, &o, &bary), NO_TARGET);
    // NaN makes every ordered comparison false, so a hit test built purely from rejections would
    // let it through; the result must still be a miss.
    const Vec3d nan{std::nan(""), 0.0, 0.0};
    EXPECT_EQ(RayTriangleIntersection(&a, &b, &p, &d, &nan, &bary), NO_TARGET);
}

// ---- Faces: the triangle (0,0,0), (1,0,0), (0,1,0); flat unless a test bends it.

class FaceGeometryTest : public ::testing::Test {
protected:
    // Builds the shared face and publishes it before a test body runs. Nodes added later need
    // another publish, which slaveAt does.
    void SetUp() override
    {
        c0_ = mesh_.node({0, 0, 0});
        c1_ = mesh_.node({1, 0, 0});
        c2_ = mesh_.node({0, 1, 0});
        face_ = mesh_.face(c0_, c1_, c2_);
        mesh_.publish();
    }
    // The point at (local, ksi) by the quadratic weights of the face's six nodes; checks
    // that the weights sum to one.
    Vec3d Interpolated(int8_t local, const Vec3d& ksi) const
    {
        double w[6];
        ComputeTargetWeights(w, true, TARGET_FACE, ksi, local);
        // The weights follow the order of these entities, so one index walks both arrays.
        const auto entities = mesh_.faceEntities(face_);
        Vec3d x{0, 0, 0};
        double sum = 0;
        for (int i = 0; i < 6; ++i) {
            const Vec3d p = mesh_.point(entities[i]);
            x.x += w[i] * p.x;
            x.y += w[i] * p.y;
            x.z += w[i] * p.z;
            sum += w[i];
        }
        EXPECT_NEAR(sum, 1.0, EPS);
        return x;
    }
    // Adds a node that is not part of the face, publishes the mesh again so that lookups by index
    // find it, and returns its index.
    int32_t slaveAt(Vec3d p)
    {
        const int32_t n = mesh_.node(p);
        mesh_.publish();
        return n;
    }

    HandMesh mesh_;
    int32_t c0_ = 0, c1_ = 0, c2_ = 0, face_ = 0;
};

struct NearestCase {
    const char* name;
    Vec3d p;
    double distance;
    // The sub-triangle holding the nearest point: 0, 1 and 2 sit at corners c0, c1 and c2, and 3
    // is the middle one between the mid-nodes.
    int8_t local;
    Vec3d nearest; // the nearest point on the face
};

class NearestOnFaceTest : public FaceGeometryTest, public ::testing::WithParamInterface<NearestCase> {};

TEST_P(NearestOnFaceTest, DistanceDirectionAndLocation)
{
    const NearestCase& c = GetParam();
    const int32_t s = slaveAt(c.p);
    // Junk start values for the direction and the piece show whether the call really writes them.
    // In this mode the direction is an output.
    Vec3d u{9, 9, 9}, ksi;
    int8_t local = -7;
    const double d = DistanceToFace(&u, &ksi, s, face_, &local, true);
    // The slave point is stored in single precision, where 0.1 or 0.7 is already off by about
    // 1e-8, so EPS would be too strict.
    EXPECT_NEAR(d, c.distance, 1e-6);
    EXPECT_EQ(local, c.local);
    // The local coordinates have no expected values of their own: mapping them back to space
    // proves that they fit the returned piece.
    const Vec3d x = Interpolated(local, ksi);
    EXPECT_NEAR(x.x, c.nearest.x, 1e-6);
    EXPECT_NEAR(x.y, c.nearest.y, 1e-6);
    EXPECT_NEAR(x.z, c.nearest.z, 1e-6);
    if (c.distance > 0) {
        // The unit direction from the slave point towards the nearest point.
        EXPECT_NEAR(u.x, (c.nearest.x - c.p.x) / c.distance, 1e-6);
        EXPECT_NEAR(u.y, (c.nearest.y - c.p.y) / c.distance, 1e-6);
        EXPECT_NEAR(u.z, (c.nearest.z - c.p.z) / c.distance, 1e-6);
    } else {
        // At distance zero no direction exists, so exact zeros are required instead of the result
        // of a division by zero.
        EXPECT_EQ(u.x, 0.0);
        EXPECT_EQ(u.y, 0.0);
        EXPECT_EQ(u.z, 0.0);
    }
}

// The point (1, 1, 0) is nearest to (0.5, 0.5, 0), the mid-node shared by sub-triangles 1, 2 and
// 3, so the lowest of them, 1, is expected at distance sqrt(0.25 + 0.25).
INSTANTIATE_TEST_SUITE_P(
    Points, NearestOnFaceTest,
    ::testing::Values(NearestCase{"AboveSubTriangle0", {0.1, 0.2, 0.5}, 0.5, 0, {0.1, 0.2, 0}},
                      NearestCase{"AboveSubTriangle1", {0.6, 0.1, -0.25}, 0.25, 1, {0.6, 0.1, 0}},
                      NearestCase{"AboveSubTriangle2", {0.1, 0.7, 0.5}, 0.5, 2, {0.1, 0.7, 0}},
                      NearestCase{"AboveSubTriangle3", {0.3, 0.3, 0.5}, 0.5, 3, {0.3, 0.3, 0}},
                      // A mid-node lies on sub-triangles 0, 1 and 3: the lowest index wins.
                      NearestCase{"OnMidNodeM0", {0.5, 0.0, 0.0}, 0.0, 0, {0.5, 0.0, 0}},
                      NearestCase{"AboveCornerC1", {1.0, 0.0, 0.3}, 0.3, 1, {1.0, 0.0, 0}},
                      NearestCase{"OutsideBeyondTheHypotenuse", {1.0, 1.0, 0.0}, std::sqrt(0.5), 1,
                                  {0.5, 0.5, 0}},
                      NearestCase{"OutsideBeyondCornerC0", {-1.0, -1.0, 1.0}, std::sqrt(3.0), 0, {0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaceGeometryTest, RayModeGivesTheSignedParameter)
{
    const int32_t s = slaveAt({0.3, 0.3, 0.5});
    Vec3d ksi;
    int8_t local;
    Vec3d down{0, 0, -1};
    EXPECT_NEAR(DistanceToFace(&down, &ksi, s, face_, &local, false), 0.5, EPS);
    EXPECT_EQ(local, 3);
    // The direction is input in ray mode and stays as given.
    EXPECT_EQ(down.z, -1.0);
    Vec3d up{0, 0, 2};
    // The face lies behind this ray, and the direction has length 2: 0.5 + (-0.25) * 2 = 0 puts
    // the hit on the plane.
    EXPECT_NEAR(DistanceToFace(&up, &ksi, s, face_, &local, false), -0.25, EPS);
    // The hit lies straight below the slave's stored (single-precision) point.
    const Vec3d x = Interpolated(local, ksi);
    EXPECT_NEAR(x.x, PointOf(s).x, EPS);
    EXPECT_NEAR(x.y, PointOf(s).y, EPS);
}

TEST_F(FaceGeometryTest, RayParallelToTheFaceOrPastItFindsNothing)
{
    const int32_t s = slaveAt({0.3, 0.3, 0.5});
    Vec3d ksi{7, 7, 7};
    // Starts as something other than -1, so the reset on a miss is visible.
    int8_t local = 5;
    Vec3d along{1, 0, 0};
    EXPECT_EQ(DistanceToFace(&along, &ksi, s, face_, &local, false), NO_TARGET);
    EXPECT_EQ(local, -1);
    const int32_t beside = slaveAt({2.0, 2.0, 0.5});
    Vec3d down{0, 0, -1};
    EXPECT_EQ(DistanceToFace(&down, &ksi, beside, face_, &local, false), NO_TARGET);
    EXPECT_EQ(local, -1);
}

TEST_F(FaceGeometryTest, CurvedFaceIsMeasuredOnItsSubTriangles)
{
    // Mid-nodes lifted by 0.1: the middle sub-triangle is flat at z = 0.1.
    for (int32_t e = 0; e < 3; ++e)
        mesh_.bend(e, {0, 0, 0.1});
    const int32_t s = slaveAt({0.3, 0.3, 1.0});
    Vec3d u, ksi;
    int8_t local;
    // The distance is taken to the flat piece, not to the quadratic surface. At (0.3, 0.3) that
    // surface would stand at 0.4 * (0.12 + 0.09 + 0.12) = 0.132, giving 0.868 instead of 0.9.
    EXPECT_NEAR(DistanceToFace(&u, &ksi, s, face_, &local, true), 0.9, 1e-6);
    EXPECT_EQ(local, 3);
    Vec3d down{0, 0, -1};
    EXPECT_NEAR(DistanceToFace(&down, &ksi, s, face_, &local, false), 0.9, 1e-6);
    EXPECT_EQ(local, 3);
}

// ---- FaceNormalAt

TEST(FaceNormal, InterpolatesTheNodalNormals)
{
    // Corners come first, then the mid-nodes. Corners c0 and c1 point along x and y and the other
    // four along z, so a mixed-up index shows in the result.
    const Vec3d normals[6] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    Vec3d n;
    // At a corner and at a mid-node the normal is that node's.
    const Vec3d at_c1{0, 1, 0};
    FaceNormalAt(1, normals, &n, &at_c1);
    EXPECT_NEAR(n.y, 1.0, EPS);
    // The same coordinates as for c1 name a different node here, because they are relative to the
    // piece: the second vertex is c1 in sub-triangle 1 but m0 in sub-triangle 0.
    const Vec3d at_m0{0, 1, 0};
    FaceNormalAt(0, normals, &n, &at_m0);
    EXPECT_NEAR(n.z, 1.0, EPS);
    // In between: a unit vector.
    const Vec3d inside{0.2, 0.5, 0.3};
    FaceNormalAt(0, normals, &n, &inside);
    // A weighted mix of differing unit normals is in general not of length one, so this shows that
    // the result is normalised.
    EXPECT_NEAR(std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z), 1.0, EPS);
    EXPECT_GT(n.x, 0.0);
    EXPECT_GT(n.z, 0.0);
}

TEST(FaceNormal, ZeroNormalsStayZero)
{
    const Vec3d normals[6] = {};
    const Vec3d ksi{1.0 / 3, 1.0 / 3, 1.0 / 3};
    // Non-zero start values prove that the zero vector is written; normalising must not divide by
    // the zero length.
    Vec3d n{5, 5, 5};
    FaceNormalAt(3, normals, &n, &ksi);
    EXPECT_EQ(n.x, 0.0);
    EXPECT_EQ(n.y, 0.0);
    EXPECT_EQ(n.z, 0.0);
}

// ---- LocateOnEntity

struct LocateCase {
    const char* name;
    int32_t tDim;
    Vec3d point;
    // The half of the edge, 0 or 1, or the sub-triangle of the face, 0 to 3.
    int8_t local;
    // For an edge this is (1 - s, s, 0) along the chosen half; for a face it holds the weights of
    // the sub-triangle's three vertices.
    Vec3d ksi;
    double distance;
};

class LocateTest : public FaceGeometryTest, public ::testing::WithParamInterface<LocateCase> {};

TEST_P(LocateTest, PieceAndCoordinates)
{
    const LocateCase& c = GetParam();
    // Edge 0 of the face runs from c0 = (0,0,0) to c1 = (1,0,0).
    const int32_t entity = c.tDim == TARGET_EDGE ? 0 : face_;
    Vec3d ksi{9, 9, 9};
    int8_t local = -7;
    const double d = LocateOnEntity(&ksi, entity, &local, &c.point, c.tDim);
    EXPECT_NEAR(d, c.distance, 1e-9);
    EXPECT_EQ(local, c.local);
    EXPECT_NEAR(ksi.x, c.ksi.x, 1e-9);
    EXPECT_NEAR(ksi.y, c.ksi.y, 1e-9);
    EXPECT_NEAR(ksi.z, c.ksi.z, 1e-9);
}

// On the edge, x = 0.1 is a fifth of the first half [0, 0.5], hence (0.8, 0.2, 0), and the offset
// 0.2 in y is the distance. Points past an end are clamped to it, whereas FaceOutside keeps (-2,
// 1, 2), which still sums to one. The snapped edge point reports its 1e-6 to the end node, but the
// snapped face point reports 0, not its gap to the corner.
INSTANTIATE_TEST_SUITE_P(
    Points, LocateTest,
    ::testing::Values(LocateCase{"EdgeFirstHalf", TARGET_EDGE, {0.1, 0.2, 0}, 0, {0.8, 0.2, 0}, 0.2},
                      LocateCase{"EdgeSecondHalf", TARGET_EDGE, {0.75, 0, 0}, 1, {0.5, 0.5, 0}, 0.0},
                      // Both halves meet at the mid-node: the first keeps it.
                      LocateCase{"EdgeMidNode", TARGET_EDGE, {0.5, 0, 0}, 0, {0, 1, 0}, 0.0},
                      LocateCase{"EdgeBeyondTheEnd", TARGET_EDGE, {1.5, 0, 0}, 1, {0, 1, 0}, 0.5},
                      LocateCase{"EdgeBeforeTheStart", TARGET_EDGE, {-0.5, 0, 0}, 0, {1, 0, 0}, 0.5},
                      LocateCase{"EdgeSnapNearTheEnd", TARGET_EDGE, {1.0 - 1e-6, 0, 0}, 1, {0, 1, 0}, 1e-6},
                      LocateCase{"FaceInSubTriangle2", TARGET_FACE, {0.1, 0.7, 0.2}, 2, {0.4, 0.2, 0.4}, 0.2},
                      LocateCase{"FaceInSubTriangle3", TARGET_FACE, {0.3, 0.3, 0}, 3, {0.4, 0.2, 0.4}, 0.0},
                      LocateCase{"FaceSnapsNearACorner", TARGET_FACE, {1e-6, 1e-6, 0}, 0, {1, 0, 0}, 0.0},
                      // Outside: the plane coordinates of the nearest piece leave [0, 1].
                      LocateCase{"FaceOutside", TARGET_FACE, {1.0, 1.0, 0}, 1, {-2, 1, 2}, std::sqrt(0.5)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Locate, PointsOfAZeroLengthEdgeAreNotFound)
{
    HandMesh mesh;
    const int32_t a = mesh.node({1, 1, 1});
    const int32_t b = mesh.node({1, 1, 1});
    mesh.edge(a, b);
    mesh.publish();
    // One unit from both coincident nodes, so treating the edge as a single point would return 1
    // instead of a miss.
    const Vec3d q{1, 1, 2};
    Vec3d ksi;
    int8_t local = 3;
    EXPECT_EQ(LocateOnEntity(&ksi, 0, &local, &q, TARGET_EDGE), NO_TARGET);
    EXPECT_EQ(local, -1);
}

} // namespace
