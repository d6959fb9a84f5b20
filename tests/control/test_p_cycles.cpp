#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"
#include "tests/support/ring_mesh.h"
#include "tests/support/test_math.h"

namespace {

// The vertex-node displacements of a run.
std::vector<Vec3d> VertexDisplacements(const ModelFile& m, const ResultsFile& f)
{
    return EntityDisplacements(f, m.nodes.size());
}

// A prism 2 x 1 x 1 pulled by p on its end x = 2 and held with the least supports: every
// order represents the exact linear field u = (p x, -nu p y, -nu p z) / E.
ModelFile TensionPrism(double pressure)
{
    ModelFile m = BoxMesh(4, 2, 2, {2.0, 1.0, 1.0}).build();
    m.materials = {IsotropicMaterial(1, YOUNG, 0.3, 7850.0, 2.5e8)};
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == 2.0; }));
    m.addNodeGroup(3, m.nodesWhere([](const Vec3d& p) { return p.x == 0 && p.y == 0 && p.z == 0; }));
    m.addNodeGroup(4, m.nodesWhere([](const Vec3d& p) { return p.x == 0 && p.y == 1 && p.z == 0; }));
    m.loads = {FixedConstraint(1, 1, 0x1), FixedConstraint(3, 2, 0x7), FixedConstraint(4, 3, 0x4),
               PressureLoad(2, 4, -pressure)};
    return m;
}

class PCycles : public ::testing::TestWithParam<int32_t> {};

TEST_P(PCycles, UniaxialTensionIsExact)
{
    const double pressure = 1.0e6, nu = 0.3, scale = pressure / YOUNG;
    const ModelFile m = TensionPrism(pressure);
    const SolvedRun r = Solve(m, {"/p:" + std::to_string(GetParam())});
    // The p2 stresses have no jump to their averages: no element is selected after the
    // first refined cycle, which ends the run there.
    if (GetParam() > 1) {
        EXPECT_NE(r.child.output.find("order = 2: 0 elements selected for refinement, ratio = 0\n"), std::string::npos)
            << r.child.output;
        EXPECT_EQ(r.child.output.find("order = 3:"), std::string::npos);
    }
    EXPECT_EQ(r.results.observables.size(), static_cast<size_t>(std::min(GetParam(), 2)));
    const std::vector<Vec3d> u = VertexDisplacements(m, r.results);
    ASSERT_EQ(u.size(), m.nodes.size());
    for (size_t i = 0; i < u.size(); ++i) {
        const Vec3d& x = m.nodes[i].xyz;
        EXPECT_NEAR(u[i].x, scale * x.x, 1e-5 * 2 * scale) << "node " << i;
        EXPECT_NEAR(u[i].y, -nu * scale * x.y, 1e-5 * 2 * scale) << "node " << i;
        EXPECT_NEAR(u[i].z, -nu * scale * x.z, 1e-5 * 2 * scale) << "node " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, PCycles, ::testing::Values(1, 2, 3, 4),
                         [](const ::testing::TestParamInfo<int32_t>& info) { return "p" + std::to_string(info.param); });

// A cantilever 8 x 1 x 1 of 4 x 1 x 1 hexahedra (24 tetrahedra), clamped at x = 0 and
// loaded at its tip; without contraction (nu = 0) the clamp restrains no warping, and the
// beam with shear deflection, P L^3 / (3 E I) + P L / (k G A) with k = 5/6, holds. So coarse
// a mesh leaves errors that p2 does not remove, and the selection takes the cycles to p4.
constexpr double BEAM_FORCE = 1.0e3, BEAM_LENGTH = 8.0;

ModelFile Cantilever(int32_t nx)
{
    ModelFile m = BoxMesh(nx, 1, 1, {BEAM_LENGTH, 1.0, 1.0}).build();
    m.materials = {IsotropicMaterial(1, YOUNG, 0.0, 7850.0, 2.5e8)};
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == BEAM_LENGTH; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 0.0, -BEAM_FORCE}, true)};
    return m;
}

// The mean of a value over the vertex nodes that pass a test.
double MeanOver(const ModelFile& m, const std::function<bool(const Vec3d&)>& where,
                const std::function<double(size_t)>& value)
{
    double sum = 0.0;
    int count = 0;
    for (size_t i = 0; i < m.nodes.size(); ++i)
        if (where(m.nodes[i].xyz)) {
            sum += value(i);
            ++count;
        }
    return sum / count;
}

