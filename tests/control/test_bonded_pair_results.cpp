#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/element_fixtures.h"
#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"

namespace {

constexpr double BONDED_PULL = 1.0e5; // over the unit square: the traction everywhere

// Two boxes of 3 x 3 hexahedra bonded through a pair on z = 1 (the upper box gives the
// slaves), the lower one clamped at z = 0 and the upper one loaded at z = 2.
ModelFile LoadedBoxes(double poisson, Vec3d load, int32_t* lowerNodes)
{
    ModelContactPair pair;
    pair.label = 1;
    ModelFile m = TwoBoxesWithPair(3, 3, pair, lowerNodes);
    m.materials = {IsotropicMaterial(1, 2.0e11, poisson, 7850.0, 2.5e8)};
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& x) { return x.z == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& x) { return x.z == 2.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, load, true)};
    return m;
}

// Pulled up: without a lateral contraction (Poisson ratio 0) the stress is the uniform pull,
// which every element order represents.
ModelFile PulledBoxes(int32_t* lowerNodes) { return LoadedBoxes(0.0, {0.0, 0.0, BONDED_PULL}, lowerNodes); }

// The row of label `label` under "Total forces on contacts".
bool LabelTotal(const std::string& output, int label, double total[3])
{
    size_t at = output.find("Total forces on contacts\n");
    if (at == std::string::npos)
        return false;
    at = output.find('\n', at) + 1;
    for (int i = 0; i < label; ++i)
        at = output.find('\n', at) + 1;
    return std::sscanf(output.c_str() + at, "%lf %lf %lf", &total[0], &total[1], &total[2]) == 3;
}

struct PressureRun {
    std::vector<std::string> options;
    bool edgePressures; // the edge dofs of the second level carry the mean of their ends
};

class BondedPairPressure : public ::testing::TestWithParam<PressureRun> {};

// The pressure of the slave side read back from the results file is the pull over the area,
// normal to the plane; the target side carries none; the totals line holds the whole load
// under the pair's label, and label 0 a zero row. The slave stresses, blended with those
// interpolated from the target side, stay the uniform pull.
TEST_P(BondedPairPressure, EqualsTheLoadOverTheArea)
{
    int32_t lower = 0;
    const ModelFile model = PulledBoxes(&lower);
    const SolvedRun run = Solve(model, GetParam().options);
    ASSERT_TRUE(run.results.ok) << run.child.output;
    const std::string& out = run.child.output;

    double zero[3], total[3];
    ASSERT_TRUE(LabelTotal(out, 0, zero)) << out;
    ASSERT_TRUE(LabelTotal(out, 1, total)) << out;
    for (double v : zero)
        EXPECT_EQ(v, 0.0);
    EXPECT_NEAR(total[0], 0.0, 1e-5 * BONDED_PULL);
    EXPECT_NEAR(total[1], 0.0, 1e-5 * BONDED_PULL);
    EXPECT_NEAR(std::fabs(total[2]), BONDED_PULL, 1e-5 * BONDED_PULL) << out;
    EXPECT_NE(out.find("Compute contact pressure: masmat.n = 16\n"), std::string::npos) << out;
    // The last stress pass blends the slaves: its first step sees their stresses.
    const std::string averaging = "Stress averaging:\n 0: s = ";
    const size_t last = out.rfind(averaging);
    ASSERT_NE(last, std::string::npos) << out;
    EXPECT_NE(out.compare(last + averaging.size(), 2, "0 "), 0) << out;

    int32_t slaves = 0;
    for (size_t i = 0; i < model.nodes.size(); ++i) {
        const EntityResult& e = run.results.entities3[i];
        SCOPED_TRACE(i);
        if (model.nodes[i].xyz.z != 1.0) {
            EXPECT_EQ(e.contact_pressure[2], 0.0f);
            continue;
        }
        // Stress zz (file order xx, xy, xz, yy, yz, zz) on both sides of the plane.
        EXPECT_NEAR(e.stress[5], BONDED_PULL, 1e-4 * BONDED_PULL);
        if (static_cast<int32_t>(i) < lower) {
            EXPECT_EQ(e.contact_pressure[2], 0.0f);
            continue;
        }
        ++slaves;
        EXPECT_NEAR(e.contact_pressure[0], 0.0, 1e-4 * BONDED_PULL);
        EXPECT_NEAR(e.contact_pressure[1], 0.0, 1e-4 * BONDED_PULL);
        EXPECT_NEAR(std::fabs(e.contact_pressure[2]), BONDED_PULL, 1e-4 * BONDED_PULL);
        EXPECT_EQ(std::signbit(e.contact_pressure[2]), std::signbit(total[2]));
    }
    EXPECT_EQ(slaves, 16);

    // Edges of the slave side: the mean of their ends at the second level, none at the first.
    const size_t nodes = model.nodes.size();
    int32_t slaveEdges = 0;
    for (size_t e = 0; e < model.edges.size(); ++e) {
        const int32_t a = model.edges[e].first - 1, b = model.edges[e].second - 1;
        if (a < lower || b < lower || model.nodes[a].xyz.z != 1.0 || model.nodes[b].xyz.z != 1.0)
            continue;
        ++slaveEdges;
        const float pz = run.results.entities3[nodes + e].contact_pressure[2];
        EXPECT_NEAR(std::fabs(pz), GetParam().edgePressures ? BONDED_PULL : 0.0, 1e-4 * BONDED_PULL) << e;
    }
    EXPECT_EQ(slaveEdges, 33);
}

