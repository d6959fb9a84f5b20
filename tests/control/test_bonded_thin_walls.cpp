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
// condensed iteration does, to the same tip. Its two-level step over Ct A C once took the
// vertex rows and the hierarchic dofs beside each other, and at h = 0.001 it ran into its
// bound of 15,000 steps (fatal 16) where the one-piece wall took about 9,500. The thinner
// walls' constrained iteration stagnates below the default tolerance (at h = 0.003 a
// residual of 3e-4 against the 6e-5 of /epsCG:1e-7), so there both tips are only as close
// as the default stop leaves them: at h = 0.001 about 1e-5 from the converged tip, and two
// builds whose rounding differs (the sanitizers') 7.7e-5 apart.
TEST_P(BondedThinWall, BendsAsTheOnePieceWall)
{
    const ThinWallCase& c = GetParam();
    const ModelFile whole = ShearedThinWall(c.h, false), cut = ShearedThinWall(c.h, true);
    const SolvedRun one = Solve(whole, c.options);
    const SolvedRun two = Solve(cut, c.options);
    ASSERT_TRUE(one.results.ok && two.results.ok) << two.child.output.substr(0, 3000);
    EXPECT_NE(two.child.output.find("Number of constrained variables = "), std::string::npos);
    const double expected = WallTip(whole, one.results);
    EXPECT_LT(expected, 0.0);
    EXPECT_NEAR(WallTip(cut, two.results), expected, c.agreement * std::fabs(expected));
}

INSTANTIATE_TEST_SUITE_P(Thicknesses, BondedThinWall,
                         ::testing::Values(ThinWallCase{0.01, {"/p:2", "/epsCG:1e-7"}, 1e-6},
                                           ThinWallCase{0.003, {"/p:2"}, 1e-5},
                                           ThinWallCase{0.001, {"/p:2"}, 2e-4}),
                         [](const ::testing::TestParamInfo<ThinWallCase>& i) {
                             return "h" + std::to_string(static_cast<int>(std::lround(i.param.h * 1e4)));
                         });

} // namespace
