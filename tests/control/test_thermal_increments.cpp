#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"

// A box of 1 x 0.1 x 0.1 heated uniformly by 100 degrees, in load increments. The elastic
// answer does not depend on the path: a free expansion carries no stress in any number of
// increments, and a clamped box ends where one increment ends.
namespace heated_box {

constexpr double ALPHA = 1.2e-5, REFERENCE = 20.0, HEATING = 100.0, YOUNG = 2.1e11;
constexpr double LENGTH = 1.0, SIDE = 0.1;

ModelFile HeatedBox(bool clamped)
{
    ModelFile m = BoxMesh(8, 2, 2, {LENGTH, SIDE, SIDE}).build();
    m.materials = {SteelMaterial(1)};
    m.materials[0].attrs[MA_ALPHA_OFFSET] = ConstantAttr(REFERENCE);
    if (clamped) {
        m.addFaceGroup(1, m.facesWhere([](const Vec3d& x) { return x.x == 0.0; }));
        m.loads = {FixedConstraint(1, 1, 0x7)};
        return m;
    }
    // Held 3-2-1 against rigid motion only.
    m.addNodeGroup(1, m.nodesWhere([](const Vec3d& x) { return x.x == 0.0 && x.y == 0.0 && x.z == 0.0; }));
    m.addNodeGroup(2, m.nodesWhere([](const Vec3d& x) { return x.x == LENGTH && x.y == 0.0 && x.z == 0.0; }));
    m.addNodeGroup(3, m.nodesWhere([](const Vec3d& x) { return x.x == 0.0 && x.y == SIDE && x.z == 0.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), FixedConstraint(2, 2, 0x6), FixedConstraint(3, 3, 0x4)};
    return m;
}

struct HeatedRun {
    ChildResult run;
    ResultsFile results;
};

HeatedRun RunHeated(const ModelFile& m, std::vector<std::string> options)
{
    ScratchDir dir;
    m.write(dir.file("m.msh"));
    WriteTextFile(dir.file("t.res"), UniformThermalLoad(m, static_cast<float>(REFERENCE + HEATING)).bytes());
    options.insert(options.begin(), {"/in:m.msh", "/thermal:t.res", "/p:2", "/omp:2", "/epsCG:1e-12"});
    HeatedRun r{RunKorvath(options, dir.path()), {}};
    ResultsLayout layout;
    layout.thermal_points = true;
    if (r.run.status == 0)
        r.results = ReadResultsFile(dir.file("m.out"), layout);
    return r;
}

class FreeHeatedBox : public ::testing::TestWithParam<int> {};

// Each increment's heating acts on the configuration it starts from, and the stretches of
// the increments multiply to 1 + alpha dT: the box expands as in the linear run. The
// increment ends when three corrections are below 1e-5 of the displacement (epsNL is set
// below what the float residual reaches), which bounds the displacement and the stress.
TEST_P(FreeHeatedBox, StaysFreeOfStressInEveryIncrementCount)
{
    const int steps = GetParam();
    const HeatedRun r = RunHeated(HeatedBox(false), {"/nloadsteps:" + std::to_string(steps), "/epsNL:1e-8", "/nldamping:1"});
    ASSERT_EQ(r.run.status, 0) << r.run.output;
    ASSERT_TRUE(r.results.ok) << r.results.error;
    const ModelFile m = HeatedBox(false);
    ASSERT_EQ(r.results.entities3.size(), m.nodes.size() + m.edges.size());
    const double strain = ALPHA * HEATING;
    const double stress_scale = YOUNG * ALPHA * HEATING;
    double largest_stress = 0.0;
    for (size_t i = 0; i < r.results.entities3.size(); ++i)
        for (int c = 0; c < 6; ++c)
            largest_stress = std::max(largest_stress, std::fabs(static_cast<double>(r.results.entities3[i].stress[c])));
    EXPECT_LT(largest_stress, 1e-5 * stress_scale) << r.run.output;
    for (size_t i = 0; i < m.nodes.size(); ++i) {
        const Vec3d& x = m.nodes[i].xyz;
        const std::array<float, 6>& u = r.results.entities3[i].displacement;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(u[c], strain * (&x.x)[c], 1e-5 * strain * LENGTH) << "node " << i << " direction " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Increments, FreeHeatedBox, ::testing::Values(1, 2, 4));

// Clamped at x = 0 the box is stressed near the clamp; two increments converge (the damped
// iteration ended with fatal 43 before) and end where one does. The heating is the same on
// either path; what is left between them is the path of the large-deformation stress update
// itself, a term of the order of the strain alpha dT against the answer.
TEST(ClampedHeatedBox, TwoIncrementsEndWhereOneEnds)
{
    const ModelFile m = HeatedBox(true);
    const std::string eps = "/epsNL:1e-6";
    constexpr double PATH = ALPHA * HEATING;
    const HeatedRun one = RunHeated(m, {"/nloadsteps:1", eps});
    const HeatedRun two = RunHeated(m, {"/nloadsteps:2", eps});
    ASSERT_EQ(one.run.status, 0) << one.run.output;
    ASSERT_EQ(two.run.status, 0) << two.run.output;
    ASSERT_TRUE(one.results.ok && two.results.ok) << one.results.error << two.results.error;
    const std::vector<EntityResult>&a = one.results.entities3, &b = two.results.entities3;
    ASSERT_EQ(a.size(), b.size());
    double largest_u = 0.0, largest_stress = 0.0;
    for (const EntityResult& e : a)
        for (int c = 0; c < 6; ++c) {
            largest_u = std::max(largest_u, std::fabs(static_cast<double>(e.displacement[c])));
            largest_stress = std::max(largest_stress, std::fabs(static_cast<double>(e.stress[c])));
        }
    ASSERT_GT(largest_stress, 0.1 * YOUNG * ALPHA * HEATING);
    for (size_t i = 0; i < a.size(); ++i)
        for (int c = 0; c < 6; ++c) {
            EXPECT_NEAR(a[i].displacement[c], b[i].displacement[c], PATH * largest_u) << "entity " << i << " " << c;
            EXPECT_NEAR(a[i].stress[c], b[i].stress[c], PATH * largest_stress) << "entity " << i << " " << c;
        }
}

} // namespace heated_box