INSTANTIATE_TEST_SUITE_P(Levels, BondedPairPressure,
                         ::testing::Values(PressureRun{{"/p:1"}, false},
                                           PressureRun{{"/p:2", "/epsCG:1e-10", "/epsX:1e-10"}, true}));

// Sheared sideways the boxes bend: the stresses of the two sides of the plane, each averaged
// over its own elements, differ. The blending moves every slave toward the stress of its
// target until a step changes less than 0.1 % of the largest slave stress (tensor norms),
// which leaves each slave within about that of its target; the targets keep their own.
TEST(BondedPairStresses, SlavesAreBlendedOntoTheirTargets)
{
    int32_t lower = 0;
    const ModelFile model = LoadedBoxes(0.3, {BONDED_PULL, 0.0, 0.0}, &lower);
    const SolvedRun run = Solve(model, {"/p:1"});
    ASSERT_TRUE(run.results.ok) << run.child.output;
    const std::string& out = run.child.output;
    double s = 0.0, ds = 0.0, ratio = 0.0;
    const size_t first = out.find("Stress averaging:\n 0: s = ");
    ASSERT_NE(first, std::string::npos) << out;
    ASSERT_EQ(std::sscanf(out.c_str() + first, "Stress averaging:\n 0: s = %lf ds = %lf ds/s = %lf", &s, &ds, &ratio), 3)
        << out;
    // The first step has work to do.
    EXPECT_GT(ratio, 0.05) << out;

    int32_t pairs = 0;
    for (int32_t t = 0; t < lower; ++t) {
        if (model.nodes[t].xyz.z != 1.0)
            continue;
        for (size_t i = static_cast<size_t>(lower); i < model.nodes.size(); ++i) {
            const Vec3d &a = model.nodes[t].xyz, &b = model.nodes[i].xyz;
            if (a.x != b.x || a.y != b.y || a.z != b.z)
                continue;
            ++pairs;
            for (int k = 0; k < 6; ++k)
                EXPECT_NEAR(run.results.entities3[i].stress[k], run.results.entities3[t].stress[k], 0.0011 * s)
                    << "slave " << i << " target " << t << " component " << k;
        }
    }
    EXPECT_EQ(pairs, 16);
}

// The sheared boxes of SlavesAreBlendedOntoTheirTargets turned by q, the load with them (the
// pair's given points are those of the turned mesh).
ModelFile TurnedShearedBoxes(const Mat3d& q)
{
    ModelBuilder b;
    AddBoxMesh(b, 3, 3, 1, {0, 0, 0}, {1, 1, 1});
    const int32_t lower = b.nodeCount();
    AddBoxMesh(b, 3, 3, 1, {0, 0, 1}, {1, 1, 1});
    ModelFile m = b.build();
    for (ModelNode& n : m.nodes)
        n.xyz = element_fixtures::Times(q, n.xyz);
    auto at = [&q](double z) {
        return [&q, z](const Vec3d& p) { return std::fabs(element_fixtures::TimesTransposed(q, p).z - z) < 1e-9; };
    };
    ModelContactPair pair;
    pair.label = 1;
    for (int32_t f : m.facesWhere(at(1.0)))
        pair.faces[m.edges[std::abs(m.faces[f].edges[0]) - 1].first - 1 < lower ? 0 : 1].push_back(f);
    AddContactPair(m, pair);
    m.materials = {IsotropicMaterial(1, 2.0e11, 0.3, 7850.0, 2.5e8)};
    m.addFaceGroup(1, m.facesWhere(at(0.0)));
    m.addFaceGroup(2, m.facesWhere(at(2.0)));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, element_fixtures::Times(q, {BONDED_PULL, 0.0, 0.0}), true)};
    return m;
}

// The stress tensor of a result (file order xx, xy, xz, yy, yz, zz) turned back by q: Q^T S Q.
std::array<double, 9> TurnedBack(const EntityResult& e, const Mat3d& q)
{
    const std::array<double, 9> s{e.stress[0], e.stress[1], e.stress[2], e.stress[1], e.stress[3],
                                  e.stress[4], e.stress[2], e.stress[4], e.stress[5]};
    std::array<double, 9> r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                for (int l = 0; l < 3; ++l)
                    r[3 * i + j] += q.a[3 * k + i] * s[3 * k + l] * q.a[3 * l + j];
    return r;
}

// Turned, the sheared boxes' stresses turn with them, at the blended slaves as everywhere:
// the blending measures its steps and its stop by the tensor norm, the same in every frame.
TEST(BondedPairStresses, TurnWithTheModel)
{
    const Mat3d identity{{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0}}, q = element_fixtures::Turn();
    const SolvedRun in_place = Solve(TurnedShearedBoxes(identity), {"/p:1"});
    const SolvedRun turned = Solve(TurnedShearedBoxes(q), {"/p:1"});
    ASSERT_TRUE(in_place.results.ok && turned.results.ok) << turned.child.output;
    ASSERT_EQ(in_place.results.entities3.size(), turned.results.entities3.size());
    double largest = 0.0, difference = 0.0;
    for (size_t i = 0; i < in_place.results.entities3.size(); ++i) {
        const std::array<double, 9> a = TurnedBack(in_place.results.entities3[i], identity);
        const std::array<double, 9> b = TurnedBack(turned.results.entities3[i], q);
        for (int k = 0; k < 9; ++k) {
            largest = std::max(largest, std::fabs(a[k]));
            difference = std::max(difference, std::fabs(a[k] - b[k]));
        }
    }
    EXPECT_GT(largest, 0.5 * BONDED_PULL);
    EXPECT_LT(difference, 1e-4 * largest) << turned.child.output;
}

} // namespace
