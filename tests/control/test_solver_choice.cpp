#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"
#include "tests/support/test_math.h"

namespace {

// A box of 2 x 1 x 1 hexahedra held on x = 0 and pressed on x = 2; with an extra free
// tetrahedron it is a model of two unconnected parts.
ModelFile PressedBox(bool free_part)
{
    ModelBuilder b = BoxMesh(2, 1, 1, {2.0, 1.0, 1.0});
    if (free_part)
        b.addTet(b.addNode({5, 0, 0}), b.addNode({6, 0, 0}), b.addNode({5, 1, 0}), b.addNode({5, 0, 1}));
    ModelFile m = b.build();
    m.materials = {IsotropicMaterial(1, 2.0e11, 0.3, 7850.0, 2.5e8)};
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == 2.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), PressureLoad(2, 2, 1e6)};
    return m;
}

// The internal block factorisation and the sparse direct solver give the same solution; the
// internal factor is made once and read back at the refined level.
TEST(SolverChoice, InternalFactorisationAgreesWithTheDefault)
{
    ScratchDir dir;
    CantileverExample().write(dir.file("m.msh"));
    const ChildResult internal = RunKorvath({"/in:m.msh", "/p:2", "/solver:1", "/out:internal.out"}, dir.path());
    ASSERT_EQ(internal.status, 0) << internal.output;
    const ChildResult direct = RunKorvath({"/in:m.msh", "/p:2", "/out:direct.out"}, dir.path());
    ASSERT_EQ(direct.status, 0) << direct.output;
    EXPECT_NE(internal.output.find("b1.n_sub: 0, b1.n_mat: 0\n"), std::string::npos) << internal.output;
    EXPECT_NE(internal.output.find("k11_p.n: "), std::string::npos);
    EXPECT_EQ(CountOccurrences(internal.output, "Started Factorisation-D \n"), 1u) << internal.output;
    EXPECT_EQ(CountOccurrences(direct.output, "b1.n_sub"), 0u);

    const ResultsFile a = ReadResultsFile(dir.file("internal.out"));
    const ResultsFile b = ReadResultsFile(dir.file("direct.out"));
    ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
    ASSERT_EQ(a.entities3.size(), b.entities3.size());
    double largest = 0.0;
    for (const EntityResult& r : b.entities3)
        for (int c = 0; c < 3; ++c)
            largest = std::max(largest, std::fabs(static_cast<double>(r.displacement[c])));
    ASSERT_GT(largest, 0.0);
    for (size_t i = 0; i < a.entities3.size(); ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(a.entities3[i].displacement[c], b.entities3[i].displacement[c], 1e-6 * largest)
                << "entity " << i << " component " << c;
}

// The percentage of the load the soft spring carries by the run's warning; -1 without one.
double SpringShare(const std::string& output)
{
    const std::string label = "----- Warning #3: 'The soft spring carries ";
    const size_t at = output.rfind(label);
    return at == std::string::npos ? -1.0 : std::atof(output.c_str() + at + label.size());
}

class SpringEscalation : public ::testing::TestWithParam<const char*> {};

// Shear moduli of the wrong sign made the vertex matrix indefinite, and the solve took every
// spring step in turn before it failed (the steps themselves: tests/sparse/test_soft_spring).
// The material is refused at the read, before any factor.
TEST_P(SpringEscalation, IndefiniteMaterialIsRefusedBeforeAnySpring)
{
    ModelFile m = PressedBox(false);
    for (int i : {MA_G12, MA_G13, MA_G23})
        m.materials[0].attrs[i].value = -m.materials[0].attrs[i].value;
    ScratchDir dir;
    m.write(dir.file("m.msh"));
    const ChildResult r = RunKorvath({"/in:m.msh", "/p:1", GetParam()}, dir.path());
    EXPECT_EQ(r.status, FatalStatus(13)) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, 13, "Material 1: G12 is not positive")) << r.output;
    EXPECT_EQ(r.output.find("Adding soft spring"), std::string::npos) << r.output;
}

TEST_P(SpringEscalation, TwoUnconnectedPartsCompleteWithASpring)
{
    ScratchDir dir;
    PressedBox(true).write(dir.file("m.msh"));
    const ChildResult r = RunKorvath({"/in:m.msh", "/p:1", GetParam()}, dir.path());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("AddLogRecord: SOFT_SPRING_ADDED"), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Solvers, SpringEscalation, ::testing::Values("/solver:1", "/solver:2"));

struct refined_spring_case_t {
    const char* levels;
    const char* solver;
};

class RefinedLevelSpring : public ::testing::TestWithParam<refined_spring_case_t> {};

