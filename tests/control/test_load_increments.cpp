#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"
#include "tests/support/test_host.h"
#include "tests/support/test_math.h"

namespace {

constexpr double BEAM_YOUNG = 1.0e7;
constexpr double LENGTH = 10.0; // of a strip of unit square section
constexpr double BENDING_STIFFNESS = BEAM_YOUNG / 12.0;

// A strip along x clamped at x = 0 (label 1) under a total force P in -z on its end face
// (label 2), which keeps its direction as the strip bends.
ModelFile Strip(double force, int32_t cells)
{
    ModelFile m = BoxMesh(cells, 1, 1, {LENGTH, 1.0, 1.0}).build();
    m.materials = {IsotropicMaterial(1, BEAM_YOUNG, 0.0, 1.0, 1.0e5)};
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == LENGTH; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 0.0, -force}, true)};
    return m;
}

// The mean displacement of the end face's vertex nodes.
Vec3d TipDisplacement(const ModelFile& m, const ResultsFile& f)
{
    const std::vector<Vec3d> u = EntityDisplacements(f, m.nodes.size());
    Vec3d sum{0.0, 0.0, 0.0};
    int32_t count = 0;
    for (size_t i = 0; i < u.size(); ++i)
        if (m.nodes[i].xyz.x == LENGTH) {
            sum = Vec3d{sum.x + u[i].x, sum.y + u[i].y, sum.z + u[i].z};
            ++count;
        }
    return Vec3d{sum.x / count, sum.y / count, sum.z / count};
}

// The inextensible elastica of a cantilever under a tip force of fixed direction,
// theta'' = -alpha cos(theta) over s in [0, 1] with theta(0) = 0 and theta'(1) = 0
// (alpha = P L^2 / EI), solved by shooting on theta'(0) with RK4: the tip deflection and
// the end's pull-in, both over L.
struct Elastica {
    double deflection;
    double shortening;
};

Elastica SolveElastica(double alpha)
{
    constexpr int32_t STEPS = 2000;
    // State: theta, theta', y, x.
    auto integrate = [&](double kappa0, double* out) {
        double s[4] = {0.0, kappa0, 0.0, 0.0};
        const double h = 1.0 / STEPS;
        auto rate = [&](const double* v, double* d) {
            d[0] = v[1];
            d[1] = -alpha * std::cos(v[0]);
            d[2] = std::sin(v[0]);
            d[3] = std::cos(v[0]);
        };
        for (int32_t i = 0; i < STEPS; ++i) {
            double k1[4], k2[4], k3[4], k4[4], t[4];
            rate(s, k1);
            for (int c = 0; c < 4; ++c)
                t[c] = s[c] + 0.5 * h * k1[c];
            rate(t, k2);
            for (int c = 0; c < 4; ++c)
                t[c] = s[c] + 0.5 * h * k2[c];
            rate(t, k3);
            for (int c = 0; c < 4; ++c)
                t[c] = s[c] + h * k3[c];
            rate(t, k4);
            for (int c = 0; c < 4; ++c)
                s[c] += h / 6.0 * (k1[c] + 2.0 * k2[c] + 2.0 * k3[c] + k4[c]);
        }
        std::copy(s, s + 4, out);
    };
    double low = 0.0, high = alpha, end[4];
    for (int32_t i = 0; i < 60; ++i) {
        const double mid = 0.5 * (low + high);
        integrate(mid, end);
        (end[1] < 0.0 ? low : high) = mid;
    }
    integrate(0.5 * (low + high), end);
    return Elastica{end[2], 1.0 - end[3]};
}

TEST(Elastica, MatchesTheClassicalTable)
{
    // PL^2/EI = 1: tip deflection 0.3017 L (Bisshopp and Drucker).
    EXPECT_NEAR(SolveElastica(1.0).deflection, 0.3017, 2e-4);
    // Small loads: the linear PL^3 / 3EI.
    EXPECT_NEAR(SolveElastica(1e-3).deflection, 1e-3 / 3.0, 1e-8);
}

const std::vector<std::string> FINE_CG = {"/p:2", "/epsCG:1e-8", "/omp:1"};