// The runs /p:1 to /p:4 of the coarse cantilever with observables over every entity.
// ctest runs every test in a process of its own, so the checks of these runs share one test.
struct CoarseCantileverRuns {
    ModelFile model = Cantilever(4);
    std::vector<SolvedRun> runs;

    CoarseCantileverRuns()
    {
        model.tagged.push_back(AdaptivityRecord(7, 1.0, {}, {}, {}, {}));
        for (int32_t p = 1; p <= 4; ++p)
            runs.push_back(Solve(model, {"/p:" + std::to_string(p)}));
    }
    const SolvedRun& run(int32_t p) const { return runs[static_cast<size_t>(p - 1)]; }

    double tip(int32_t p) const
    {
        const ResultsFile& f = run(p).results;
        return -MeanOver(model, [](const Vec3d& x) { return x.x == BEAM_LENGTH; },
                         [&f](size_t i) { return f.entities3[i].displacement[2]; });
    }
    // The bending stress xx at mid-span on the face z = z0 (nodal values).
    double midSpanStress(int32_t p, double z0) const
    {
        const ResultsFile& f = run(p).results;
        return MeanOver(model, [z0](const Vec3d& x) { return x.x == 0.5 * BEAM_LENGTH && x.z == z0; },
                        [&f](size_t i) { return f.entities3[i].stress[0]; });
    }
};

// The tip deflection rises monotonically with p toward the beam, p3 and p4 remove most of
// what p2 leaves, and p:4 is within 1 % of the beam.
void ExpectTipDeflectionApproachesTheBeam(const CoarseCantileverRuns& c)
{
    const double beam = BEAM_FORCE * std::pow(BEAM_LENGTH, 3) / (3.0 * YOUNG / 12.0) +
                        BEAM_FORCE * BEAM_LENGTH / (5.0 / 6.0 * YOUNG / 2.0);
    for (int32_t p = 2; p <= 4; ++p) {
        // Richer spaces are softer; the refined solves stop at a relative 1e-3 of the
        // preconditioned residual (epsCG^0.6), which bounds what may be lost to rounding.
        EXPECT_GE(c.tip(p), c.tip(p - 1) * (1.0 - 1e-4)) << "p = " << p;
        EXPECT_LT(c.tip(p), beam * 1.001) << "p = " << p;
    }
    const double error2 = (beam - c.tip(2)) / beam;
    EXPECT_GT(error2, 0.005);
    EXPECT_LT((beam - c.tip(3)) / beam, 0.3 * error2);
    EXPECT_LT((beam - c.tip(4)) / beam, 0.3 * error2);
    EXPECT_NEAR(c.tip(4), beam, 0.01 * beam);
}

// The bending stress M c / I at mid-span, on both faces: p2 is several per cent off on this
// mesh, p3 and p4 within 2 %.
void ExpectBendingStressAtMidSpan(const CoarseCantileverRuns& c)
{
    const double beam = BEAM_FORCE * 0.5 * BEAM_LENGTH * 0.5 / (1.0 / 12.0);
    EXPECT_GT(std::fabs(c.midSpanStress(2, 1.0) - beam), 0.02 * beam);
    for (int32_t p = 3; p <= 4; ++p) {
        EXPECT_NEAR(c.midSpanStress(p, 1.0), beam, 0.02 * beam) << "p = " << p; // tension on top
        EXPECT_NEAR(c.midSpanStress(p, 0.0), -beam, 0.02 * beam) << "p = " << p;
    }
}

// The reactions of the last cycle that computes them (p2) balance the load.
void ExpectReactionsBalanceTheLoad(const CoarseCantileverRuns& c)
{
    const ResultsFile& f = c.run(4).results;
    ASSERT_EQ(f.constraints.size(), 1u);
    EXPECT_EQ(f.constraints[0].force, (std::array<float, 3>{0.0f, 0.0f, static_cast<float>(BEAM_FORCE)}));
    double sum = 0.0;
    for (const ReactionRecord& g : f.groups)
        sum += g.force[2];
    EXPECT_NEAR(sum, BEAM_FORCE, 0.01 * BEAM_FORCE);
}

