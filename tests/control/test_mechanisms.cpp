#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/mechanism_models.h"
#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"
#include "tests/support/test_math.h"

namespace {

// The smallest coarse pivot the run printed (over its diagonal entry), NaN when none.
double PrintedSmallestPivot(const std::string& output)
{
    std::smatch m;
    static const std::regex line("Smallest pivot of the coarse factor: ([0-9.e+-]+) of its diagonal");
    return std::regex_search(output, m, line) ? std::stod(m[1]) : std::nan("");
}


// Runs the model in a scratch folder; the run must end with fatal 17 and leave neither a work
// file nor results.
ChildResult RunToFatal17(const ModelFile& model, std::vector<std::string> options)
{
    ScratchDir dir;
    model.write(dir.file("m.msh"));
    options.insert(options.begin(), "/in:m.msh");
    const ChildResult r = RunKorvath(options, dir.path());
    EXPECT_EQ(r.status, FatalStatus(17)) << r.output;
    EXPECT_EQ(r.output.find("Problem solved"), std::string::npos) << r.output;
    ExpectNothingLeftByFatal(dir, "m.out");
    return r;
}

// The hinged boxes' fatal 17 names a node of the upper box: the lower box's eight nodes come
// first, the upper box adds six of its own.
void ExpectNodeOfTheUpperBoxNamed(const std::string& output)
{
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        output, m, std::regex("Fatal error #17: 'The model is a mechanism: it moves without strain at node ([0-9]+)'")))
        << output;
    EXPECT_GE(std::stoi(m[1]), 8) << output;
}

const std::vector<std::vector<std::string>> SOLVER_CASES = {
    {"/p:1"}, {"/p:2"}, {"/p:1", "/solver:1"}, {"/p:2", "/solver:1"}};

std::string CaseName(const ::testing::TestParamInfo<std::vector<std::string>>& info)
{
    std::string name;
    for (const std::string& o : info.param)
        for (char c : o)
            if (std::isalnum(static_cast<unsigned char>(c)))
                name += c;
    return name;
}

class Mechanisms : public ::testing::TestWithParam<std::vector<std::string>> {};

// The upper box turns about the shared edge: the coarse factor of either solver succeeds on
// rounding (its smallest pivot about 1e-14 of its diagonal), and the run ends naming a node
// of the turning box instead of writing 5.5e5 m.
TEST_P(Mechanisms, HingedBoxesEndTheRunNamingTheTurningBox)
{
    const ChildResult r = RunToFatal17(HingedBoxes(), GetParam());
    ExpectNodeOfTheUpperBoxNamed(r.output);
    EXPECT_LT(PrintedSmallestPivot(r.output), 1e-12) << r.output;
}

