#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"

namespace {

constexpr double L = 2.0, T = 0.5, H = 0.5, FORCE = 1.0e5;

void AddI32(std::string& s, int32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }

using Point = std::tuple<double, double, double>;
Point Key(const Vec3d& p) { return {p.x, p.y, p.z}; }

// Fixed on the lower half of x = 0, loaded on the upper half of x = L: in the cut model the
// whole load crosses the interface z = H / 2.
void Support(ModelFile& m)
{
    m.materials = {IsotropicMaterial(1, 2.0e11, 0.3, 7850.0, 2.5e8)};
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0 && p.z <= H / 2; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == L && p.z >= H / 2; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 0.0, -FORCE}, true)};
}

ModelFile OnePiece()
{
    ModelFile m = BoxMesh(4, 1, 2, {L, T, H}).build();
    Support(m);
    return m;
}

// The beam cut along its length at z = H / 2 into two parts with nodes of their own, the
// upper part's interface nodes and edges bonded to the lower part's.
ModelFile CutAndBonded()
{
    ModelBuilder b;
    AddBoxMesh(b, 4, 1, 1, {0.0, 0.0, 0.0}, {L, T, H / 2});
    const int32_t lower = b.nodeCount();
    AddBoxMesh(b, 4, 1, 1, {0.0, 0.0, H / 2}, {L, T, H / 2});
    ModelFile m = b.build();
    Support(m);

    std::map<Point, int32_t> lowerNodes;
    for (int32_t i = 0; i < lower; ++i)
        if (m.nodes[i].xyz.z == H / 2)
            lowerNodes[Key(m.nodes[i].xyz)] = i;
    std::map<int32_t, int32_t> target; // upper interface node -> lower node
    std::string nodes, edges;
    int32_t nodeCount = 0, edgeCount = 0;
    for (int32_t i = lower; i < static_cast<int32_t>(m.nodes.size()); ++i) {
        const auto at = lowerNodes.find(Key(m.nodes[i].xyz));
        if (at == lowerNodes.end())
            continue;
        target[i] = at->second;
        AddI32(nodes, i + 1), AddI32(nodes, at->second + 1), nodes.push_back(0), AddI32(nodes, 0);
        ++nodeCount;
    }
    std::map<std::pair<int32_t, int32_t>, int32_t> lowerEdges;
    for (size_t e = 0; e < m.edges.size(); ++e) {
        const int32_t a = m.edges[e].first - 1, c = m.edges[e].second - 1;
        lowerEdges[{std::min(a, c), std::max(a, c)}] = static_cast<int32_t>(e);
    }
    for (size_t e = 0; e < m.edges.size(); ++e) {
        const auto a = target.find(m.edges[e].first - 1), c = target.find(m.edges[e].second - 1);
        if (a == target.end() || c == target.end())
            continue;
        const int32_t t = lowerEdges.at({std::min(a->second, c->second), std::max(a->second, c->second)});
        AddI32(edges, static_cast<int32_t>(e) + 1), AddI32(edges, t + 1), edges.push_back(0), AddI32(edges, 0);
        ++edgeCount;
    }
    m.contacts.counts = {nodeCount, edgeCount, 0};
    m.contacts.records = nodes + edges;
    return m;
}

// Mean z displacement of the points at x = L (a point held by both parts counts once).
double Tip(const ModelFile& m, const ResultsFile& f)
{
    std::map<Point, double> tip;
    for (size_t i = 0; i < m.nodes.size(); ++i)
        if (m.nodes[i].xyz.x == L)
            tip[Key(m.nodes[i].xyz)] = f.entities3[i].displacement[2];
    double sum = 0.0;
    for (const auto& [point, w] : tip)
        sum += w;
    return sum / static_cast<double>(tip.size());
}

// The reaction of the fixed group balances the load.
void ExpectBalanced(const ResultsFile& f)
{
    ASSERT_EQ(f.constraints.size(), 1u);
    EXPECT_NEAR(f.constraints[0].force[0], 0.0, 1e-4 * FORCE);
    EXPECT_NEAR(f.constraints[0].force[1], 0.0, 1e-4 * FORCE);
    EXPECT_NEAR(f.constraints[0].force[2], FORCE, 1e-4 * FORCE);
}

class BondedCantilever : public ::testing::TestWithParam<std::vector<std::string>> {};

// Conforming node and edge contacts tie the cut exactly: the tip deflection is the one-piece
// beam's, and the load reaches the support through the interface.
TEST_P(BondedCantilever, DeflectsAsTheOnePieceBeam)
{
    const std::vector<std::string>& options = GetParam();
    const ModelFile whole = OnePiece(), cut = CutAndBonded();
    const SolvedRun one = Solve(whole, options);
    const SolvedRun two = Solve(cut, options);
    ASSERT_TRUE(one.results.ok && two.results.ok) << two.child.output;
    EXPECT_NE(two.child.output.find("Number of constrained variables = "), std::string::npos) << two.child.output;
    const double expected = Tip(whole, one.results);
    EXPECT_LT(expected, 0.0);
    EXPECT_NEAR(Tip(cut, two.results), expected, 1e-6 * std::fabs(expected)) << two.child.output;
    ExpectBalanced(one.results);
    ExpectBalanced(two.results);
}

// The refined level is solved iteratively: tight tolerances leave the discretisation alone
// to compare.
INSTANTIATE_TEST_SUITE_P(Levels, BondedCantilever,
                         ::testing::Values(std::vector<std::string>{"/p:1"},
                                           std::vector<std::string>{"/p:2", "/epsCG:1e-10", "/epsX:1e-10"}));

} // namespace
