#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "control/model/cfd_data.h"
#include "control/model/loads.h"
#include "tests/support/fatal_exit.h"

namespace {

constexpr double EPS = 1e-12;

struct Out {
    double v[6];
};

// Tangents whose cross product is the unit z axis, and a zero edge direction.
const Vec3d FACE_XY[3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 0.0}};

Out Evaluate(const VariableLoad& load, Vec3f point, const Vec3d* tangents = FACE_XY,
             const load_site_t& site = load_site_t{})
{
    Out o;
    load.evaluate(o.v, point, tangents, site);
    return o;
}

void ExpectSix(const Out& o, std::initializer_list<double> expected, double eps = EPS)
{
    int k = 0;
    for (double e : expected) {
        EXPECT_NEAR(o.v[k], e, eps) << "component " << k;
        ++k;
    }
}

class LoadEvaluation : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = coord_systems;
        coord_systems.assign(1, coord_sys_t{});
        coord_systems[0].type = CS_CARTESIAN;
    }
    void TearDown() override { coord_systems = saved_; }

    // Appends a system with identity axes at the origin; returns its index.
    int32_t addSystem(int32_t type, Vec3d origin = {0.0, 0.0, 0.0})
    {
        coord_sys_t c;
        c.type = type;
        c.origin = origin;
        coord_systems.push_back(c);
        return static_cast<int32_t>(coord_systems.size()) - 1;
    }

    static press_bc_t Load(uint8_t kind, Vec3d value)
    {
        press_bc_t b;
        b.kind = kind;
        b.value[0] = value.x;
        b.value[1] = value.y;
        b.value[2] = value.z;
        b.length_unit = b.angle_unit = 1.0;
        return b;
    }

private:
    std::vector<coord_sys_t> saved_;
};

TEST_F(LoadEvaluation, UniformLoadsByKind)
{
    // A pressure pushes against the surface normal t1 x t2.
    ExpectSix(Evaluate(Load(PK_PRESSURE, {0.0, 2.0, 0.0}), {0.0f, 0.0f, 0.0f}), {0, 0, -2, 0, 0, 0});
    const Vec3d slanted[3] = {{0.0, 0.0, 3.0}, {0.0, 2.0, 0.0}, {0.0, 0.0, 0.0}};
    ExpectSix(Evaluate(Load(PK_PRESSURE, {0.0, 2.0, 0.0}), {0.0f, 0.0f, 0.0f}, slanted), {2, 0, 0, 0, 0, 0});
    ExpectSix(Evaluate(Load(PK_FORCE, {1.0, -2.0, 3.0}), {5.0f, 6.0f, 7.0f}), {1, -2, 3, 0, 0, 0});
    ExpectSix(Evaluate(Load(PK_MOMENT, {4.0, 5.0, 6.0}), {0.0f, 0.0f, 0.0f}), {0, 0, 0, 4, 5, 6});
    // A moment about the edge direction, whatever the tangent's length.
    const Vec3d edge[3] = {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, -4.0}};
    ExpectSix(Evaluate(Load(PK_MOMENT_ABOUT, {0.0, 3.0, 0.0}), {0.0f, 0.0f, 0.0f}, edge), {0, 0, 0, 0, 0, -3});
    ExpectSix(Evaluate(Load(PK_NONE, {1.0, 1.0, 1.0}), {0.0f, 0.0f, 0.0f}), {0, 0, 0, 0, 0, 0});
    // At a node (zero tangents) a pressure has no direction.
    const Vec3d none[3] = {};
    ExpectSix(Evaluate(Load(PK_PRESSURE, {0.0, 2.0, 0.0}), {0.0f, 0.0f, 0.0f}, none), {0, 0, 0, 0, 0, 0});
}

TEST_F(LoadEvaluation, ExtentSpreadsUniformAndTotalLoads)
{
    press_bc_t total = Load(PK_TOTAL, {8.0, 4.0, -12.0});
    total.gradient[0][0] = 2.0;
    total.gradient[0][1] = 0.0;
    total.gradient[0][2] = 6.0;
    ExpectSix(Evaluate(total, {1.0f, 2.0f, 3.0f}), {8, 4, -12, 2, 0, 6});
    total.use_extent = 1;
    total.extent = 4.0;
    ExpectSix(Evaluate(total, {1.0f, 2.0f, 3.0f}), {2, 1, -3, 0.5, 0, 1.5});

    press_bc_t moment = Load(PK_MOMENT, {4.0, 8.0, 2.0});
    moment.use_extent = 1;
    moment.extent = 2.0;
    ExpectSix(Evaluate(moment, {0.0f, 0.0f, 0.0f}), {0, 0, 0, 2, 4, 1});
    // Without use_extent the measured extent does not matter.
    moment.use_extent = 0;
    ExpectSix(Evaluate(moment, {0.0f, 0.0f, 0.0f}), {0, 0, 0, 4, 8, 2});
}