// The free part makes the first refined level singular: the spring is added once, holds
// the free part still and leaves the supported box as it is solved alone; a 3-dof run with
// a spring keeps two levels.
TEST_P(RefinedLevelSpring, HoldsAFreePartWithoutChangingTheSupportedOne)
{
    const refined_spring_case_t c = GetParam();
    ScratchDir dir;
    PressedBox(false).write(dir.file("box.msh"));
    PressedBox(true).write(dir.file("two.msh"));
    const ChildResult alone = RunKorvath({"/in:box.msh", "/p:2", "/out:box.out"}, dir.path());
    ASSERT_EQ(alone.status, 0) << alone.output;
    const ChildResult two = RunKorvath({"/in:two.msh", c.levels, c.solver, "/out:two.out"}, dir.path());
    ASSERT_EQ(two.status, 0) << two.output;
    // The rigid modes of the free part raise the spring before the coarse model is factorised.
    EXPECT_EQ(CountOccurrences(two.output, "Adding soft spring 1e-12\n"), 1u) << two.output;
    EXPECT_EQ(CountOccurrences(two.output, "Non positive definite"), 0u) << two.output;
    // The spring holds the unloaded part only, and it says so; a run of three levels is told
    // it keeps two.
    EXPECT_LT(SpringShare(two.output), 1e-6) << two.output;
    EXPECT_EQ(CountOccurrences(two.output, "Number of p levels limited to 2 for models with a soft spring\n"),
              std::string(c.levels) == "/p:3" ? 1u : 0u)
        << two.output;
    EXPECT_EQ(CountOccurrences(two.output, "AddLogRecord: SOFT_SPRING_ADDED"), 1u) << two.output;

    const ResultsFile a = ReadResultsFile(dir.file("box.out"));
    const ResultsFile b = ReadResultsFile(dir.file("two.out"));
    ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
    EXPECT_EQ(b.observables.size(), 2u);
    const size_t box_nodes = static_cast<size_t>(PressedBox(false).nodes.size());
    const std::vector<Vec3d> u = EntityDisplacements(a, box_nodes);
    const std::vector<Vec3d> v = EntityDisplacements(b, box_nodes + 4);
    double largest = 0.0;
    for (const Vec3d& x : u)
        largest = std::max({largest, std::fabs(x.x), std::fabs(x.y), std::fabs(x.z)});
    ASSERT_GT(largest, 0.0);
    for (size_t i = 0; i < v.size(); ++i) {
        const Vec3d expected = i < box_nodes ? u[i] : Vec3d{0.0, 0.0, 0.0};
        EXPECT_NEAR(v[i].x, expected.x, 1e-6 * largest) << "node " << i;
        EXPECT_NEAR(v[i].y, expected.y, 1e-6 * largest) << "node " << i;
        EXPECT_NEAR(v[i].z, expected.z, 1e-6 * largest) << "node " << i;
    }
}

// A spring the user sets on a supported box takes part of the load: the run warns with that
// share, which grows with the spring, and none goes without it.
TEST(UserSpring, RunWarnsWithTheShareOfTheLoadItCarries)
{
    ScratchDir dir;
    PressedBox(false).write(dir.file("box.msh"));
    std::vector<double> shares;
    for (const char* option : {"/spring:1e-6", "/spring:1e-2"}) {
        const ChildResult r = RunKorvath({"/in:box.msh", "/p:2", option}, dir.path());
        ASSERT_EQ(r.status, 0) << r.output;
        shares.push_back(SpringShare(r.output) / 100.0);
        EXPECT_GT(shares.back(), 0.0) << option << "\n" << r.output;
        EXPECT_LT(shares.back(), 1.0) << option << "\n" << r.output;
    }
    EXPECT_LT(shares[0], 1e-3);
    EXPECT_GT(shares[1], 1e-3);
    EXPECT_GT(shares[1], 1e3 * shares[0]);
}

// The free tetrahedron of the two parts loaded as well: only the spring the solver raised
// holds it, and its answer is the spring's. The run ends at one level and at two, with
// either coarse solver; a spring the user asks for stays a warning.
TEST(RaisedSpring, CarryingTheLoadOfAFreePartIsFatal17)
{
    ModelFile m = PressedBox(true);
    m.addFaceGroup(3, m.facesWhere([](const Vec3d& p) { return p.x >= 5.0; }));
    m.loads.push_back(ForceLoad(3, 3, {0.0, 0.0, -1.0e3}, true));
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"/p:1"}, {"/p:2"}, {"/p:2", "/solver:1"}}) {
        ScratchDir dir;
        m.write(dir.file("m.msh"));
        std::vector<std::string> args = {"/in:m.msh"};
        args.insert(args.end(), options.begin(), options.end());
        const ChildResult r = RunKorvath(args, dir.path());
        EXPECT_EQ(r.status, FatalStatus(17)) << r.output;
        EXPECT_NE(r.output.find("Fatal error #17: 'The soft spring the solver added carries "), std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("% of the load: the model is not supported'"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Problem solved"), std::string::npos) << r.output;
        ExpectNothingLeftByFatal(dir, "m.out");
    }
    ScratchDir dir;
    m.write(dir.file("m.msh"));
    const ChildResult own = RunKorvath({"/in:m.msh", "/p:2", "/spring:1e-6"}, dir.path());
    EXPECT_EQ(own.status, 0) << own.output;
    EXPECT_GT(SpringShare(own.output), 1.0) << own.output;
}

INSTANTIATE_TEST_SUITE_P(Levels, RefinedLevelSpring,
                         ::testing::Values(refined_spring_case_t{"/p:2", "/solver:2"},
                                           refined_spring_case_t{"/p:3", "/solver:1"}));

} // namespace
