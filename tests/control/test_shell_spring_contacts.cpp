#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"
#include "tests/support/test_math.h"

namespace {

constexpr double STRIP_LENGTH = 1.0, STRIP_WIDTH = 0.2, STRIP_SPRING_FORCE = 2.0e3;
constexpr double STRIP_KN = 4.0e6, STRIP_KT = 1.0e6;

void AppendSpringI32(std::string& s, int32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }
void AppendSpringF64(std::string& s, double v) { s.append(reinterpret_cast<const char*>(&v), 8); }

struct SpringStrips {
    ModelFile model;
    std::vector<std::pair<int32_t, int32_t>> springs; // (slave, target) 0-based nodes
};

// Strip A over [0, 1] x [0, 0.2] clamped at x = 0; strip B over [1, 2] x [0, 0.2] with nodes
// of its own, its nodes at x = 1 joined to A's by node-node springs along x (normal kn,
// tangential kt), or bonded. B is held in everything but the translation along axis (0 x,
// 1 y) and carries a total force along that axis at x = 2.
SpringStrips StripsJoinedBySprings(int axis, bool bonded = false)
{
    ModelBuilder b = PlateMesh(4, 1, STRIP_LENGTH, STRIP_WIDTH);
    const int32_t n_a = b.nodeCount();
    AddPlateMesh(b, 4, 1, {STRIP_LENGTH, 0.0, 0.0}, STRIP_LENGTH, STRIP_WIDTH);
    SpringStrips s{b.build(), {}};
    ModelFile& m = s.model;
    m.materials = {IsotropicMaterial(1, 2.0e11, 0.3, 7850.0, 2.5e8)};
    std::string records;
    for (int32_t i = n_a; i < static_cast<int32_t>(m.nodes.size()); ++i)
        for (int32_t j = 0; j < n_a; ++j)
            if (m.nodes[i].xyz.x == m.nodes[j].xyz.x && m.nodes[i].xyz.y == m.nodes[j].xyz.y) {
                s.springs.push_back({i, j});
                AppendSpringI32(records, i + 1);
                AppendSpringI32(records, j + 1);
                records.push_back(bonded ? 0 : 6);
                AppendSpringI32(records, 1);
                if (bonded)
                    continue;
                for (double d : {1.0, 0.0, 0.0})
                    AppendSpringF64(records, d);
                AppendSpringF64(records, STRIP_KN);
                AppendSpringF64(records, STRIP_KT);
            }
    m.contacts.counts = {static_cast<int32_t>(s.springs.size()), 0, 0};
    m.contacts.records = records;

    std::vector<int32_t> b_nodes;
    for (int32_t i = n_a; i < static_cast<int32_t>(m.nodes.size()); ++i)
        b_nodes.push_back(i);
    m.addNodeGroup(1, m.nodesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addNodeGroup(2, b_nodes);
    std::vector<int32_t> end;
    for (int32_t i : b_nodes)
        if (m.nodes[i].xyz.x == 2.0 * STRIP_LENGTH)
            end.push_back(i);
    m.addNodeGroup(3, end);
    Vec3d force{0.0, 0.0, 0.0};
    (axis == 0 ? force.x : force.y) = STRIP_SPRING_FORCE;
    m.loads = {FixedConstraint(1, 1, 0x3f), FixedConstraint(2, 2, static_cast<uint8_t>(0x3f & ~(1 << axis))),
               ForceLoad(3, 3, force, true)};
    return s;
}

struct SpringCase {
    const char* name;
    int axis;
    bool increments; // the load in two increments instead of at once
};

class ShellSpringContacts : public ::testing::TestWithParam<SpringCase> {};

// The springs alone carry the load from B to A: their stretches along the load sum to the
// force over the stiffness of that direction, also when the load is applied in increments
// (the springs' forces then come from the accumulated displacement).
TEST_P(ShellSpringContacts, StretchEqualsForceOverStiffness)
{
    const int axis = GetParam().axis;
    const SpringStrips s = StripsJoinedBySprings(axis);
    std::vector<std::string> options = {"/omp:2"};
    if (GetParam().increments)
        options.insert(options.end(), {"/nloadsteps:2", "/epsNL:1e-7"});
    const SolvedRun run = Solve(s.model, options);
    ASSERT_TRUE(run.results.ok) << run.child.output;
    ASSERT_EQ(s.springs.size(), 2u);
    double stretch = 0.0;
    for (const auto& [slave, target] : s.springs)
        stretch += run.results.entities6.at(slave).displacement[axis] - run.results.entities6.at(target).displacement[axis];
    const double k = axis == 0 ? STRIP_KN : STRIP_KT;
    EXPECT_NEAR(stretch, STRIP_SPRING_FORCE / k, 1e-5 * STRIP_SPRING_FORCE / k) << run.child.output;
    // The strip's clamp takes the whole force through the springs.
    double held = 0.0;
    for (const ReactionRecord& r : run.results.constraints)
        if (r.id == 1)
            held = r.force[axis];
    EXPECT_NEAR(std::fabs(held), STRIP_SPRING_FORCE, 1e-4 * STRIP_SPRING_FORCE);
}

INSTANTIATE_TEST_SUITE_P(Directions, ShellSpringContacts,
                         ::testing::Values(SpringCase{"Normal", 0, false}, SpringCase{"Tangential", 1, false},
                                           SpringCase{"NormalInIncrements", 0, true},
                                           SpringCase{"TangentialInIncrements", 1, true}),
                         [](const ::testing::TestParamInfo<SpringCase>& i) { return i.param.name; });

// Bonded instead, the strips move as one in two load increments as in the linear run: B's end
// moves by the stretch of the two strips, each slave with its target, and the clamp holds
// the force.
TEST(BondedShellStrips, MoveAsOneInIncrementsAsInTheLinearRun)
{
    const SpringStrips s = StripsJoinedBySprings(0, true);
    const SolvedRun linear = Solve(s.model, {"/omp:2"});
    const SolvedRun increments = Solve(s.model, {"/omp:2", "/nloadsteps:2", "/epsNL:1e-7"});
    ASSERT_TRUE(linear.results.ok) << linear.child.output;
    ASSERT_TRUE(increments.results.ok) << increments.child.output;
    EXPECT_NE(increments.child.output.find("Load increment 2\n"), std::string::npos) << increments.child.output;
    // Two slaves, each with its contact equation and, B being held, its fix's.
    EXPECT_NE(increments.child.output.find("Number of constrained variables = 4\n"), std::string::npos)
        << increments.child.output;
    // C is built for the first solve and then once for every state the increments evaluate.
    EXPECT_EQ(CountOccurrences(increments.child.output, "Started BuildConstraintsMatrix\n"),
              CountOccurrences(increments.child.output, "Nonlinear iteration ") + 1)
        << increments.child.output;
    double largest = 0.0;
    for (const EntityResult& e : linear.results.entities6)
        largest = std::max(largest, static_cast<double>(std::fabs(e.displacement[0])));
    EXPECT_GT(largest, 0.0);
    for (size_t i = 0; i < s.model.nodes.size(); ++i)
        EXPECT_NEAR(increments.results.entities6.at(i).displacement[0], linear.results.entities6.at(i).displacement[0],
                    1e-5 * largest)
            << i;
    for (const auto& [slave, target] : s.springs)
        EXPECT_NEAR(increments.results.entities6.at(slave).displacement[0],
                    increments.results.entities6.at(target).displacement[0], 1e-6 * largest);
    double held = 0.0;
    for (const ReactionRecord& r : increments.results.constraints)
        if (r.id == 1)
            held = r.force[0];
    EXPECT_NEAR(std::fabs(held), STRIP_SPRING_FORCE, 1e-4 * STRIP_SPRING_FORCE) << increments.child.output;
}

} // namespace
