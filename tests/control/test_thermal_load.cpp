#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/pressed_blocks.h"
#include "tests/support/results_reader.h"

namespace {

constexpr double ALPHA = 1.2e-5;
constexpr double REFERENCE_TEMPERATURE = 20.0;

ChildResult RunWithThermalFile(const ModelFile& model, const std::string& thermal_bytes, const ScratchDir& dir,
                               std::vector<std::string> options)
{
    model.write(dir.file("m.msh"));
    WriteTextFile(dir.file("t.res"), thermal_bytes);
    options.insert(options.begin(), {"/in:m.msh", "/thermal:t.res"});
    return RunKorvath(options, dir.path());
}

// The results file of a thermal stress run: of kind 3, with the thermal records.
ResultsFile ThermalRunResults(const ScratchDir& dir)
{
    ResultsLayout layout;
    layout.thermal_points = true;
    ResultsFile f = ReadResultsFile(dir.file("m.out"), layout);
    EXPECT_EQ(f.kind, 3);
    return f;
}

// The thermal stress run of the model at p2, linear and in two load increments; the
// increments' console output goes with them.
struct ThermalRuns {
    ResultsFile linear, increments;
    std::string output;
};

ThermalRuns RunLinearAndInIncrements(const ModelFile& m, const ThermalLoadFile& t)
{
    const std::vector<std::string> run = {"/p:2", "/omp:2", "/epsCG:1e-10"};
    std::vector<std::string> increments = run;
    increments.insert(increments.end(), {"/nloadsteps:2", "/epsNL:1e-5"});
    ScratchDir linear_dir, increments_dir;
    const ChildResult linear_run = RunWithThermalFile(m, t.bytes(), linear_dir, run);
    const ChildResult increments_run = RunWithThermalFile(m, t.bytes(), increments_dir, increments);
    EXPECT_EQ(linear_run.status, 0) << linear_run.output;
    EXPECT_EQ(increments_run.status, 0) << increments_run.output;
    return {ThermalRunResults(linear_dir), ThermalRunResults(increments_dir), increments_run.output};
}

struct BadThermalFile {
    const char* name;
    std::function<void(ThermalLoadFile&)> damage;
    int code;
    std::string text = "";
};

void PrintTo(const BadThermalFile& c, std::ostream* os) { *os << c.name; }

class BadThermalFiles : public ::testing::TestWithParam<BadThermalFile> {};

// The file is read with the model, before any way is taken: the uniform field shows it.
TEST_P(BadThermalFiles, EndTheRunWithTheirCode)
{
    const ModelFile model = UnitTetrahedron().build();
    ThermalLoadFile t = UniformThermalLoad(model, 100.0f);
    GetParam().damage(t);
    ScratchDir dir;
    const ChildResult r = RunWithThermalFile(model, t.bytes(), dir, {"/uniform"});
    EXPECT_EQ(r.status, FatalStatus(GetParam().code)) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, GetParam().code, GetParam().text)) << r.output;
    EXPECT_FALSE(FileExists(dir.file("m.out")) && !ReadWholeFile(dir.file("m.out")).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadThermalFiles,
    ::testing::Values(BadThermalFile{"StressResults", [](ThermalLoadFile& t) { t.kind = 0; }, 33},
                      BadThermalFile{"ThermalStressResults", [](ThermalLoadFile& t) { t.kind = 3; }, 33},
                      BadThermalFile{"OneNodeTooMany", [](ThermalLoadFile& t) { t.counts[2] = 1; }, 33},
                      BadThermalFile{"OneEdgeTooFew", [](ThermalLoadFile& t) { t.counts[1] -= 1; }, 33},
                      // A negative count cannot make up for a wrong one.
                      BadThermalFile{"NegativeCount",
                                     [](ThermalLoadFile& t) {
                                         t.counts[0] = 5;
                                         t.counts[2] = -1;
                                     },
                                     33},
                      BadThermalFile{"EdgeWithoutMarker", [](ThermalLoadFile& t) { t.edge_marker = 0; }, 33},
                      BadThermalFile{"LastEdgeMissing", [](ThermalLoadFile& t) { t.edges.pop_back(); }, 13},
                      // The point goes into the results' thermal records.
                      BadThermalFile{"NanPoint", [](ThermalLoadFile& t) { t.nodes[2][1] = NAN; }, 33,
                                     "Bad point of node 2 in the thermal load file"},
                      BadThermalFile{"InfinitePointOfAnEdge", [](ThermalLoadFile& t) { t.edges[4][0] = -INFINITY; }, 33,
                                     "Bad point of edge 4 in the thermal load file"}),
    [](const ::testing::TestParamInfo<BadThermalFile>& info) { return info.param.name; });