std::vector<std::string> With(std::vector<std::string> options, const std::vector<std::string>& more)
{
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

// The strip of Strip held at its end face in z at -deflection instead of loaded there.
ModelFile BentStrip(double deflection, int32_t cells)
{
    ModelFile m = Strip(0.0, cells);
    m.loads = {FixedConstraint(1, 1, 0x7), FixedConstraint(2, 2, 0x4, {0.0, 0.0, -deflection, 0.0, 0.0, 0.0})};
    return m;
}

struct SmallCase {
    const char* name;
    bool prescribed; // the end is moved instead of loaded
    int32_t steps;
    int32_t p; // the p levels of both runs
    double reach; // the least share of the beam's deflection the level's mesh reaches
};

class SmallIncrements : public ::testing::TestWithParam<SmallCase> {};

// Under a load or a prescribed end motion whose deflection is a millionth of the length the
// increments reach the linear solution: the load factor, the residual, the internal forces
// of the stored stresses and the rewrite of the prescribed values agree with the linear
// system. Prescribed motion is reached exactly by final steps in every increment; a load
// alone needs none.
TEST_P(SmallIncrements, GiveTheLinearSolution)
{
    const SmallCase& c = GetParam();
    const double deflection = 1e-6 * LENGTH;
    const double force = deflection * 3.0 * BENDING_STIFFNESS / (LENGTH * LENGTH * LENGTH);
    const ModelFile m = c.prescribed ? BentStrip(deflection, 4) : Strip(force, 4);
    const std::vector<std::string> options = {"/p:" + std::to_string(c.p), "/epsCG:1e-8", "/omp:1"};
    const SolvedRun linear = Solve(m, options);
    const SolvedRun increments =
        Solve(m, With(options, {"/nloadsteps:" + std::to_string(c.steps), "/epsNL:1e-4"}));
    ASSERT_TRUE(linear.results.ok && increments.results.ok) << increments.child.output;
    const std::string& out = increments.child.output;
    EXPECT_NE(out.find("Load increment " + std::to_string(c.steps) + "\n"), std::string::npos);
    EXPECT_EQ(CountOccurrences(out, "Final steps\n"), c.prescribed ? static_cast<size_t>(c.steps) : 0u) << out;

    const DisplacementDifference d = CompareDisplacements(EntityDisplacements(linear.results, m.nodes.size()),
                                                         EntityDisplacements(increments.results, m.nodes.size()));
    EXPECT_GT(d.largest_z, c.reach * deflection);
    EXPECT_LT(d.difference, 1e-3 * d.largest_z) << out;
}

INSTANTIATE_TEST_SUITE_P(LoadIncrements, SmallIncrements,
                         ::testing::Values(SmallCase{"LoadInOneIncrement", false, 1, 2, 0.5},
                                           SmallCase{"LoadInFiveIncrements", false, 5, 2, 0.5},
                                           SmallCase{"MotionInThreeIncrements", true, 3, 2, 0.5},
                                           // The first level alone (linear tetrahedra, stiff in
                                           // bending): the increments park its fixes.
                                           SmallCase{"LoadInTwoIncrementsAtP1", false, 2, 1, 0.05},
                                           SmallCase{"MotionInTwoIncrementsAtP1", true, 2, 1, 0.5}),
                         [](const ::testing::TestParamInfo<SmallCase>& i) { return i.param.name; });

// A tip force of PL^2/EI near 2 bends the strip through about 45 degrees: the tip deflection
// follows the elastica of the strip's own bending stiffness (taken from its linear solution,
// which the discretisation makes a little stiffer than EI), well below the linear value.
TEST(LoadIncrements, CantileverFollowsTheElastica)
{
    const double force = 2.0 * BENDING_STIFFNESS / (LENGTH * LENGTH);
    const ModelFile m = Strip(force, 10);
    const SolvedRun linear = Solve(m, FINE_CG);
    const SolvedRun increments = Solve(m, With(FINE_CG, {"/lgdeform"}));
    ASSERT_TRUE(linear.results.ok && increments.results.ok);
    const double linear_deflection = -TipDisplacement(m, linear.results).z;
    const Vec3d tip = TipDisplacement(m, increments.results);
    const double alpha = 3.0 * linear_deflection / LENGTH;
    const Elastica e = SolveElastica(alpha);
    EXPECT_NEAR(-tip.z / LENGTH, e.deflection, 0.03 * e.deflection) << "alpha = " << alpha << increments.child.output;
    EXPECT_NEAR(-tip.x / LENGTH, e.shortening, 0.1 * e.shortening);
    EXPECT_LT(-tip.z, 0.8 * linear_deflection);

    // The clamp holds the load: the internal forces at its faces (two groups, one per run of
    // faces) sum to P up and nothing along x.
    Vec3d held{0.0, 0.0, 0.0};
    double moment = 0.0;
    for (const ReactionRecord& g : increments.results.groups) {
        held = Vec3d{held.x + g.force[0], held.y + g.force[1], held.z + g.force[2]};
        moment += g.moment[1];
    }
    EXPECT_EQ(increments.results.groups.size(), 2u);
    EXPECT_NEAR(held.z, force, 0.01 * force);
    EXPECT_NEAR(held.x, 0.0, 0.03 * force);
    EXPECT_NEAR(held.y, 0.0, 0.01 * force);
    // The clamp's moment is that of the load at the tip where the strip has drawn it in,
    // not at the length of the straight strip.
    EXPECT_NEAR(std::fabs(moment), force * (LENGTH + tip.x), 0.01 * force * LENGTH);
}

} // namespace