// A shell part on one line of the solid's nodes (a strip loaded across the line, a fin the
// load does not turn): the factorisation fails in the rotations, where the shells' own turns
// about their normals live too, and the soft spring is raised; uniform loads solved with the
// spring's factor find the part that turns, and the run ends as a mechanism instead of
// writing the spring's answer (the strip's 755 m) or one that rests on the spring alone.
TEST_P(Mechanisms, ShellPartsOnALineOfNodesEndTheRun)
{
    for (const ModelFile& m : {SolidWithStripOnALine(), CantileverWithHingedFin()}) {
        const ChildResult r = RunToFatal17(m, GetParam());
        EXPECT_TRUE(PrintedFatal(r.output, 17, "The model is a mechanism: a part of it turns, held by the soft spring alone"))
            << r.output;
        EXPECT_NE(r.output.find("----- Warning #3: 'Non positive definite preconditioner. Adding soft spring 1e-12'."),
                  std::string::npos)
            << r.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Solvers, Mechanisms, ::testing::ValuesIn(SOLVER_CASES), CaseName);

// The models turned (the axes taken round, x -> y -> z -> x, the loads with them) and scaled
// up a thousandfold: where a model stands and its size change no pivot's share of its
// diagonal beyond rounding, so each still ends as a mechanism.
TEST(Mechanisms, TurnedAndScaledModelsEndTheRunToo)
{
    for (double scale : {1.0, 1000.0})
        for (const ModelFile& original : {HingedBoxes(), SolidWithStripOnALine()}) {
            ModelFile m = original;
            for (ModelNode& n : m.nodes)
                n.xyz = Vec3d{scale * n.xyz.z, scale * n.xyz.x, scale * n.xyz.y};
            for (ModelLoad& l : m.loads)
                l.value = Vec3d{l.value.z, l.value.x, l.value.y};
            const ChildResult r = RunToFatal17(m, {"/p:2"});
            EXPECT_NE(r.output.find("Fatal error #17: 'The model is a mechanism: "), std::string::npos) << r.output;
        }
}

// The hinged boxes moved by 20 m, 100 m and 1 km along (1, 0.7, 0.4): the float mid-points of
// their edges, taken for bends, once stiffened the hinge by their rounding (a pivot of 1e-10 of
// its diagonal at 20 m, 1e-7 at 1 km) and the runs ended "Problem solved" with 258 m or with
// reactions against no load; now the turn stays free wherever the model stands.
TEST_P(Mechanisms, HingedBoxesFarFromTheOriginEndTheRun)
{
    for (double distance : {20.0, 100.0, 1000.0}) {
        SCOPED_TRACE(::testing::Message() << "moved by " << distance << " m");
        ModelFile m = HingedBoxes();
        for (ModelNode& n : m.nodes)
            n.xyz = Vec3d{n.xyz.x + distance, n.xyz.y + 0.7 * distance, n.xyz.z + 0.4 * distance};
        const ChildResult r = RunToFatal17(m, GetParam());
        ExpectNodeOfTheUpperBoxNamed(r.output);
        // A factor that still succeeds keeps its pivot at rounding.
        const double pivot = PrintedSmallestPivot(r.output);
        if (!std::isnan(pivot)) {
            EXPECT_LT(pivot, 1e-12) << r.output;
        }
    }
}

// A shell strip on one line of a clamped box's nodes, loaded across the line: with the line at
// mid-height or on the top edge and the rectangles split either way, built in the axes or
// turned by 1.1 rad about (1, 2, 3), the coarse factor often succeeds with every translational
// pivot sound (2e-4 to 5e-2 of its diagonal) and its vanished pivot in a rotation of the line's
// nodes; each run ends as a mechanism instead of writing up to 2e10 m with reactions that
// carry a third of the load.
TEST(Mechanisms, StripsTurningAboutALineOfSolidNodesEndTheRunInAnyFrame)
{
    const std::vector<std::vector<std::string>> solvers = {{"/p:1"}, {"/p:2"}, {"/p:2", "/solver:1"}};
    const std::regex mechanism("Fatal error #17: 'The model is a mechanism: ");
    for (double line_z : {0.1, 0.2})
        for (bool crosswise : {false, true})
            for (bool turned : {false, true}) {
                ModelFile m = SolidWithHingedStrip(line_z, crosswise);
                if (turned)
                    TurnModel(m, RotationAbout({1.0, 2.0, 3.0}, 1.1));
                for (const std::vector<std::string>& options : solvers) {
                    SCOPED_TRACE(::testing::Message() << "line z = " << line_z << (crosswise ? ", crosswise" : "")
                                                      << (turned ? ", turned" : "") << ", " << options.back());
                    const ChildResult r = RunToFatal17(m, options);
                    EXPECT_TRUE(std::regex_search(r.output, mechanism)) << r.output;
                }
            }
}

class NearlySingular : public ::testing::TestWithParam<std::vector<std::string>> {};

// A steel beam 100 times as long as its section (10 m of 0.1 x 0.1, one hexahedron per 0.1 m)
// clamped at one end, 1 N down at the other: its coarse stiffness is far from the others'
// conditioning but sound. It solves, its smallest pivot far above a mechanism's, and at p2
// its tip bends as the beam of Euler and Bernoulli, P L^3 / (3 E I).
TEST_P(NearlySingular, SlenderBeamSolves)
{
    ModelFile m = BoxMesh(100, 1, 1, {10.0, 0.1, 0.1}).build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == 10.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 0.0, -1.0}, true)};
    std::vector<std::string> options = GetParam();
    options.push_back("/epsCG:1e-8");
    const SolvedRun run = Solve(m, options);
    ASSERT_TRUE(run.results.ok) << run.child.output;
    EXPECT_GT(PrintedSmallestPivot(run.child.output), 1e-8) << run.child.output;
    if (GetParam()[0] != "/p:2")
        return;
    const std::vector<Vec3d> u = EntityDisplacements(run.results, m.nodes.size());
    double tip = 0.0;
    int32_t count = 0;
    for (size_t i = 0; i < m.nodes.size(); ++i)
        if (m.nodes[i].xyz.x == 10.0) {
            tip += u[i].z;
            ++count;
        }
    const double inertia = std::pow(0.1, 4) / 12.0;
    const double beam = -1.0 * std::pow(10.0, 3) / (3.0 * 2.1e11 * inertia);
    EXPECT_NEAR(tip / count, beam, 0.05 * std::fabs(beam)) << run.child.output;
}

INSTANTIATE_TEST_SUITE_P(Solvers, NearlySingular, ::testing::ValuesIn(SOLVER_CASES), CaseName);

// A box clamped at x = 0 with a load across its far end x = size.x.
ModelFile ClampedBox(int32_t nx, int32_t ny, int32_t nz, const Vec3d& size)
{
    ModelFile m = BoxMesh(nx, ny, nz, size).build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    const double far = size.x;
    m.addFaceGroup(2, m.facesWhere([far](const Vec3d& p) { return p.x == far; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 0.3, -1.0}, true)};
    return m;
}

// Sound models whose smallest pivots are small for their own reasons, far above the rounding a
// mechanism keeps: a rod 1000 times as long as its section, a plate of 1/3000 of its span in
// one layer, a nearly incompressible block. Each solves, its smallest pivot ten times the
// threshold or more (measured: 2.7e-8, 7.8e-8 and 3.8e-6 with either solver at least).
TEST(NearlySingular, SlenderThinAndIncompressibleModelsSolve)
{
    struct Case {
        const char* name;
        ModelFile model;
    };
    ModelFile block = ClampedBox(2, 2, 2, {1.0, 1.0, 1.0});
    block.materials = {IsotropicMaterial(1, 2.1e11, 0.499999, 7850.0, 2.5e8)};
    const std::vector<Case> cases = {{"rod 1:1000", ClampedBox(100, 1, 1, {1.0, 0.001, 0.001})},
                                     {"plate 1/3000", ClampedBox(6, 6, 1, {3.0, 3.0, 0.001})},
                                     {"nu = 0.499999", block}};
    for (const Case& c : cases)
        for (const std::vector<std::string>& options : {std::vector<std::string>{"/p:2"}, {"/p:2", "/solver:1"}}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", " << options.back());
            const SolvedRun run = Solve(c.model, options);
            ASSERT_TRUE(run.results.ok) << run.child.output;
            EXPECT_GT(PrintedSmallestPivot(run.child.output), 1e-9) << run.child.output;
        }
}

} // namespace
