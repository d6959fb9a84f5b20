#include <gtest/gtest.h>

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

} // namespace
