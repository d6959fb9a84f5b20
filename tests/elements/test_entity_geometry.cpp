#include <gtest/gtest.h>

#include <cmath>

#include "elements/entity_geometry.h"
#include "elements/integrator/shape_functions.h"

namespace {

struct EdgeCase {
    const char* name;
    Vec3d a, b, m;
    bool curved;
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class EdgeCurvature : public ::testing::TestWithParam<EdgeCase> {};

// The mid-point goes back through the hierarchic form, and the 0.001 rule decides.
TEST_P(EdgeCurvature, CoefficientAndTest)
{
    const EdgeCase& c = GetParam();
    bool curved = false;
    const Vec3d k = EdgeCoefficient(c.a, c.b, c.m, &curved);
    EXPECT_EQ(curved, c.curved);
    EXPECT_NEAR(0.5 * (c.a.x + c.b.x) + edge_mode_mid * k.x, c.m.x, 1e-15);
    EXPECT_NEAR(0.5 * (c.a.y + c.b.y) + edge_mode_mid * k.y, c.m.y, 1e-15);
    EXPECT_NEAR(0.5 * (c.a.z + c.b.z) + edge_mode_mid * k.z, c.m.z, 1e-15);

    // Once curved, an element stays curved whatever its next edge is.
    curved = true;
    EdgeCoefficient(c.a, c.b, c.m, &curved);
    EXPECT_TRUE(curved);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, EdgeCurvature,
    ::testing::Values(EdgeCase{"on_the_chord", {0, 0, 0}, {2, 0, 0}, {1, 0, 0}, false},
                      EdgeCase{"off_by_half_the_limit", {0, 0, 0}, {2, 0, 0}, {1, 0.001, 0}, false},
                      EdgeCase{"off_by_one_and_a_half_limits", {0, 0, 0}, {2, 0, 0}, {1, 0, 0.003}, true},
                      EdgeCase{"along_the_chord", {0, 0, 0}, {0, 0, 4}, {0, 0, 2.006}, true},
                      EdgeCase{"zero_chord_on_its_point", {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, false},
                      EdgeCase{"zero_chord_off_its_point", {1, 1, 1}, {1, 1, 1}, {1, 1, 1.5}, true}),
    [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

// An edge without a mid-side node stands for the float middle of its float ends, which can lie
// beside their exact middle by up to 1.5 units in the last place. That is no bend, however
// far the edge is from the origin; an offset of a few more units is one.
TEST(EdgeCurvature, FloatMiddleOfFloatEndsIsStraight)
{
    for (double distance : {0.3, 20.0, 1000.0, 1e5}) {
        SCOPED_TRACE(distance);
        const Vec3f a{static_cast<float>(distance), static_cast<float>(0.7 * distance), static_cast<float>(-0.4 * distance)};
        const Vec3f b{static_cast<float>(distance + 0.1), static_cast<float>(0.7 * distance + 0.2),
                      static_cast<float>(-0.4 * distance + 0.05)};
        // As the model reader forms the middle: from the file's doubles, summed, then halved in float.
        const Vec3f m{static_cast<float>(distance + distance + 0.1) * 0.5f,
                      static_cast<float>(0.7 * distance + 0.7 * distance + 0.2) * 0.5f,
                      static_cast<float>(-0.4 * distance - 0.4 * distance + 0.05) * 0.5f};
        const Vec3d k = EdgeCoefficient(Widen(a), Widen(b), Widen(m));
        EXPECT_EQ(k.x, 0.0);
        EXPECT_EQ(k.y, 0.0);
        EXPECT_EQ(k.z, 0.0);

        // Four units in the last place off the middle are a bend, whose coefficient gives the point back.
        const double ulp = std::nextafter(std::fabs(a.x), HUGE_VALF) - std::fabs(a.x);
        const Vec3d bent{0.5 * (Widen(a).x + Widen(b).x) + 4.0 * ulp, 0.5 * (Widen(a).y + Widen(b).y),
                         0.5 * (Widen(a).z + Widen(b).z)};
        const Vec3d kb = EdgeCoefficient(Widen(a), Widen(b), bent);
        EXPECT_NEAR(edge_mode_mid * kb.x, 4.0 * ulp, 1e-12 * ulp);
    }
}

} // namespace
