#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "control/model/loads.h"
#include "elements/element_records.h"
#include "elements/entity_geometry.h"
#include "elements/integrator/element_integrator.h"
#include "elements/integrator/shape_functions.h"
#include "elements/vector_ops.h"

namespace {

const double SQRT_6 = std::sqrt(6.0);

Vec3d Mid(const Vec3d& a, const Vec3d& b) { return Vec3d{0.5 * (a.x + b.x), 0.5 * (a.y + b.y), 0.5 * (a.z + b.z)}; }

Vec3d Plus(const Vec3d& a, const Vec3d& b) { return Vec3d{a.x + b.x, a.y + b.y, a.z + b.z}; }

// A quadratic triangle from its corners and the points of its edges 0-1, 0-2, 1-2.
struct Face {
    Vec3d nodes[6];
    Face(const Vec3d& a, const Vec3d& b, const Vec3d& c, Vec3d m01, Vec3d m02, Vec3d m12)
        : nodes{a, b, c, EdgeCoefficient(a, b, m01), EdgeCoefficient(a, c, m02), EdgeCoefficient(b, c, m12)}
    {
    }
    Face(const Vec3d& a, const Vec3d& b, const Vec3d& c) : Face(a, b, c, Mid(a, b), Mid(a, c), Mid(b, c)) {}
};

class FaceIntegrals : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = coord_systems;
        coord_systems.assign(1, coord_sys_t{});
        coord_systems[0].type = CS_CARTESIAN;
    }
    void TearDown() override { coord_systems = saved_; }

    void setFace(const Face& f, int32_t n_nodes, bool curved_rule)
    {
        face_ = f;
        ig_.setFaceNodes(face_.nodes, n_nodes);
        ig_.info().face_curved = curved_rule ? 1 : 0;
        for (int s = 0; s < 3; ++s)
            ig_.info().face_vertex_order[s] = s;
    }
    void setEdge(const Vec3d& a, const Vec3d& b, const Vec3d& m)
    {
        edge_[0] = a;
        edge_[1] = b;
        edge_[2] = EdgeCoefficient(a, b, m);
        ig_.setEdgeNodes(edge_, 3);
    }

    ElementIntegrator ig_{ET_SHELL_TRIANGLE, 0, 2, 10, 6};
    Face face_{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    Vec3d edge_[3] = {};

private:
    std::vector<coord_sys_t> saved_;
};

press_bc_t UniformForce(Vec3d f)
{
    press_bc_t b;
    b.kind = PK_FORCE;
    b.value[0] = f.x;
    b.value[1] = f.y;
    b.value[2] = f.z;
    return b;
}