TEST_F(LoadEvaluation, ForcesInALocalSystemTurnToGlobalAxes)
{
    // Cylindrical system about z: at (0, 2, 5) the radial axis is +y and the
    // circumferential one -x.
    press_bc_t force = Load(PK_FORCE, {1.0, 2.0, 3.0});
    force.cs = addSystem(CS_CYLINDRICAL);
    ExpectSix(Evaluate(force, {0.0f, 2.0f, 5.0f}), {-2, 1, 3, 0, 0, 0});

    press_bc_t total = Load(PK_TOTAL, {1.0, 0.0, 0.0});
    total.cs = force.cs;
    total.gradient[0][0] = 7.0;
    total.gradient[0][1] = total.gradient[0][2] = 0.0;
    // The moment of a total load stays in global axes.
    ExpectSix(Evaluate(total, {0.0f, 2.0f, 5.0f}), {0, 1, 0, 7, 0, 0});
}

TEST_F(LoadEvaluation, LinearlyVaryingLoads)
{
    // value y + gradient row 1 . (x / length unit), times the factor; no extent division.
    press_bc_t pressure = Load(PK_PRESSURE, {0.0, 2.0, 0.0});
    pressure.gradient[0][0] = 0.0;
    pressure.gradient[1][0] = 1.0;
    pressure.gradient[1][1] = 0.0;
    pressure.gradient[2][2] = 0.0;
    pressure.length_unit = 0.5;
    pressure.factor = 3.0;
    pressure.use_extent = 1;
    pressure.extent = 10.0;
    ExpectSix(Evaluate(pressure, {1.0f, 7.0f, 9.0f}), {0, 0, -12, 0, 0, 0});

    // In a cylindrical system the angle is divided by the angle unit.
    press_bc_t moment = Load(PK_MOMENT, {1.0, 0.0, 0.0});
    moment.cs = addSystem(CS_CYLINDRICAL, {0.0, 0.0, 1.0});
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            moment.gradient[i][j] = i == j ? 1.0 : 0.0;
    moment.length_unit = 2.0;
    moment.angle_unit = 0.5;
    const double angle = std::atan2(2.0f, 0.0f);
    ExpectSix(Evaluate(moment, {0.0f, 2.0f, 5.0f}), {0, 0, 0, 2.0 / 2.0 + 1.0, angle / 0.5, 4.0 / 2.0}, 1e-6);
    // A force varying in that system is turned to global axes at the point.
    press_bc_t force = moment;
    force.kind = PK_FORCE;
    ExpectSix(Evaluate(force, {0.0f, 2.0f, 5.0f}), {-angle / 0.5, 2.0, 2.0, 0, 0, 0}, 1e-6);
}

// Tangents of a hole about the z axis at angle a whose normal t1 x t2 points to the axis
// (out of the material around the hole); flipped, away from it.
struct HoleTangents {
    Vec3d t[3];
    HoleTangents(double a, bool flipped)
        : t{{0.0, 0.0, 1.0}, {-std::sin(a), std::cos(a), 0.0}, {0.0, 0.0, 0.0}}
    {
        if (flipped)
            std::swap(t[0], t[1]);
    }
};

Vec3f OnUnitCircle(double a) { return Vec3f{static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0.0f}; }

TEST_F(LoadEvaluation, PinFactorLoadsTheSideThePinPushes)
{
    press_bc_t pin = Load(PK_PIN, {-3.0, 4.0, 10.0});
    pin.cs = addSystem(CS_CYLINDRICAL);
    // The pin pushes along d = (-0.6, 0.8, 0): the factor is cos^2 of the angle from d on
    // that half of the hole and 0 on the other.
    const double along = std::atan2(0.8, -0.6);
    const double pi = std::acos(-1.0);
    struct Case {
        double offset;
        double factor;
    };
    for (const Case c : {Case{0.0, 1.0}, Case{pi / 3, 0.25}, Case{-pi / 3, 0.25}, Case{pi / 2, 0.0},
                         Case{2 * pi / 3, 0.0}, Case{pi, 0.0}}) {
        const double a = along + c.offset;
        EXPECT_NEAR(pin.pinLoadFactor(OnUnitCircle(a), HoleTangents(a, false).t, nullptr), c.factor, 1e-6)
            << c.offset;
    }
    // With the normal turned around the other half bears.
    EXPECT_NEAR(pin.pinLoadFactor(OnUnitCircle(along + pi), HoleTangents(along + pi, true).t, nullptr), 1.0, 1e-6);
    EXPECT_NEAR(pin.pinLoadFactor(OnUnitCircle(along), HoleTangents(along, true).t, nullptr), 0.0, 1e-6);

    // The force per area: factor / pin_extent times the unnormalised direction, plus the
    // axial value spread over the area.
    pin.pin_extent = 2.0;
    pin.extent = 5.0;
    ExpectSix(Evaluate(pin, OnUnitCircle(along), HoleTangents(along, false).t), {-1.5, 2.0, 2.0, 0, 0, 0}, 1e-6);
    pin.pin_extent = 0.0;
    pin.extent = 0.0;
    ExpectSix(Evaluate(pin, OnUnitCircle(along), HoleTangents(along, false).t), {0, 0, 0, 0, 0, 0});
}

