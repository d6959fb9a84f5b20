/*
 * Checks the local frames of Cartesian, cylindrical, spherical and normal-based coordinate
 * systems, and the operations that apply such frames to 6-vectors and 6 x 6 matrices. A frame is a
 * 3 x 3 matrix whose rows are the local axes in global components. The fixture swaps the global
 * table coord_systems for a small one, tests append systems to it and look frames up by index and
 * point. Expected values come from hand-worked points or from vector geometry computed
 * independently of the code under test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "control/model/loads.h"
#include "control/model/node_fixes.h"
#include "elements/block_ops.h"
#include "elements/vector_ops.h"
#include "sparse/coord_systems.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/test_math.h"

namespace {

// Derives axis3 as axis1 x axis2, so the system is right-handed and orthonormal only if the two
// given axes are perpendicular unit vectors.
coord_sys_t System(int32_t type, Vec3d origin = {0, 0, 0}, Vec3d axis1 = {1, 0, 0}, Vec3d axis2 = {0, 1, 0})
{
    coord_sys_t c;
    c.type = type;
    c.origin = origin;
    c.axis1 = axis1;
    c.axis2 = axis2;
    c.axis3 = Cross(axis1, axis2);
    return c;
}

// A right-handed orthonormal basis tilted away from the global axes.
void TiltedAxes(Vec3d* axis1, Vec3d* axis2)
{
    *axis1 = Unit({2.0, 1.0, -1.0});
    *axis2 = Unit(Cross({0.3, -0.4, 1.0}, *axis1));
}

Vec3d Row(const Mat3d& r, int i) { return {r.a[3 * i], r.a[3 * i + 1], r.a[3 * i + 2]}; }

void ExpectRow(const Mat3d& r, int i, Vec3d want, double tol = 1e-15)
{
    EXPECT_NEAR(r.a[3 * i], want.x, tol) << "row " << i;
    EXPECT_NEAR(r.a[3 * i + 1], want.y, tol) << "row " << i;
    EXPECT_NEAR(r.a[3 * i + 2], want.z, tol) << "row " << i;
}

// R times its transpose being the identity proves the rows orthonormal but would also accept a
// reflection; row 2 = row 0 x row 1 settles the handedness.
void ExpectRightHandedOrthonormal(const Mat3d& r)
{
    Mat3d rrt;
    MulMat3dMat3dT(&rrt, &r, &r);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(rrt.a[3 * i + j], i == j ? 1.0 : 0.0, 1e-14);
    const Vec3d cross = Cross(Row(r, 0), Row(r, 1));
    ExpectRow(r, 2, cross, 1e-14);
}

class CoordSystemsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The table is global, so it is saved here and put back in TearDown. Entry 0 is a
        // Cartesian system, which makes the first system a test adds number 1.
        saved_ = coord_systems;
        coord_systems.assign(1, System(CS_CARTESIAN));
    }
    void TearDown() override { coord_systems = saved_; }

    int32_t add(const coord_sys_t& c)
    {
        coord_systems.push_back(c);
        return static_cast<int32_t>(coord_systems.size()) - 1;
    }

    // Returns a copy of the matrix, so a test can hold several frames without depending on the
    // storage behind the returned pointer.
    Mat3d rotation(int32_t index, Vec3d p) { return *GetCoordinateSystemRotation(index, &p); }

private:
    std::vector<coord_sys_t> saved_;
};

TEST_F(CoordSystemsTest, CylindricalFrameIsRadialCircumferentialAxial)
{
    const int32_t cyl = add(System(CS_CYLINDRICAL));
    // The point lies on the y axis seen from the cylinder's axis, so radial is (0, 1, 0), and
    // axis3 x radial gives (-1, 0, 0). The height 5 has no influence.
    const Mat3d r = rotation(cyl, {0.0, 2.0, 5.0});
    ExpectRow(r, 0, {0, 1, 0});
    ExpectRow(r, 1, {-1, 0, 0});
    ExpectRow(r, 2, {0, 0, 1});
}

TEST_F(CoordSystemsTest, SphericalFrameOnThePolarAxis)
{
    const int32_t sph = add(System(CS_SPHERICAL));
    // On the polar axis the circumferential direction is undetermined; axis2 is expected in its
    // place, and row 2 follows as (0, 0, 1) x (0, 1, 0) = (-1, 0, 0).
    const Mat3d r = rotation(sph, {0.0, 0.0, 3.0});
    ExpectRow(r, 0, {0, 0, 1});
    ExpectRow(r, 1, {0, 1, 0});
    ExpectRow(r, 2, {-1, 0, 0});
}

// In a tilted, shifted system the frames agree with a construction from the geometry alone:
// the radial direction away from the axis (cylinder) or the centre (sphere), the
// circumferential one around axis3, and a right-handed completion.
TEST_F(CoordSystemsTest, FramesOfTiltedSystemsFollowTheGeometry)
{
    Vec3d a1, a2;
    TiltedAxes(&a1, &a2);
    const Vec3d origin{1.0, -2.0, 0.5};
    const int32_t cyl = add(System(CS_CYLINDRICAL, origin, a1, a2));
    const int32_t sph = add(System(CS_SPHERICAL, origin, a1, a2));
    const Vec3d a3 = coord_systems[cyl].axis3;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> coordinate(-3.0, 3.0);
    for (int k = 0; k < 20; ++k) {
        const Vec3d p{coordinate(rng), coordinate(rng), coordinate(rng)};
        const Vec3d d{p.x - origin.x, p.y - origin.y, p.z - origin.z};
        const double along = DotVec3d(&d, &a3);
        // Removing the part of d along axis3 leaves the vector perpendicular to the axis, whose
        // unit vector is the radial direction.
        const Vec3d radial = Unit({d.x - along * a3.x, d.y - along * a3.y, d.z - along * a3.z});
        const Vec3d around = Cross(a3, radial);

        const Mat3d rc = rotation(cyl, p);
        ExpectRightHandedOrthonormal(rc);
        ExpectRow(rc, 0, radial, 1e-13);
        ExpectRow(rc, 1, around, 1e-13);
        ExpectRow(rc, 2, a3, 1e-13);

        const Mat3d rs = rotation(sph, p);
        ExpectRightHandedOrthonormal(rs);
        ExpectRow(rs, 0, Unit(d), 1e-13);
        // The sphere shares the cylinder's circumferential direction. Row 2 needs no comparison of
        // its own, since the handedness check fixes it once rows 0 and 1 are known.
        ExpectRow(rs, 1, around, 1e-13);
    }
}

TEST_F(CoordSystemsTest, DegeneratePointsGiveTheSystemAxes)
{
    // Axes that are not the global ones, so that a point exactly on axis3 has x = y = 0.
    const Vec3d a1{0, 1, 0}, a2{0, 0, 1}, a3{1, 0, 0};
    const Vec3d origin{1.0, -2.0, 0.5};
    const int32_t cyl = add(System(CS_CYLINDRICAL, origin, a1, a2));
    const int32_t sph = add(System(CS_SPHERICAL, origin, a1, a2));
    Vec3d t1, t2;
    TiltedAxes(&t1, &t2);
    // The tilted sphere is tested at its centre only, where the offset is exactly zero whatever
    // the axes; a point on a tilted axis would leave rounding residues in x and y.
    const int32_t tilted_sph = add(System(CS_SPHERICAL, origin, t1, t2));
    const Vec3d on_axis{origin.x + 2.5, origin.y, origin.z};
    const std::vector<std::pair<int32_t, Vec3d>> cases = {{cyl, on_axis}, {sph, origin}, {tilted_sph, origin}};
    for (const auto& [index, p] : cases) {
        const coord_sys_t& c = coord_systems[index];
        const Mat3d r = rotation(index, p);
        // Zero tolerance: the system's axes must come back exactly, not recomputed with rounding.
        ExpectRow(r, 0, c.axis1, 0.0);
        ExpectRow(r, 1, c.axis2, 0.0);
        ExpectRow(r, 2, c.axis3, 0.0);
    }
    // Above the centre of a sphere, on its axis3, the frame is still complete.
    const Mat3d above = rotation(sph, on_axis);
    // Here the radial direction does exist, so the frame is axis3, axis2 and -axis1 rather than
    // the plain system axes.
    ExpectRow(above, 0, a3);
    ExpectRow(above, 1, a2);
    ExpectRow(above, 2, {0, -1, 0});
}

TEST_F(CoordSystemsTest, LocalCoordinates)
{
    const double pi = std::acos(-1.0);
    const coord_sys_t cyl = System(CS_CYLINDRICAL, {1.0, 0.0, 0.0});
    // The offset from the origin is (0, -2, 4): radius 2, angle -pi/2 and height 4.
    const Vec3d c = CoordinateSystem::toLocal(cyl, {1.0, -2.0, 4.0});
    EXPECT_DOUBLE_EQ(c.x, 2.0);
    EXPECT_DOUBLE_EQ(c.y, -pi / 2.0);
    EXPECT_DOUBLE_EQ(c.z, 4.0);

    const coord_sys_t sph = System(CS_SPHERICAL);
    // The result is radius, angle from axis3, then angle around axis3. For (0, 3, 3) both angles
    // differ, pi/4 and pi/2, so swapping them would fail; the point above the centre shows that
    // the first angle starts at axis3.
    const Vec3d s = CoordinateSystem::toLocal(sph, {0.0, 3.0, 3.0});
    EXPECT_DOUBLE_EQ(s.x, 3.0 * std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(s.y, pi / 4.0);
    EXPECT_DOUBLE_EQ(s.z, pi / 2.0);
    const Vec3d above = CoordinateSystem::toLocal(sph, {0.0, 0.0, 2.0});
    EXPECT_EQ(above.x, 2.0);
    EXPECT_EQ(above.y, 0.0);
    // The centre has no direction; both angles must be plain zeros, and a NaN from dividing by the
    // zero radius would fail the comparison.
    const Vec3d centre = CoordinateSystem::toLocal(sph, {0.0, 0.0, 0.0});
    EXPECT_EQ(centre.x, 0.0);
    EXPECT_EQ(centre.y, 0.0);
    EXPECT_EQ(centre.z, 0.0);

    // Cartesian systems give the components along their axes from their origin.
    const coord_sys_t cart = System(CS_CARTESIAN, {1.0, 1.0, 0.0}, {0, 1, 0}, {-1, 0, 0});
    // The offset is (1, 3, 5); along (0, 1, 0), (-1, 0, 0) and their cross product (0, 0, 1) it
    // gives 3, -1 and 5.
    const Vec3d q = CoordinateSystem::toLocal(cart, {2.0, 4.0, 5.0});
    EXPECT_DOUBLE_EQ(q.x, 3.0);
    EXPECT_DOUBLE_EQ(q.y, -1.0);
    EXPECT_DOUBLE_EQ(q.z, 5.0);
}

TEST(FrameFromVector, TiesGoToTheLaterAxis)
{
    Mat3d r;
    const Vec3d z{0.0, 0.0, 1.0};
    // The x and y components tie at zero. The later axis gives e_y x n = (1, 0, 0) as first
    // tangent, where e_x would give (0, -1, 0).
    FrameFromVector(&r, &z);
    ExpectRow(r, 0, {1, 0, 0});
    ExpectRow(r, 1, {0, 1, 0});
    ExpectRow(r, 2, {0, 0, 1});

    // (1, 1, 1): the first tangent is e_z x n.
    const Vec3d n = Unit({1.0, 1.0, 1.0});
    FrameFromVector(&r, &n);
    ExpectRow(r, 0, Unit(Cross({0, 0, 1}, n)), 1e-15);
    ExpectRow(r, 2, n, 0.0);
}

TEST(FrameFromVector, GivesARightHandedFrameAroundAnyDirection)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> coordinate(-1.0, 1.0);
    for (int k = 0; k < 50; ++k) {
        const Vec3d n = Unit({coordinate(rng), coordinate(rng), coordinate(rng)});
        Mat3d r;
        FrameFromVector(&r, &n);
        ExpectRightHandedOrthonormal(r);
        // The given direction must be kept exactly as the third axis, hence the zero tolerance.
        ExpectRow(r, 2, n, 0.0);
    }
}

TEST_F(CoordSystemsTest, NodeRotationOfNormalBasedAndDirectionalFixes)
{
    const int32_t normal = add(System(CS_NORMAL));
    const int32_t cyl = add(System(CS_CYLINDRICAL));
    const Vec3d n = Unit({0.0, 0.6, 0.8});
    // A normal-based fix carries its own direction, so the frame is expected from n alone and must
    // match FrameFromVector exactly.
    node_fix_t fix{NodeFixFlags(normal, 4), n};
    const Vec3d p{3.0, 0.0, 1.0};
    Mat3d want;
    FrameFromVector(&want, &n);
    const Mat3d* r = NodeRotation(&fix, &p);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(r->a[i], want.a[i]);

    // With a zero vector the frame has to come from the cylindrical system and the point: p lies
    // along x from the axis, so radial is x and circumferential is y.
    fix = node_fix_t{NodeFixFlags(cyl, 1), {0.0, 0.0, 0.0}};
    r = NodeRotation(&fix, &p);
    ExpectRow(*r, 0, {1, 0, 0});
    ExpectRow(*r, 1, {0, 1, 0});
}

TEST(RotateVec6d, TurnsBothHalvesToGlobalAxes)
{
    Mat3d r;
    const Vec3d n = Unit({1.0, -2.0, 0.5});
    FrameFromVector(&r, &n);
    // Both halves lie along local axis 3, which is n, so the global result must be 2n and -3n.
    // Applying the frame in the opposite sense would give other values.
    const Vec6d local{0.0, 0.0, 2.0, 0.0, 0.0, -3.0};
    const Vec6d g = *RotateVec6dTmp(&r, &local);
    EXPECT_NEAR(g.tx, 2.0 * n.x, 1e-15);
    EXPECT_NEAR(g.ty, 2.0 * n.y, 1e-15);
    EXPECT_NEAR(g.tz, 2.0 * n.z, 1e-15);
    EXPECT_NEAR(g.rx, -3.0 * n.x, 1e-15);
    EXPECT_NEAR(g.ry, -3.0 * n.y, 1e-15);
    EXPECT_NEAR(g.rz, -3.0 * n.z, 1e-15);
}

TEST(CongruenceMat6dFrame, EqualsTheTransformWithTheBlockDiagonalFrame)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    // The random matrix is not symmetric, so a transposed result would show up as well.
    Mat6d a;
    for (double& v : a.a)
        v = value(rng);
    Mat3d r;
    const Vec3d n = Unit({0.2, 0.9, -0.4});
    FrameFromVector(&r, &n);
    Mat6d t;
    // Puts r into both diagonal blocks and zeros elsewhere: entry (4, 5) takes r.a[5], entry (1,
    // 4) is 0.
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            t.a[6 * i + j] = (i < 3) == (j < 3) ? r.a[3 * (i % 3) + j % 3] : 0.0;
    Mat6d out;
    CongruenceMat6dFrame(&a, &r, &out);
    // The product helper transposes its left factor, so passing the transpose of a yields a t, and
    // the outer call gives t^T a t.
    const Mat6d want = *MulMat6dTMat6dTmp(&t, MulMat6dTMat6dTmp(TransposeMat6dTmp(&a), &t));
    for (int i = 0; i < 36; ++i)
        EXPECT_NEAR(out.a[i], want.a[i], 1e-14) << i;
}

void RotationOf(int32_t index)
{
    // The death test matches standard error, so the fatal text has to be redirected before the
    // lookup ends the process.
    StdoutToStderr();
    const Vec3d p{1.0, 2.0, 3.0};
    GetCoordinateSystemRotation(index, &p);
}

TEST_F(CoordSystemsTest, UndefinedSystemsAreFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With the fixture's entry 0 these become systems 1 and 2. Index 5 lies past the end, 1 has no
    // type, and 2 is normal-based, which gives no frame from a point alone; all three must end
    // with the same error.
    add(System(CS_NONE));
    add(System(CS_NORMAL));
    EXPECT_EXIT(RotationOf(5), ::testing::ExitedWithCode(FatalStatus(9)),
                "Fatal error #9: 'Coordinate system 5 is referenced but not defined'");
    EXPECT_EXIT(RotationOf(1), ::testing::ExitedWithCode(FatalStatus(9)),
                "Fatal error #9: 'Coordinate system 1 is referenced but not defined'");
    EXPECT_EXIT(RotationOf(2), ::testing::ExitedWithCode(FatalStatus(9)),
                "Fatal error #9: 'Coordinate system 2 is referenced but not defined'");
}

} // namespace