namespace {

constexpr double PLATE_YOUNG = 2.0e11;
constexpr double PLATE_POISSON = 0.3;

// The unit square plate (thickness DEFAULT_SHELL_THICKNESS) of n x n cells, clamped along
// its four sides (labels 1 to 4: x = 0, x = 1, y = 0, y = 1; all six dofs) and under a
// uniform pressure (label 5).
ModelFile ClampedPlate(int32_t n, double pressure)
{
    ModelFile m = PlateMesh(n, n, 1.0, 1.0).build();
    m.materials = {IsotropicMaterial(1, PLATE_YOUNG, PLATE_POISSON, 7850.0, 2.5e8)};
    const std::array<std::function<bool(const Vec3d&)>, 4> sides = {
        [](const Vec3d& x) { return x.x == 0.0; }, [](const Vec3d& x) { return x.x == 1.0; },
        [](const Vec3d& x) { return x.y == 0.0; }, [](const Vec3d& x) { return x.y == 1.0; }};
    for (int32_t k = 0; k < 4; ++k) {
        m.addNodeGroup(k + 1, m.nodesWhere(sides[k]));
        m.loads.push_back(FixedConstraint(k + 1, k + 1, 0x3f));
    }
    std::vector<int32_t> faces;
    for (int32_t f = 0; f < static_cast<int32_t>(m.faces.size()); ++f)
        faces.push_back(f);
    m.addFaceGroup(5, faces);
    m.loads.push_back(PressureLoad(5, 5, pressure));
    return m;
}

// The largest deflection of the plate's vertex nodes.
double PlateDeflection(const ModelFile& m, const ResultsFile& f)
{
    double w = 0.0;
    for (size_t i = 0; i < m.nodes.size() && i < f.entities6.size(); ++i)
        w = std::max(w, static_cast<double>(std::fabs(f.entities6[i].displacement[2])));
    return w;
}

// The pressure that gives a linear centre deflection of ratio times the thickness.
double PlatePressure(double ratio)
{
    const double t = DEFAULT_SHELL_THICKNESS;
    const double rigidity = PLATE_YOUNG * t * t * t / (12.0 * (1.0 - PLATE_POISSON * PLATE_POISSON));
    return ratio * t * rigidity / 0.00126; // clamped square plate: w = 0.00126 q a^4 / D
}

const std::vector<std::string> PLATE_RUN = {"/omp:1", "/epsCG:1e-8"};

// The force the plate's supports report, summed over the groups, and that of the
// constraint of the side x = 0 (which shares its corners with the sides it meets).
struct HeldLoad {
    Vec3d force{0.0, 0.0, 0.0}, side{0.0, 0.0, 0.0};
};

HeldLoad Held(const ResultsFile& f)
{
    HeldLoad h;
    for (const ReactionRecord& g : f.groups)
        h.force = Vec3d{h.force.x + g.force[0], h.force.y + g.force[1], h.force.z + g.force[2]};
    EXPECT_EQ(f.constraints.size(), 4u);
    for (const ReactionRecord& c : f.constraints)
        if (c.id == 1)
            h.side = Vec3d{c.force[0], c.force[1], c.force[2]};
    return h;
}

// A plate whose deflection is a thousandth of its thickness bends as the linear plate; at
// twice its thickness the membrane it stretches carries much of the load, so it deflects
// clearly less than the linear plate.
TEST(ShellIncrements, PlateStiffensAsItStretches)
{
    const ModelFile small = ClampedPlate(6, PlatePressure(1e-3));
    const SolvedRun linear_small = Solve(small, PLATE_RUN);
    const SolvedRun increments_small = Solve(small, With(PLATE_RUN, {"/nloadsteps:1", "/epsNL:1e-4"}));
    ASSERT_TRUE(linear_small.results.ok && increments_small.results.ok);
    EXPECT_NE(increments_small.child.output.find("Nonlinear times: assembly = "), std::string::npos);
    const double w_linear = PlateDeflection(small, linear_small.results);
    EXPECT_GT(w_linear, 0.5e-3 * DEFAULT_SHELL_THICKNESS);
    EXPECT_NEAR(PlateDeflection(small, increments_small.results), w_linear, 1e-3 * w_linear)
        << increments_small.child.output;
    // The supports hold the whole pressure, a quarter on each side, as in the linear run.
    const HeldLoad held_linear = Held(linear_small.results), held_small = Held(increments_small.results);
    const double total_small = PlatePressure(1e-3);
    EXPECT_NEAR(std::fabs(held_linear.force.z), total_small, 1e-3 * total_small);
    EXPECT_NEAR(held_small.force.z, held_linear.force.z, 1e-3 * total_small) << increments_small.child.output;
    EXPECT_NEAR(held_small.side.z, 0.25 * held_linear.force.z, 1e-3 * total_small);
    EXPECT_NEAR(held_small.force.x, 0.0, 1e-3 * total_small);
    EXPECT_NEAR(held_small.force.y, 0.0, 1e-3 * total_small);

    const ModelFile large = ClampedPlate(6, PlatePressure(2.0));
    const SolvedRun linear_large = Solve(large, PLATE_RUN);
    const SolvedRun increments_large = Solve(large, With(PLATE_RUN, {"/lgdeform"}));
    ASSERT_TRUE(linear_large.results.ok && increments_large.results.ok);
    const double ratio = PlateDeflection(large, increments_large.results) / PlateDeflection(large, linear_large.results);
    EXPECT_LT(ratio, 0.8) << increments_large.child.output;
    EXPECT_GT(ratio, 0.3);
    // Large deflection: the supports still hold the load (the pressure follows the faces,
    // which tilt by a few degrees at most), and each side also holds the membrane the plate
    // stretches, which the linear plate does not have; opposite sides' pulls cancel.
    const HeldLoad held_large = Held(increments_large.results), held_linear_large = Held(linear_large.results);
    const double total_large = PlatePressure(2.0);
    EXPECT_NEAR(std::fabs(held_large.force.z), total_large, 0.01 * total_large) << increments_large.child.output;
    EXPECT_GT(held_large.force.z * held_linear.force.z, 0.0);
    EXPECT_NEAR(held_large.force.x, 0.0, 1e-3 * total_large);
    EXPECT_NEAR(held_large.force.y, 0.0, 1e-3 * total_large);
    EXPECT_NEAR(held_linear_large.side.x, 0.0, 1e-3 * total_large);
    EXPECT_GT(std::fabs(held_large.side.x), 0.05 * total_large) << increments_large.child.output;
}

} // namespace