TEST_F(FaceIntegrals, UnitTriangleAreaAndMoment)
{
    for (int32_t nodes : {3, 6}) {
        setFace(Face({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), nodes, false);
        EXPECT_NEAR(ig_.faceArea(), 0.5, 1e-15);
        Vec3d m;
        ig_.faceMoment(&m);
        EXPECT_NEAR(m.x, 1.0 / 6.0, 1e-15);
        EXPECT_NEAR(m.y, 1.0 / 6.0, 1e-15);
        EXPECT_NEAR(m.z, 0.0, 1e-15);
    }
}

// Bulging an edge by a sagitta h in the face's plane adds the parabolic segment 2/3 c h;
// the edge point is reached exactly, so a bulge outwards adds and one inwards takes away.
TEST_F(FaceIntegrals, CurvedEdgesAddTheirParabolicSegments)
{
    const Vec3d a{0, 0, 0}, b{2, 0, 0}, c{0, 1, 0};
    for (double h : {0.1, -0.1, 0.3}) {
        setFace(Face(a, b, c, {1.0, -h, 0.0}, Mid(a, c), Mid(b, c)), 6, true);
        EXPECT_NEAR(ig_.faceArea(), 1.0 + 2.0 / 3.0 * 2.0 * h, 1e-13) << h;
    }
    // The hypotenuse (length sqrt 5) bulged outwards along its normal.
    const double h = 0.2;
    const Vec3d n{1.0 / std::sqrt(5.0), 2.0 / std::sqrt(5.0), 0.0};
    setFace(Face(a, b, c, Mid(a, b), Mid(a, c), Plus(Mid(b, c), Vec3d{h * n.x, h * n.y, 0.0})), 6, true);
    EXPECT_NEAR(ig_.faceArea(), 1.0 + 2.0 / 3.0 * std::sqrt(5.0) * h, 1e-13);
}

TEST_F(FaceIntegrals, EdgeLengthAndMoment)
{
    const Vec3d a{1, 2, 3}, b{4, 6, 3};
    setEdge(a, b, Mid(a, b));
    EXPECT_NEAR(ig_.edgeLength(), 5.0, 1e-14);
    // The points are summed in single precision, as the loads take them.
    Vec3d m;
    ig_.edgeMoment(&m);
    EXPECT_NEAR(m.x, 5.0 * 2.5, 12.5 * 1e-7);
    EXPECT_NEAR(m.y, 5.0 * 4.0, 20.0 * 1e-7);
    EXPECT_NEAR(m.z, 5.0 * 3.0, 15.0 * 1e-7);

    // The parabola through (-1, 0), (0, h), (1, 0): arc length 2 int_0^1 sqrt(1 + (2 h x)^2) dx.
    // Four Gauss points integrate it to about 2e-7 for this sagitta.
    const double h = 0.2, k = 2.0 * h;
    const double arc = std::sqrt(1.0 + k * k) + std::asinh(k) / k;
    setEdge({-1, 0, 0}, {1, 0, 0}, {0, h, 0});
    EXPECT_NEAR(ig_.edgeLength(), arc, 1e-6);
    ig_.edgeMoment(&m);
    EXPECT_NEAR(m.x, 0.0, 1e-14);
    // int y ds over the arc, y = h (1 - x^2).
    double y_moment = 0.0;
    const int steps = 200000;
    for (int i = 0; i < steps; ++i) {
        const double x = -1.0 + (i + 0.5) * 2.0 / steps;
        y_moment += h * (1.0 - x * x) * std::sqrt(1.0 + 4.0 * h * h * x * x) * 2.0 / steps;
    }
    EXPECT_NEAR(m.y, y_moment, 1e-6);
}

TEST_F(FaceIntegrals, NodalMassMatrixOfAStraightTriangle)
{
    // Any plane and size: the quadratic triangle's mass matrix is A/180 times the table.
    setFace(Face({0, 0, 1}, {2, 1, 1}, {0.5, 3, 2}), 6, false);
    const double area = ig_.faceArea();
    const double table[6][6] = {{6, -1, -1, 0, 0, -4},  {-1, 6, -1, 0, -4, 0},  {-1, -1, 6, -4, 0, 0},
                                {0, 0, -4, 32, 16, 16}, {0, -4, 0, 16, 32, 16}, {-4, 0, 0, 16, 16, 32}};
    double m[21];
    ig_.faceMassMatrix(m, true);
    int k = 0;
    for (int i = 0; i < 6; ++i)
        for (int j = i; j < 6; ++j, ++k)
            EXPECT_NEAR(m[k], table[i][j] * area / 180.0, 1e-14) << i << " " << j;
}

TEST_F(FaceIntegrals, HierarchicMassMatrix)
{
    setFace(Face({0, 0, 0}, {3, 0, 0}, {0, 2, 0}), 6, false);
    const double a = 3.0;
    double m[21];
    ig_.faceMassMatrix(m, false);
    EXPECT_NEAR(m[0], a / 6.0, 1e-14);               // L0 L0
    EXPECT_NEAR(m[1], a / 12.0, 1e-14);              // L0 L1
    EXPECT_NEAR(m[3], -SQRT_6 * a / 30.0, 1e-14);    // L0, the mode of edge 0-1
    EXPECT_NEAR(m[5], -SQRT_6 * a / 60.0, 1e-14);    // L0, the mode of edge 1-2
    EXPECT_NEAR(m[15], a / 15.0, 1e-14);             // the mode of edge 0-1 squared
}

// A uniform traction t on a straight face of area 1: every face function's integral in
// closed form (int La^i Lb^j Lc^k = 2A i! j! k! / (i + j + k + 2)!).
TEST_F(FaceIntegrals, UniformTractionOnEveryFaceFunction)
{
    const double quartic_edge = std::sqrt(7.0 / 8.0) / 36.0;
    const double per[15] = {1.0 / 3,         1.0 / 3,      1.0 / 3,      -SQRT_6 / 12, -SQRT_6 / 12,
                            -SQRT_6 / 12,    0,            0,            0,            1.0 / 60,
                            quartic_edge,    quartic_edge, quartic_edge, -1.0 / 180,   0};
    const press_bc_t load = UniformForce({1.0, -2.0, 0.5});
    const int32_t entities[6] = {0, 1, 2, 3, 4, 5};
    // The 6-point rule of straight faces and the 12-point rule of curved ones agree here.
    for (bool curved_rule : {false, true}) {
        setFace(Face({1, 0, 0}, {1, 2, 0}, {1, 0, 1}), 6, curved_rule);
        ASSERT_NEAR(ig_.faceArea(), 1.0, 1e-14);
        Vec3d f[15] = {};
        ig_.faceLoad(f, 15, load, entities);
        for (int i = 0; i < 15; ++i) {
            EXPECT_NEAR(f[i].x, 1.0 * per[i], 1e-14) << i;
            EXPECT_NEAR(f[i].y, -2.0 * per[i], 1e-14) << i;
            EXPECT_NEAR(f[i].z, 0.5 * per[i], 1e-14) << i;
        }
    }
}

TEST_F(FaceIntegrals, PressureFollowsTheNormalOfACurvedFace)
{
    // On a face bulged within its plane the normal stays fixed: the total is -p n times
    // the area with its parabolic segment.
    press_bc_t pressure;
    pressure.kind = PK_PRESSURE;
    pressure.value[1] = 3.0;
    const int32_t entities[6] = {0, 1, 2, 3, 4, 5};
    const Vec3d a{0, 0, 0}, b{2, 0, 0}, c{0, 1, 0};
    setFace(Face(a, b, c, {1.0, -0.25, 0.0}, Mid(a, c), Mid(b, c)), 6, true);
    Vec3d f[3] = {};
    ig_.faceLoad(f, 3, pressure, entities);
    const double area = 1.0 + 2.0 / 3.0 * 2.0 * 0.25;
    EXPECT_NEAR(f[0].z + f[1].z + f[2].z, -3.0 * area, 1e-13);
    EXPECT_NEAR(f[0].x + f[1].x + f[2].x, 0.0, 1e-14);
}

TEST_F(FaceIntegrals, FaceLoad6IntegratesTheMomentIntoTheRotations)
{
    press_bc_t moment;
    moment.kind = PK_MOMENT;
    moment.value[0] = 3.0;
    moment.value[1] = 0.0;
    moment.value[2] = -6.0;
    const int32_t entities[6] = {0, 1, 2, 3, 4, 5};
    setFace(Face({0, 0, 0}, {2, 0, 0}, {0, 3, 0}), 6, false);
    Vec6d f[3] = {};
    ig_.faceLoad6(f, 3, moment, entities);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(f[i].rx, 3.0, 1e-14);
        EXPECT_NEAR(f[i].ry, 0.0, 1e-14);
        EXPECT_NEAR(f[i].rz, -6.0, 1e-14);
        EXPECT_EQ(f[i].tx, 0.0);
        EXPECT_EQ(f[i].tz, 0.0);
    }
}