// Counts split between the 3-dof and the 6-dof classes pass when their sums match, and the
// signature is not compared. The results file of a thermal load is of kind 3 and carries the
// file's point and temperature in every record.
TEST(ThermalLoadFile, UniformFieldOfAThermalRunCarriesTheTemperatures)
{
    const ModelFile model = UnitTetrahedron().build();
    ThermalLoadFile t = UniformThermalLoad(model, 0.0f);
    t.counts = {3, 5, 1, 1};
    for (size_t k = 0; k < t.nodes.size(); ++k)
        t.nodes[k][3] = 10.0f + static_cast<float>(k);
    for (size_t k = 0; k < t.edges.size(); ++k)
        t.edges[k][3] = 20.0f + static_cast<float>(k);
    std::string bytes = t.bytes();
    std::memcpy(&bytes[0], "Thermo", 6);
    ScratchDir dir;
    const ChildResult r = RunWithThermalFile(model, bytes, dir, {"/uniform"});
    ASSERT_EQ(r.status, 0) << r.output;
    const ResultsFile f = ThermalRunResults(dir);
    ASSERT_TRUE(f.ok) << f.error;
    ASSERT_EQ(f.entities3.size(), 10u);
    for (size_t k = 0; k < 4; ++k)
        EXPECT_EQ(f.entities3[k].thermal_point, t.nodes[k]) << "node " << k;
    for (size_t k = 0; k < 6; ++k)
        EXPECT_EQ(f.entities3[4 + k].thermal_point, t.edges[k]) << "edge " << k;
}

struct Heating {
    int p;
    double gradient; // dT/dx per unit length
};

void PrintTo(const Heating& h, std::ostream* os) { *os << "p" << h.p << (h.gradient != 0.0 ? "_gradient" : ""); }

class FreeCube : public ::testing::TestWithParam<Heating> {};

