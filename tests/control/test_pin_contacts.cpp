#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"
#include "tests/support/test_math.h"

namespace {

constexpr double LOAD = 1.0e6;
constexpr int32_t CLAMP = 1, TOP = 2;

// A box [0,2] x [0,1] x [0,1] of 4 x 1 x 1 hexahedra clamped at x = 0, its top face loaded
// along z, and a pin under the bottom face near the free end.
ModelFile PinnedCantilever(double load_z, uint8_t flag)
{
    ModelFile m = BoxMesh(4, 1, 1, {2.0, 1.0, 1.0}).build();
    m.addFaceGroup(CLAMP, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(TOP, m.facesWhere([](const Vec3d& p) { return p.z == 1.0; }));
    m.loads = {FixedConstraint(CLAMP, CLAMP, 0x7), ForceLoad(TOP, TOP, {0.0, 0.0, load_z}, true)};
    m.tagged.push_back(PinContactsRecord({ModelPin{{1.9f, 0.5f, 0.0f}, flag}}));
    return m;
}

struct PinCase {
    const char* name;
    double load_z; // pressed onto the pin (< 0) or lifted off it
    int32_t p;
};

class PinInIncrements : public ::testing::TestWithParam<PinCase> {};

// The pin point on the bottom face, on the side below it: pressed, the pin holds the free end
// up and takes part of the load from the clamp; lifted, it opens in one pass and the clamp
// takes everything. In two load increments the run ends where the linear one does, the pin
// switching as there.
TEST_P(PinInIncrements, EndsWhereTheLinearRunDoes)
{
    const PinCase& c = GetParam();
    const ModelFile m = PinnedCantilever(c.load_z, 1);
    const LinearAndIncrementsRuns runs = SolveLinearlyAndInIncrements(m, {"/p:" + std::to_string(c.p), "/epsCG:1e-10", "/omp:2"});
    const SolvedRun& linear = runs.linear;
    const SolvedRun& increments = runs.increments;
    ASSERT_TRUE(linear.results.ok) << linear.child.output;
    ASSERT_TRUE(increments.results.ok) << increments.child.output;
    const std::string& out = increments.child.output;

    const DisplacementDifference d = CompareDisplacements(EntityDisplacements(linear.results, m.nodes.size()),
                                                          EntityDisplacements(increments.results, m.nodes.size()));
    EXPECT_GT(d.largest_z, 0.0);
    EXPECT_LT(d.difference, 1e-4 * d.largest_z) << out;

    const ReactionRecord* clamp = ConstraintReaction(increments.results, CLAMP);
    const ReactionRecord* linear_clamp = ConstraintReaction(linear.results, CLAMP);
    ASSERT_TRUE(clamp && linear_clamp);
    EXPECT_NEAR(clamp->force[2], linear_clamp->force[2], 1e-4 * LOAD) << out;
    const size_t opened = c.load_z < 0.0 ? 0u : 1u;
    for (const std::string& run : {linear.child.output, out}) {
        EXPECT_EQ(CountOccurrences(run, "Switch off pin contact "), opened) << run;
        EXPECT_EQ(run.find("Switch  on"), std::string::npos) << run;
    }
    if (c.load_z < 0.0) {
        EXPECT_GT(clamp->force[2], 0.1 * LOAD);
        EXPECT_LT(clamp->force[2], 0.9 * LOAD);
    } else {
        EXPECT_NEAR(clamp->force[2], -LOAD, 1e-4 * LOAD);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, PinInIncrements,
                         ::testing::Values(PinCase{"PressedAtP1", -LOAD, 1}, PinCase{"LiftedAtP1", LOAD, 1},
                                           PinCase{"PressedAtP2", -LOAD, 2}),
                         [](const ::testing::TestParamInfo<PinCase>& i) { return i.param.name; });

} // namespace