TEST_F(FaceIntegrals, UniformLineLoadOnAStraightEdge)
{
    const Vec3d a{0, 0, 0}, b{0, 0, 4};
    setEdge(a, b, Mid(a, b));
    const press_bc_t load = UniformForce({2.0, 0.0, -1.0});
    Vec3d f[4] = {};
    ig_.edgeLoad(f, 4, load, 0.0);
    const double ends = 4.0 / 2.0, quadratic = -SQRT_6 * 4.0 / 6.0;
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(f[i].x, 2.0 * ends, 1e-14);
        EXPECT_NEAR(f[i].z, -1.0 * ends, 1e-14);
    }
    EXPECT_NEAR(f[2].x, 2.0 * quadratic, 1e-14);
    EXPECT_NEAR(f[2].z, -1.0 * quadratic, 1e-14);
    EXPECT_NEAR(f[3].x, 0.0, 1e-14);
}

TEST_F(FaceIntegrals, LineLoadOnACurvedEdgeTotalsItsArcLength)
{
    setEdge({-1, 0, 0}, {1, 0, 0}, {0, 0.2, 0});
    const double length = ig_.edgeLength();
    Vec3d f[4] = {};
    ig_.edgeLoad(f, 4, UniformForce({0.0, 5.0, 0.0}), 0.0);
    EXPECT_NEAR(f[0].y + f[1].y, 5.0 * length, 1e-13);
    EXPECT_NEAR(f[0].y, f[1].y, 1e-13);
}

TEST_F(FaceIntegrals, PinLoadExtentIntegratesTheFactor)
{
    // In a system with fixed axes the radial direction is axis 1 everywhere: with d at
    // 135 degrees from it the factor is cos^2 = 0.5 on the whole face.
    press_bc_t pin;
    pin.kind = PK_PIN;
    pin.value[0] = -1.0;
    pin.value[1] = 1.0;
    setFace(Face({0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {1.0, -0.1, 0.0}, {-0.1, 1.0, 0.0}, {1, 1, 0}), 6, true);
    double integral, area;
    ig_.pinLoadExtent(&integral, &area, pin);
    EXPECT_NEAR(area, ig_.faceArea(), 1e-15);
    EXPECT_NEAR(integral, 0.5 * area, 1e-14);
}

} // namespace