// A unit cube held only against rigid motion and heated by dT = dT0 + g x expands freely and
// stays free of stress. Its displacement u = alpha (dT0 x + g (x^2 - y^2 - z^2) / 2, dT0 y + g
// x y, dT0 z + g x z) keeps the three supports at rest; from p2 on it is exact, which holds
// only when the edge temperatures enter as hierarchic amplitudes.
TEST_P(FreeCube, HeatedExpandsWithoutStress)
{
    const double dT0 = 100.0, g = GetParam().gradient;
    ModelFile m = BoxMesh(1, 1, 1, {1.0, 1.0, 1.0}).build();
    m.materials = {SteelMaterial(1)};
    m.materials[0].attrs[MA_ALPHA_OFFSET] = ConstantAttr(REFERENCE_TEMPERATURE);
    m.addNodeGroup(1, m.nodesWhere([](const Vec3d& x) { return x.x == 0.0 && x.y == 0.0 && x.z == 0.0; }));
    m.addNodeGroup(2, m.nodesWhere([](const Vec3d& x) { return x.x == 1.0 && x.y == 0.0 && x.z == 0.0; }));
    m.addNodeGroup(3, m.nodesWhere([](const Vec3d& x) { return x.x == 0.0 && x.y == 1.0 && x.z == 0.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), FixedConstraint(2, 2, 0x6), FixedConstraint(3, 3, 0x4)};
    ThermalLoadFile t = UniformThermalLoad(m, 0.0f);
    for (auto* records : {&t.nodes, &t.edges})
        for (std::array<float, 4>& r : *records)
            r[3] = static_cast<float>(REFERENCE_TEMPERATURE + dT0 + g * r[0]);
    ScratchDir dir;
    const ChildResult r =
        RunWithThermalFile(m, t.bytes(), dir, {"/p:" + std::to_string(GetParam().p), "/omp:2", "/epsCG:1e-14"});
    ASSERT_EQ(r.status, 0) << r.output;
    const ResultsFile f = ThermalRunResults(dir);
    ASSERT_TRUE(f.ok) << f.error;
    ASSERT_EQ(f.entities3.size(), m.nodes.size() + m.edges.size());
    const double scale = ALPHA * (dT0 + std::fabs(g));
    // The hierarchic blocks are stored in single precision.
    const double tolerance = GetParam().p > 1 ? 1e-5 : 1e-6;
    for (size_t i = 0; i < m.nodes.size(); ++i) {
        const Vec3d& x = m.nodes[i].xyz;
        const std::array<float, 6>& u = f.entities3[i].displacement;
        EXPECT_NEAR(u[0], ALPHA * (dT0 * x.x + 0.5 * g * (x.x * x.x - x.y * x.y - x.z * x.z)), tolerance * scale) << i;
        EXPECT_NEAR(u[1], ALPHA * (dT0 + g * x.x) * x.y, tolerance * scale) << "node " << i;
        EXPECT_NEAR(u[2], ALPHA * (dT0 + g * x.x) * x.z, tolerance * scale) << "node " << i;
    }
    const double stress_scale = 2.1e11 * scale;
    for (size_t i = 0; i < f.entities3.size(); ++i)
        for (int c = 0; c < 6; ++c)
            EXPECT_NEAR(f.entities3[i].stress[c], 0.0, tolerance * stress_scale)
                << "entity " << i << " component " << c;
    // The supports take nothing.
    for (const ReactionRecord& c : f.constraints)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(c.force[k], 0.0, tolerance * stress_scale) << "constraint " << c.id;
}

INSTANTIATE_TEST_SUITE_P(Heatings, FreeCube, ::testing::Values(Heating{1, 0.0}, Heating{2, 0.0}, Heating{2, 50.0}));

// A bar of 3 x 1 x 1 (or a strip of 3 x 1 of shells, held out of its plane) heated
// uniformly by 20 degrees, held on its planes x = 0, y = 0 and z = 0 in their normal
// directions (so it may expand freely), and when clamped also on x = 3 in x. The free bar
// expands by alpha dT in every direction without stress; the clamped one keeps its length,
// takes -E alpha dT along it and by that widens by (1 + nu) alpha dT. The load increments of
// the thermal load give the same as the linear run: its thermal stresses are carried through
// the increments (the mechanical stresses the thermal load balances, and the thermal part).
struct HeatedCase {
    const char* name;
    bool shell;
    bool clamped;
};

void PrintTo(const HeatedCase& c, std::ostream* os) { *os << c.name; }

class HeatedBar : public ::testing::TestWithParam<HeatedCase> {};

TEST_P(HeatedBar, LoadIncrementsMatchTheLinearRun)
{
    const HeatedCase& c = GetParam();
    constexpr double LENGTH = 3.0, HEATING = 20.0, YOUNG = 2.1e11, POISSON = 0.3;
    ModelFile m = c.shell ? PlateMesh(3, 1, LENGTH, 1.0).build() : BoxMesh(3, 1, 1, {LENGTH, 1.0, 1.0}).build();
    m.materials = {SteelMaterial(1)};
    m.materials[0].attrs[MA_ALPHA_OFFSET] = ConstantAttr(REFERENCE_TEMPERATURE);
    const std::function<bool(const Vec3d&)> planes[4] = {[](const Vec3d& p) { return p.x == 0.0; },
                                                         [](const Vec3d& p) { return p.y == 0.0; },
                                                         [](const Vec3d& p) { return p.z == 0.0; },
                                                         [=](const Vec3d& p) { return p.x == LENGTH; }};
    for (int32_t k = 0; k < 4; ++k) {
        if (c.shell)
            m.addNodeGroup(k + 1, m.nodesWhere(planes[k]));
        else
            m.addFaceGroup(k + 1, m.facesWhere(planes[k]));
    }
    // The shells' plane z = 0 is the whole strip: it keeps it, and its rotations.
    m.loads = {FixedConstraint(1, 1, 0x1), FixedConstraint(2, 2, 0x2), FixedConstraint(3, 3, c.shell ? 0x3c : 0x4)};
    if (c.clamped)
        m.loads.push_back(FixedConstraint(4, 4, 0x1));
    ThermalLoadFile t = UniformThermalLoad(m, static_cast<float>(REFERENCE_TEMPERATURE + HEATING));
    if (c.shell)
        t.counts = {0, 0, t.counts[0], t.counts[1]};
    const ThermalRuns runs = RunLinearAndInIncrements(m, t);
    ASSERT_NE(runs.output.find("Load increment 2\n"), std::string::npos);
    const ResultsFile &a = runs.linear, &b = runs.increments;
    ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
    const std::vector<EntityResult>& ea = c.shell ? a.entities6 : a.entities3;
    const std::vector<EntityResult>& eb = c.shell ? b.entities6 : b.entities3;
    ASSERT_EQ(ea.size(), m.nodes.size() + m.edges.size());
    ASSERT_EQ(eb.size(), ea.size());

    const double strain = ALPHA * HEATING, stress = YOUNG * strain;
    const double lateral = c.clamped ? (1.0 + POISSON) * strain : strain;
    // xx, xy, xz, yy, yz, zz
    const std::array<double, 6> expected = {c.clamped ? -stress : 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    for (size_t i = 0; i < m.nodes.size(); ++i) {
        const Vec3d& x = m.nodes[i].xyz;
        const std::array<float, 6>& u = eb[i].displacement;
        EXPECT_NEAR(u[0], c.clamped ? 0.0 : strain * x.x, 1e-3 * strain * LENGTH) << "node " << i;
        EXPECT_NEAR(u[1], lateral * x.y, 1e-3 * strain * LENGTH) << "node " << i;
        EXPECT_NEAR(u[2], lateral * x.z, 1e-3 * strain * LENGTH) << "node " << i;
    }
    for (size_t i = 0; i < ea.size(); ++i)
        for (int k = 0; k < 6; ++k) {
            EXPECT_NEAR(ea[i].displacement[k], eb[i].displacement[k], 1e-3 * strain * LENGTH)
                << "entity " << i << " component " << k;
            for (const EntityResult* e : {&ea[i], &eb[i]}) {
                EXPECT_NEAR(e->stress[k], expected[k], 1e-3 * stress) << "entity " << i << " component " << k;
                if (c.shell) {
                    EXPECT_NEAR(e->stress2[k], expected[k], 1e-3 * stress) << "entity " << i << " component " << k;
                }
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Supports, HeatedBar,
                         ::testing::Values(HeatedCase{"Free", false, false}, HeatedCase{"Clamped", false, true},
                                           HeatedCase{"FreeShells", true, false},
                                           HeatedCase{"ClampedShells", true, true}),
                         [](const ::testing::TestParamInfo<HeatedCase>& info) { return info.param.name; });

// The solid beam continued by a shell strip, heated uniformly by 20 degrees and held on the
// solid's planes x = 0, y = 0 and z = 0 in their normal directions: both halves expand
// freely by alpha dT (the strip at its mid-height moved up with the solid), nothing turns and
// nothing is stressed, in the linear run and in load increments alike.
TEST(HeatedMixedBeam, ExpandsFreelyInIncrementsAsLinearly)
{
    constexpr double HEATING = 20.0, HALF = 1.0, SIDE = 0.2;
    int32_t solid_nodes = 0;
    ModelFile m = SolidBeamContinuedByShell(3, {HALF, SIDE, SIDE}, &solid_nodes);
    m.materials = {SteelMaterial(1)};
    m.materials[0].attrs[MA_ALPHA_OFFSET] = ConstantAttr(REFERENCE_TEMPERATURE);
    const std::function<bool(const Vec3d&)> planes[3] = {[](const Vec3d& p) { return p.x == 0.0; },
                                                         [](const Vec3d& p) { return p.y == 0.0 && p.x <= HALF; },
                                                         [](const Vec3d& p) { return p.z == 0.0; }};
    for (int32_t k = 0; k < 3; ++k)
        m.addFaceGroup(k + 1, m.facesWhere(planes[k]));
    m.loads = {FixedConstraint(1, 1, 0x1), FixedConstraint(2, 2, 0x2), FixedConstraint(3, 3, 0x4)};
    // The solid's entities come first in both lists: its nodes, then its edges.
    ThermalLoadFile t = UniformThermalLoad(m, static_cast<float>(REFERENCE_TEMPERATURE + HEATING));
    int32_t solid_edges = 0;
    for (const ModelEdge& e : m.edges)
        solid_edges += e.first <= solid_nodes && e.second <= solid_nodes ? 1 : 0;
    t.counts = {solid_nodes, solid_edges, static_cast<int32_t>(m.nodes.size()) - solid_nodes,
                static_cast<int32_t>(m.edges.size()) - solid_edges};

    const ThermalRuns runs = RunLinearAndInIncrements(m, t);
    const ResultsFile &a = runs.linear, &b = runs.increments;
    ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
    ASSERT_EQ(a.num6Dnodes, static_cast<int32_t>(m.nodes.size()) - solid_nodes);

    const double strain = ALPHA * HEATING, stress = 2.1e11 * strain, length = 2.0 * HALF;
    for (const ResultsFile* f : {&a, &b}) {
        const std::string run_name = f == &a ? "linear" : "increments";
        for (size_t i = 0; i < m.nodes.size(); ++i) {
            const bool shell = static_cast<int32_t>(i) >= solid_nodes;
            const EntityResult& e = shell ? f->entities6.at(i - solid_nodes) : f->entities3.at(i);
            const Vec3d& x = m.nodes[i].xyz;
            const double expected[3] = {strain * x.x, strain * x.y, strain * x.z};
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(e.displacement[c], expected[c], 1e-3 * strain * length) << run_name << " node " << i;
            for (int c = 3; c < (shell ? 6 : 3); ++c)
                EXPECT_NEAR(e.displacement[c], 0.0, 1e-3 * strain) << run_name << " node " << i;
            for (int c = 0; c < 6; ++c) {
                EXPECT_NEAR(e.stress[c], 0.0, 1e-3 * stress) << run_name << " node " << i << " component " << c;
                if (shell) {
                    EXPECT_NEAR(e.stress2[c], 0.0, 1e-3 * stress) << run_name << " node " << i << " component " << c;
                }
            }
        }
    }
}

} // namespace

namespace {

// One temperature far beyond any material's range on a model with a contact: the load it
// gives cannot be held, and the solve read past the condensed blocks on it.
TEST(ThermalLoadFile, ATemperatureWhoseLoadIsNotFiniteIsFatal33)
{
    ModelFile m = PressedNonMatchingBlocks();
    for (ModelMaterial& mat : m.materials)
        mat.attrs[MA_ALPHA_OFFSET] = ConstantAttr(REFERENCE_TEMPERATURE);
    ThermalLoadFile t = UniformThermalLoad(m, static_cast<float>(REFERENCE_TEMPERATURE));
    t.nodes[3][3] = -3e38f;
    ScratchDir dir;
    const ChildResult r = RunWithThermalFile(m, t.bytes(), dir, {"/p:2"});
    EXPECT_EQ(r.status, FatalStatus(33)) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, 33, "The temperatures of the thermal load file give a load that is not finite"))
        << r.output;
    ExpectNothingLeftByFatal(dir, "m.out");
}

} // namespace