namespace {

// The increments have no iteration limit: a run that would go on for very long ends at the
// host's cancel with error 27, inside the increments, and leaves no work file behind.
TEST(LoadIncrements, HostCancelEndsTheIncrements)
{
    constexpr uint32_t ITEM = 9;
    ScratchDir host_dir, run_dir;
    setenv("SOLVER_HOST_DIR", host_dir.path().c_str(), 1);
    TestHost host(host_dir.path(), ITEM);
    host.cancelAtPoll(200);
    Strip(1.0, 4).write(run_dir.file("m.msh"));
    const ChildResult r = RunKorvath(
        {"/in:m.msh", "/omp:1", "/p:2", "/nloadsteps:1000000", "/ind:" + std::to_string(ITEM << 16)}, run_dir.path());
    unsetenv("SOLVER_HOST_DIR");
    EXPECT_EQ(r.status, FatalStatus(27)) << r.output.substr(0, 2000);
    EXPECT_NE(r.output.find("Nonlinear iteration"), std::string::npos);
    EXPECT_NE(r.output.find("Fatal error #27: Simulation cancelled by the user."), std::string::npos);
    for (const std::string& name : run_dir.entries())
        EXPECT_NE(name.rfind("Zel", 0), 0u) << name;
}

class StopSignal : public ::testing::TestWithParam<int> {};

// The same run stopped from the shell ends by the signal, with the work file removed.
TEST_P(StopSignal, EndsTheIncrementsWithoutAWorkFile)
{
    const int signal_number = GetParam();
    ScratchDir run_dir;
    Strip(1.0, 4).write(run_dir.file("m.msh"));
    const ChildResult r = RunKorvathSignalledAt({"/in:m.msh", "/omp:1", "/p:2", "/nloadsteps:1000000"},
                                                run_dir.path(), "Nonlinear iteration 3:", signal_number);
    EXPECT_EQ(r.status, 256 + signal_number) << r.output.substr(0, 2000);
    for (const std::string& name : run_dir.entries())
        EXPECT_NE(name.rfind("Zel", 0), 0u) << name;
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGINT ? std::string("SIGINT") : std::string("SIGTERM");
                         });

} // namespace