// The printed convergence lines show the rows of the results-file trailer, and the printed
// convergence is the largest relative change of the masked observables.
void ExpectConvergenceLinesShowTheTrailer(const CoarseCantileverRuns& c)
{
    const std::string& out = c.run(4).child.output;
    const std::vector<std::array<double, 14>>& rows = c.run(4).results.observables;
    ASSERT_EQ(rows.size(), 4u);
    for (int32_t k = 1; k < 4; ++k) {
        double largest = 0.0;
        for (int32_t j = 0; j < 3; ++j) {
            for (int32_t row = k - 1; row <= k; ++row) {
                char line[128];
                std::snprintf(line, sizeof line, "Convergence: observable = %d, p_cycle = %d, value = %.4g\n", j, row,
                              rows[row][j]);
                EXPECT_NE(out.find(line), std::string::npos) << line;
            }
            largest = std::max(largest, std::fabs(rows[k][j] - rows[k - 1][j]) / rows[k][j]);
        }
        EXPECT_GT(rows[k][0], 0.0);
        char line[64];
        std::snprintf(line, sizeof line, "p_cycle = %d, convergence = %.3g%%\n", k, 100.0 * largest);
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    }
}

TEST(PCycleConvergence, CoarseCantileverThroughP4)
{
    const CoarseCantileverRuns runs;
    ExpectTipDeflectionApproachesTheBeam(runs);
    ExpectBendingStressAtMidSpan(runs);
    ExpectReactionsBalanceTheLoad(runs);
    ExpectConvergenceLinesShowTheTrailer(runs);
}

// The serial and threaded kernels and any thread count give the same displacements up to
// the order of summation, at every level up to p4. The solves stop tightly: at the default
// stop two summation orders part by what the iterations leave, not by rounding.
TEST(PCycleConvergence, ThreadPathsAndCountsAgree)
{
    const ModelFile model = Cantilever(4);
    std::vector<std::vector<Vec3d>> runs;
    for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
             {"/tpath:0", "/omp:8"}, {"/tpath:1", "/omp:8"}, {"/tpath:0", "/omp:1"}}) {
        std::vector<std::string> all{"/p:4", "/epsCG:1e-10"};
        all.insert(all.end(), options.begin(), options.end());
        runs.push_back(VertexDisplacements(model, Solve(model, all).results));
    }
    double largest = 0.0;
    for (const Vec3d& v : runs[0])
        largest = std::max(largest, std::fabs(v.z));
    for (size_t k = 1; k < runs.size(); ++k) {
        ASSERT_EQ(runs[k].size(), runs[0].size());
        for (size_t i = 0; i < runs[0].size(); ++i) {
            EXPECT_NEAR(runs[k][i].x, runs[0][i].x, 1e-6 * largest) << "run " << k << " node " << i;
            EXPECT_NEAR(runs[k][i].y, runs[0][i].y, 1e-6 * largest) << "run " << k << " node " << i;
            EXPECT_NEAR(runs[k][i].z, runs[0][i].z, 1e-6 * largest) << "run " << k << " node " << i;
        }
    }
}

