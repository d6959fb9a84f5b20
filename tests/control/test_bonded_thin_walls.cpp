#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"
#include "tests/support/thin_wall.h"

namespace {

// The mean deflection of the sheared edge's vertex nodes.
double WallTip(const ModelFile& m, const ResultsFile& f)
{
    const std::vector<Vec3d> u = EntityDisplacements(f, m.nodes.size());
    double sum = 0.0;
    int32_t count = 0;
    for (size_t i = 0; i < u.size(); ++i)
        if (m.nodes[i].xyz.x == 1.0) {
            sum += u[i].z;
            ++count;
        }
    return sum / count;
}

struct ThinWallCase {
    double h;
    std::vector<std::string> options; // of both runs
    double agreement;                 // relative, of the two tips
};

class BondedThinWall : public ::testing::TestWithParam<ThinWallCase> {};

// The constrained iteration of the bonded wall converges wherever the one-piece wall's
// condensed iteration does, to the same tip: at the default tolerance and at the tightest
// each thickness reaches (at h = 0.001 the one-piece wall too runs into the bound of
// 15,000 steps below /epsCG:1e-7). Its two-level step over Ct A C once took the vertex rows
// and the hierarchic dofs beside each other, and at h = 0.001 it ran into that bound where the
// one-piece wall took about 9,500; later its stagnation rule stopped it at tight tolerances
// while it still converged (h = 0.01 at /epsCG:1e-9 at a residual of 3.8e-5 against 4e-6).
// The tips agree to what the stop leaves of the solution: the thinnest wall's by 3e-7 at
// /epsCG:1e-7 in the release build and by 7.3e-5 in the sanitizer build, whose rounding moves
// both walls' tips by some 5e-5 at that tolerance; the thicker walls' by 1e-8 to 1.3e-6. At
// h = 0.01 each tip stops 6e-7 short of the tight one at /epsCG:1e-7 and 1.5e-8 from it at
// 1e-9, so the two agree to 1.5e-6 and 1e-7 whichever steps the iterations take.
TEST_P(BondedThinWall, BendsAsTheOnePieceWall)
{
    const ThinWallCase& c = GetParam();
    const ModelFile whole = ShearedThinWall(c.h, false), cut = ShearedThinWall(c.h, true);
    const SolvedRun one = Solve(whole, c.options);
    const SolvedRun two = Solve(cut, c.options);
    ASSERT_TRUE(one.results.ok) << one.child.output.substr(0, 3000);
    ASSERT_TRUE(two.results.ok) << two.child.output.substr(0, 3000);
    EXPECT_EQ(two.child.output.find("stagnated"), std::string::npos);
    EXPECT_NE(two.child.output.find("Number of constrained variables = "), std::string::npos);
    const double expected = WallTip(whole, one.results);
    EXPECT_LT(expected, 0.0);
    EXPECT_NEAR(WallTip(cut, two.results), expected, c.agreement * std::fabs(expected));
}

INSTANTIATE_TEST_SUITE_P(Thicknesses, BondedThinWall,
                         ::testing::Values(ThinWallCase{0.01, {"/p:2", "/epsCG:1e-7"}, 1.5e-6},
                                           ThinWallCase{0.01, {"/p:2", "/epsCG:1e-9"}, 1e-7},
                                           ThinWallCase{0.003, {"/p:2"}, 1e-5},
                                           ThinWallCase{0.003, {"/p:2", "/epsCG:1e-8"}, 1e-5},
                                           ThinWallCase{0.001, {"/p:2"}, 2e-4},
                                           ThinWallCase{0.001, {"/p:2", "/epsCG:1e-7"}, 2e-4}),
                         [](const ::testing::TestParamInfo<ThinWallCase>& i) {
                             const std::string& last = i.param.options.back();
                             const size_t exponent = last.find("e-");
                             return "h" + std::to_string(static_cast<int>(std::lround(i.param.h * 1e4))) +
                                    (exponent == std::string::npos ? "" : "_epsCG1em" + last.substr(exponent + 2));
                         });

} // namespace