TEST_F(LoadEvaluation, TemperatureLoads)
{
    thermal_bc_t t;
    t.id = 2; // what imported CFD temperatures carry: bit 0 clear
    t.gradient[0] = 1.0;
    t.gradient[1] = 2.0;
    t.gradient[2] = 3.0;
    t.length_unit = 2.0;
    t.factor = 4.0;
    ExpectSix(Evaluate(t, {1.0f, 1.0f, 1.0f}), {0, 0, 0, 0, 0, 0});
    t.id = 3;
    ExpectSix(Evaluate(t, {1.0f, 1.0f, 1.0f}), {12, 0, 0, 0, 0, 0});
    // Without a gradient the table is evaluated over the step argument.
    t.gradient[0] = std::nan("");
    t.temperature.mode = ATTR_OVER_STEP;
    t.temperature.table = {{0.0, 10.0}, {1.0, 30.0}};
    load_site_t site;
    site.step = 0.25;
    ExpectSix(Evaluate(t, {1.0f, 1.0f, 1.0f}, FACE_XY, site), {15, 0, 0, 0, 0, 0});
}

// Fitted values on the vertex nodes 0-2 and the edges 3-5 of one face.
cfd_data_t FittedFace()
{
    cfd_data_t d;
    d.dof_map = {0, 1, 2, 3, 4, 5};
    d.dof_values = {{0, 1.0}, {1, 2.0}, {2, 3.0}, {3, 10.0}, {4, 20.0}, {5, 30.0}};
    return d;
}

TEST_F(LoadEvaluation, CfdPressureInterpolatedOverTheFace)
{
    const cfd_data_t data = FittedFace();
    press_bc_t pressure;
    pressure.cfd = &data;
    const int32_t entities[6] = {0, 1, 2, 3, 4, 5};
    const double l[3] = {0.5, 0.25, 0.25};
    load_site_t site;
    site.n_functions = 6;
    site.entities = entities;
    site.coordinates = l;
    const double f = 0.5 * 1 + 0.25 * 2 + 0.25 * 3 + 4 * (0.125 * 10 + 0.125 * 20 + 0.0625 * 30);
    ExpectSix(Evaluate(pressure, {0.0f, 0.0f, 0.0f}, FACE_XY, site), {0, 0, -f, 0, 0, 0});
    // A face of order 1 interpolates its vertex values only.
    site.n_functions = 3;
    ExpectSix(Evaluate(pressure, {0.0f, 0.0f, 0.0f}, FACE_XY, site), {0, 0, -1.75, 0, 0, 0});
}

void CfdWithoutFace()
{
    StdoutToStderr();
    const cfd_data_t data = FittedFace();
    press_bc_t pressure;
    pressure.cfd = &data;
    Evaluate(pressure, {0.0f, 0.0f, 0.0f});
}

void CfdOnAnUnfittedEntity()
{
    StdoutToStderr();
    cfd_data_t data = FittedFace();
    data.dof_map[4] = -1;
    press_bc_t pressure;
    pressure.cfd = &data;
    const int32_t entities[6] = {0, 1, 2, 3, 4, 5};
    const double l[3] = {1.0, 0.0, 0.0};
    load_site_t site;
    site.n_functions = 10;
    site.entities = entities;
    site.coordinates = l;
    Evaluate(pressure, {0.0f, 0.0f, 0.0f}, FACE_XY, site);
}

TEST_F(LoadEvaluation, CfdLookupFailuresAreFatal)
{
    EXPECT_EXIT(CfdWithoutFace(), ::testing::ExitedWithCode(FatalStatus(1)), "Error processing the CFD data");
    EXPECT_EXIT(CfdOnAnUnfittedEntity(), ::testing::ExitedWithCode(FatalStatus(1)),
                "Error processing the CFD data, missing node");
}

} // namespace