// With observables over every element a node exceeds the share of the smallest principal
// stress wherever it is not in a strong tension, so every cycle selects all the elements it
// may. Counted by hand on the cantilever of 8 hexahedra (48 tetrahedra, the first hexahedron
// elements 1-6) with its first hexahedron excluded, at /p:4: all 48 after p1; after p2 all
// but the 6 excluded, 42, the 2 under the loaded end face among them (a loaded face is no
// reason to stay behind); after p3 the same 42, which are the elements of order 3; none after
// p4.
TEST(PCycleRefinement, EveryObservedElementIsSelectedButTheExcluded)
{
    ModelFile m = Cantilever(8);
    const int32_t n = static_cast<int32_t>(m.solids.size());
    ASSERT_EQ(n, 48);
    m.tagged.push_back(AdaptivityRecord(7, 1.0, {}, {}, {{1, n}}, {{1, 6}}));
    const std::string out = Solve(m, {"/p:4"}).child.output;
    for (const char* line : {"order = 1: 48 elements selected for refinement, ratio = 1\n",
                             "order = 2: 42 elements selected for refinement, ratio = 0.875\n",
                             "order = 3: 42 elements selected for refinement, ratio = 0.875\n",
                             "order = 4: 0 elements selected for refinement, ratio = 0\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
}

// The bending stress xx at mid-span of the coarse cantilever, with observables over every
// element, comes within 0.5 % of the beam at p4 on both faces: M c / I under the tip force;
// under the beam's own weight the elasticity solution of a beam under its own weight, exact
// here (nu = 0: the plane-stress field is a field of the solid), M c / I (1 - 4 c^2 / (15 x^2))
// at x from the free end, 0.42 % below M c / I at mid-span.
TEST(PCycleRefinement, ObservingEveryElementConvergesTheBendingStressAtP4)
{
    const double c = 0.5, inertia = 1.0 / 12.0, x = 0.5 * BEAM_LENGTH;
    ModelFile tip = Cantilever(4);
    const int32_t n = static_cast<int32_t>(tip.solids.size());
    tip.tagged.push_back(AdaptivityRecord(7, 1.0, {}, {}, {{1, n}}, {}));
    ModelFile weight = tip;
    weight.loads.pop_back();
    ModelBodyLoad gravity;
    gravity.complement = true; // every element
    gravity.acceleration = {0.0, 0.0, -9.81};
    weight.tagged.insert(weight.tagged.begin(), BodyLoadRecord(gravity));
    const double q = 7850.0 * 9.81;
    const struct {
        const ModelFile* model;
        double stress;
    } cases[] = {{&tip, BEAM_FORCE * x * c / inertia},
                 {&weight, 0.5 * q * x * x * c / inertia * (1.0 - 4.0 * c * c / (15.0 * x * x))}};
    for (const auto& k : cases) {
        const SolvedRun r = Solve(*k.model, {"/p:4"});
        const ResultsFile& f = r.results;
        auto at = [&](double z0) {
            return MeanOver(*k.model, [z0](const Vec3d& p) { return p.x == 0.5 * BEAM_LENGTH && p.z == z0; },
                            [&f](size_t i) { return f.entities3[i].stress[0]; });
        };
        EXPECT_NEAR(at(1.0), k.stress, 0.005 * k.stress) << r.child.output; // tension on top
        EXPECT_NEAR(at(0.0), -k.stress, 0.005 * k.stress);
    }
}

// An open-ended thick ring, a = 1 to b = 2, under internal pressure, with curved mid-side
// nodes on its arcs: the Lame solution is exact in three dimensions. The /p:3 run as a user
// gets it: its refinement, steered by observables over every entity, may end the cycles
// before p3.
TEST(PCycleConvergence, ThickRingUnderInternalPressureAtP3)
{
    const double a = 1.0, b = 2.0, pressure = 1.0e7, nu = 0.3;
    const RingMesh ring = PressurisedRing(3, 16, 1, a, b, 0.5, pressure, YOUNG, nu);
    const SolvedRun r = Solve(ring.model, {"/p:3"});
    const std::vector<Vec3d> u = VertexDisplacements(ring.model, r.results);
    ASSERT_EQ(u.size(), ring.model.nodes.size());
    EXPECT_LT(WorstLameRadialError(ring, u, a, b, pressure, YOUNG, nu), 0.005);
}

// The same field driven by the inner surface's displacement: its prescribed values must reach
// the modes every later level adds. On the curved ring the arcs' p2 modes take them through
// the curved-fix transformation; on the faceted ring (no mid-side nodes, so the chords cut the
// arcs by 1.9 % at the inner radius) the fixed chords carry prescribed p2 values of their own,
// since the radial direction turns along them. Those stay in the node fixes and must reach the
// p3 modes they couple to: lost there, the faceted ring is off by 2.4 % at p3.
struct DisplacedRingCase {
    const char* name;
    bool faceted;
    double tolerance;
};

class DisplacedRing : public ::testing::TestWithParam<DisplacedRingCase> {};

TEST_P(DisplacedRing, MatchesLameFromTheInnerDisplacementAtP2AndP3)
{
    const double a = 1.0, b = 2.0, pressure = 1.0e7, nu = 0.3;
    const double inner = LameRadialDisplacement(a, a, b, pressure, YOUNG, nu);
    RingMesh ring = RadiallyDisplacedRing(3, 16, 1, a, b, 0.5, inner, YOUNG, nu);
    if (GetParam().faceted) {
        for (ModelEdge& e : ring.model.edges) {
            e.curved = false;
            e.curve = {0, 0, 0};
        }
        ring.model.mid_nodes.clear();
    }
    for (const char* order : {"/p:2", "/p:3"}) {
        const SolvedRun r = Solve(ring.model, {order});
        const std::vector<Vec3d> u = VertexDisplacements(ring.model, r.results);
        ASSERT_EQ(u.size(), ring.model.nodes.size());
        EXPECT_LT(WorstLameRadialError(ring, u, a, b, pressure, YOUNG, nu), GetParam().tolerance) << order;
    }
}

INSTANTIATE_TEST_SUITE_P(Meshes, DisplacedRing,
                         ::testing::Values(DisplacedRingCase{"curved", false, 0.005},
                                           DisplacedRingCase{"faceted", true, 0.012}),
                         [](const ::testing::TestParamInfo<DisplacedRingCase>& info) { return info.param.name; });

} // namespace
