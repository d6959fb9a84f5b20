#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "elements/reaction_shares.h"

namespace {

SymMat3d Along(const Vec3d& d) { return SymMat3d{d.x * d.x, d.y * d.y, d.z * d.z, d.x * d.y, d.x * d.z, d.y * d.z}; }

const SymMat3d ALL{1.0, 1.0, 1.0, 0.0, 0.0, 0.0};

struct ShareCase {
    const char* name;
    std::vector<SymMat3d> held;
    Vec3d reaction;
    std::vector<Vec3d> shares;
    double tolerance = 1e-12;
};

class ReactionShares : public ::testing::TestWithParam<ShareCase> {};

TEST_P(ReactionShares, EachEntityTakesWhatItHolds)
{
    const ShareCase& c = GetParam();
    std::vector<Vec3d> shares(c.held.size());
    ShareNodeReaction(c.reaction, c.held.data(), static_cast<int32_t>(c.held.size()), shares.data());
    for (size_t j = 0; j < shares.size(); ++j) {
        EXPECT_NEAR(shares[j].x, c.shares[j].x, c.tolerance) << "entity " << j;
        EXPECT_NEAR(shares[j].y, c.shares[j].y, c.tolerance) << "entity " << j;
        EXPECT_NEAR(shares[j].z, c.shares[j].z, c.tolerance) << "entity " << j;
    }
}

const double C30 = std::cos(std::acos(-1.0) / 6.0), S30 = 0.5;

INSTANTIATE_TEST_SUITE_P(
    Cases, ReactionShares,
    ::testing::Values(
        // Two clamps halve the reaction, as every entity did before.
        ShareCase{"TwoClamps", {ALL, ALL}, {2.0, 4.0, 6.0}, {{1.0, 2.0, 3.0}, {1.0, 2.0, 3.0}}},
        // A roller in y beside a clamp shares y only; x and z are the clamp's.
        ShareCase{"RollerAndClamp", {Along({0, 1, 0}), ALL}, {2.0, 4.0, 6.0}, {{0.0, 2.0, 0.0}, {2.0, 2.0, 6.0}}},
        // Two rollers across each other at 30 degrees from the axes: each takes its own normal's
        // part, and the free direction z is no one's.
        ShareCase{"CrossedRollers",
                  {Along({C30, S30, 0.0}), Along({-S30, C30, 0.0})},
                  {C30 * 3.0 - S30 * 5.0, S30 * 3.0 + C30 * 5.0, 7.0},
                  {{C30 * 3.0, S30 * 3.0, 0.0}, {-S30 * 5.0, C30 * 5.0, 0.0}}},
        // Normals within the merge angle count as one direction: each face takes half along its
        // own normal, and the rounding across them is not magnified into opposite shares.
        ShareCase{"NearlyCoplanarNormals",
                  {Along({0.0, 0.0, 1.0}), Along({0.0, std::sin(1e-4), std::cos(1e-4)})},
                  {0.0, 1e-6, 2.0},
                  {{0.0, 0.0, 1.0}, {0.0, std::sin(1e-4), std::cos(1e-4)}},
                  1e-7}),
    [](const ::testing::TestParamInfo<ShareCase>& info) { return info.param.name; });

} // namespace
