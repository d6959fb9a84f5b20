#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/mechanism_models.h"
#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/pressed_blocks.h"
#include "tests/support/results_reader.h"
#include "tests/support/test_math.h"

namespace {

constexpr double PRESSURE = PRESSED_BLOCKS_PRESSURE;
constexpr int32_t BASE_ROLLERS = PRESSED_BLOCKS_BASE_ROLLERS;

struct PressedCase {
    int32_t p;
    int32_t steps;
};

class PressedNonMatchingBlocksInIncrements : public ::testing::TestWithParam<PressedCase> {};

// In load increments the contacts of the non-matching faces keep their states from one
// iteration to the next: every increment ends in a few tens of iterations without a switch,
// and under this small load the run ends where the linear one does.
TEST_P(PressedNonMatchingBlocksInIncrements, EndWhereTheLinearRunDoes)
{
    const PressedCase& c = GetParam();
    const ModelFile m = PressedNonMatchingBlocks();
    const std::vector<std::string> options{"/p:" + std::to_string(c.p), "/epsCG:1e-10", "/omp:2"};
    const SolvedRun linear = Solve(m, options);
    std::vector<std::string> stepped = options;
    stepped.insert(stepped.end(), {"/nloadsteps:" + std::to_string(c.steps), "/epsNL:1e-6"});
    const SolvedRun increments = Solve(m, stepped);
    ASSERT_TRUE(linear.results.ok) << linear.child.output;
    ASSERT_TRUE(increments.results.ok) << increments.child.output;
    const std::string& out = increments.child.output;
    EXPECT_NE(out.find("Load increment " + std::to_string(c.steps) + "\n"), std::string::npos) << out;
    EXPECT_LE(CountOccurrences(out, "Nonlinear iteration "), 30u * static_cast<size_t>(c.steps)) << out;
    EXPECT_EQ(out.find("Switch "), std::string::npos) << out;

    const DisplacementDifference d = CompareDisplacements(EntityDisplacements(linear.results, m.nodes.size()),
                                                          EntityDisplacements(increments.results, m.nodes.size()));
    EXPECT_GT(d.largest_z, 0.0);
    EXPECT_LT(d.difference, 1e-4 * d.largest_z) << out;
    // The supports together carry the pressure (the rollers of the sides take the share of
    // the nodes they have in common with the base's), as in the linear run.
    double total = 0.0;
    for (const ReactionRecord& r : increments.results.constraints)
        total += r.force[2];
    EXPECT_NEAR(total, PRESSURE, 1e-4 * PRESSURE) << out;
    const ReactionRecord* base = ConstraintReaction(increments.results, BASE_ROLLERS);
    const ReactionRecord* linear_base = ConstraintReaction(linear.results, BASE_ROLLERS);
    ASSERT_TRUE(base && linear_base);
    EXPECT_NEAR(base->force[2], linear_base->force[2], 1e-4 * PRESSURE) << out;
}

INSTANTIATE_TEST_SUITE_P(Runs, PressedNonMatchingBlocksInIncrements,
                         ::testing::Values(PressedCase{1, 1}, PressedCase{1, 2}, PressedCase{1, 5}, PressedCase{2, 1},
                                           PressedCase{2, 2}, PressedCase{2, 5}),
                         [](const ::testing::TestParamInfo<PressedCase>& i) {
                             return "P" + std::to_string(i.param.p) + "In" + std::to_string(i.param.steps);
                         });

struct PairKindCase {
    const char* name;
    uint8_t type;
    int32_t p;
    // The first level of a linear run whose springs cannot switch writes no contact forces
    // (its direct solve has no residual to take them from): only the totals are checked.
    bool linear_forces = true;
};

class PressedBlocksContactForces : public ::testing::TestWithParam<PairKindCase> {};

// An increment run writes the contact forces of the state it reached, not those of its last
// correction: the pair carries the whole pressure, and the pressures at every entity and the
// totals on the contacts are the linear run's, for every kind of pair, the spring pair's
// from the springs' own stretch.
TEST_P(PressedBlocksContactForces, AreTheLinearRunsAfterIncrements)
{
    const PairKindCase& c = GetParam();
    const ModelFile m = PressedNonMatchingBlocksThrough(c.type);
    const LinearAndIncrementsRuns runs =
        SolveLinearlyAndInIncrements(m, {"/p:" + std::to_string(c.p), "/epsCG:1e-10", "/omp:2"});
    const ResultsFile &linear = runs.linear.results, &stepped = runs.increments.results;
    ASSERT_TRUE(linear.ok && stepped.ok) << runs.increments.child.output;
    const Vec3d stepped_total = LastContactTotal(runs.increments.child.output);
    EXPECT_NEAR(stepped_total.z, -PRESSURE, 1e-4 * PRESSURE) << runs.increments.child.output;
    if (!c.linear_forces)
        return;

    ASSERT_EQ(linear.entities3.size(), stepped.entities3.size());
    double largest = 0.0, difference = 0.0;
    for (size_t i = 0; i < linear.entities3.size(); ++i)
        for (int k = 0; k < 3; ++k) {
            const double a = linear.entities3[i].contact_pressure[k], b = stepped.entities3[i].contact_pressure[k];
            largest = std::max(largest, std::fabs(a));
            difference = std::max(difference, std::fabs(a - b));
        }
    EXPECT_GT(largest, 0.5 * PRESSURE);
    EXPECT_LT(difference, 1e-5 * largest) << runs.increments.child.output;
    const Vec3d total = LastContactTotal(runs.linear.child.output);
    EXPECT_NEAR(stepped_total.x, total.x, 1e-5 * PRESSURE) << runs.increments.child.output;
    EXPECT_NEAR(stepped_total.y, total.y, 1e-5 * PRESSURE) << runs.increments.child.output;
    EXPECT_NEAR(stepped_total.z, total.z, 1e-5 * PRESSURE) << runs.increments.child.output;
}

INSTANTIATE_TEST_SUITE_P(Pairs, PressedBlocksContactForces,
                         ::testing::Values(PairKindCase{"SeparatingAtP1", 1, 1}, PairKindCase{"SeparatingAtP2", 1, 2},
                                           PairKindCase{"SlidingAtP2", 2, 2}, PairKindCase{"BondedWithOffsetAtP2", 3, 2},
                                           PairKindCase{"NormalWithGapAtP2", 4, 2},
                                           PairKindCase{"BondedWithGapAtP2", 5, 2},
                                           PairKindCase{"SpringsAtP1", 6, 1, false}, PairKindCase{"SpringsAtP2", 6, 2}),
                         [](const ::testing::TestParamInfo<PairKindCase>& i) { return std::string(i.param.name); });

// The fin turns about its hinge: the soft spring the first solve needs holds the turn alone,
// and the increments would walk along it. The run ends as a mechanism at the first
// increment's factorisation and writes no results.
TEST(IncrementBound, AHingedFinEndsTheRunAsAMechanism)
{
    ScratchDir dir;
    CantileverWithHingedFin().write(dir.file("m.msh"));
    const ChildResult r = RunKorvath({"/in:m.msh", "/p:2", "/nloadsteps:3"}, dir.path());
    EXPECT_EQ(r.status, FatalStatus(17)) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, 17, "The model is a mechanism: a part of it turns, held by the soft spring alone"))
        << r.output;
    EXPECT_EQ(r.output.find("Load increment 2\n"), std::string::npos) << r.output;
    ExpectNothingLeftByFatal(dir, "m.out");
}

} // namespace
