#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"
#include "tests/support/test_math.h"

namespace {

ResultsFile Solve(const ModelFile& model, const ScratchDir& dir, const std::vector<std::string>& extra = {})
{
    model.write(dir.file("m.msh"));
    std::vector<std::string> args{"/in:m.msh", "/p:1"};
    args.insert(args.end(), extra.begin(), extra.end());
    const ChildResult r = RunKorvath(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\nProblem solved. Elapsed system time: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Peak physical memory usage: "), std::string::npos);
    EXPECT_NE(r.output.find("Solver:"), std::string::npos);
    EXPECT_NE(r.output.find("AddLogRecord: SOLUTION_TIME"), std::string::npos);
    return ReadResultsFile(dir.file("m.out"));
}

// A prism 2 x 1 x 1 pressed by p on its end x = 2 and held with the least supports: u_x = 0
// on x = 0, the origin fixed, and (0, 1, 0) held in z. Linear tetrahedra represent the exact
// solution u = (-p x, nu p y, nu p z) / E.
TEST(LinearStatic, PrismUnderEndPressureIsExact)
{
    const double pressure = 1.0e6;
    ModelFile m = BoxMesh(4, 2, 2, {2.0, 1.0, 1.0}).build();
    m.materials = {IsotropicMaterial(1, YOUNG, POISSON, 7850.0, 2.5e8)};
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == 2.0; }));
    m.addNodeGroup(3, m.nodesWhere([](const Vec3d& p) { return p.x == 0 && p.y == 0 && p.z == 0; }));
    m.addNodeGroup(4, m.nodesWhere([](const Vec3d& p) { return p.x == 0 && p.y == 1 && p.z == 0; }));
    m.loads = {FixedConstraint(1, 1, 0x1), FixedConstraint(3, 2, 0x7), FixedConstraint(4, 3, 0x4),
               PressureLoad(2, 4, pressure)};
    // Observables over every entity.
    m.tagged.push_back(AdaptivityRecord(7, 1.0, {}, {}, {}, {}));
    ScratchDir dir;
    const ResultsFile f = Solve(m, dir);
    ASSERT_TRUE(f.ok) << f.error;
    ASSERT_EQ(f.entities3.size(), m.nodes.size() + m.edges.size());
    const double scale = pressure / YOUNG;
    for (size_t i = 0; i < m.nodes.size(); ++i) {
        const Vec3d& x = m.nodes[i].xyz;
        const double ux = -scale * x.x, uy = POISSON * scale * x.y, uz = POISSON * scale * x.z;
        const std::array<float, 6>& u = f.entities3[i].displacement;
        EXPECT_NEAR(u[0], ux, 1e-5 * 2 * scale) << "node " << i;
        EXPECT_NEAR(u[1], uy, 1e-5 * 2 * scale) << "node " << i;
        EXPECT_NEAR(u[2], uz, 1e-5 * 2 * scale) << "node " << i;
    }
    // Edge mid-points lie on the same linear field.
    for (size_t e = 0; e < m.edges.size(); ++e) {
        const Vec3d& a = m.nodes[m.edges[e].first - 1].xyz;
        const Vec3d& b = m.nodes[m.edges[e].second - 1].xyz;
        const std::array<float, 6>& u = f.entities3[m.nodes.size() + e].displacement;
        EXPECT_NEAR(u[0], -scale * 0.5 * (a.x + b.x), 1e-5 * 2 * scale) << "edge " << e;
    }

    // The uniform stress -p along x at every vertex and edge, its strain and safety factors.
    for (size_t i = 0; i < f.entities3.size(); ++i) {
        const EntityResult& r = f.entities3[i];
        const std::array<float, 6> stress = {static_cast<float>(-pressure), 0, 0, 0, 0, 0}; // xx xy xz yy yz zz
        for (int c = 0; c < 6; ++c)
            EXPECT_NEAR(r.stress[c], stress[c], 1e-5 * pressure) << "entity " << i << " component " << c;
        EXPECT_NEAR(r.strain[0], -scale, 1e-5 * scale);
        EXPECT_NEAR(r.strain[3], POISSON * scale, 1e-5 * scale);
        EXPECT_NEAR(r.strain[5], POISSON * scale, 1e-5 * scale);
        EXPECT_NEAR(r.factors[0], 2.5e8 / pressure, 1e-4 * 2.5e8 / pressure); // principal: s3 = -p
        EXPECT_NEAR(r.factors[1], 2.5e8 / pressure, 1e-4 * 2.5e8 / pressure); // von Mises = p
    }

    // The supports hold the pressure's total p x 1 x 1 in +x; the x = 0 face takes it all.
    ASSERT_EQ(f.constraints.size(), 3u);
    double along_x = 0.0;
    for (const ReactionRecord& c : f.constraints) {
        along_x += c.force[0];
        EXPECT_NEAR(c.force[1], 0.0, 1e-6 * pressure);
        EXPECT_NEAR(c.force[2], 0.0, 1e-6 * pressure);
    }
    EXPECT_NEAR(along_x, pressure, 1e-6 * pressure);

    // One p cycle: von Mises p, principal stresses 0 and -p, the largest displacement.
    ASSERT_EQ(f.observables.size(), 1u);
    const std::array<double, 14>& o = f.observables[0];
    EXPECT_NEAR(o[0], pressure, 1e-5 * pressure);
    EXPECT_NEAR(o[1], 0.0, 1e-5 * pressure);
    EXPECT_NEAR(o[2], -pressure, 1e-5 * pressure);
    EXPECT_NEAR(o[3], std::sqrt(4.0 + 2.0 * POISSON * POISSON) * scale, 1e-5 * scale);
    for (int j = 4; j < 14; ++j)
        EXPECT_EQ(o[j], 0.0);
}

// The clamped example: its support reactions balance the applied load to rounding, and the
// single constraint reports exactly the negated total.
TEST(LinearStatic, CantileverReactionsBalanceTheLoad)
{
    ScratchDir dir;
    const ChildResult run = [&] {
        CantileverExample().write(dir.file("m.msh"));
        return RunKorvath({"/in:m.msh", "/p:1"}, dir.path());
    }();
    ASSERT_EQ(run.status, 0) << run.output;
    const ResultsFile f = ReadResultsFile(dir.file("m.out"));
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_NE(run.output.find("Computing reaction forces: Total load = (0, 0, -1e+05)\n"), std::string::npos)
        << run.output;
    double sum[3] = {0.0, 0.0, 0.0}, moment_y = 0.0;
    ASSERT_FALSE(f.groups.empty());
    for (const ReactionRecord& g : f.groups)
        for (int c = 0; c < 3; ++c)
            sum[c] += g.force[c];
    EXPECT_NEAR(sum[0], 0.0, 1e-6 * 1e5);
    EXPECT_NEAR(sum[1], 0.0, 1e-6 * 1e5);
    EXPECT_NEAR(sum[2], 1e5, 1e-6 * 1e5);
    ASSERT_EQ(f.constraints.size(), 1u);
    EXPECT_EQ(f.constraints[0].force, (std::array<float, 3>{0.0f, 0.0f, 1e5f}));
    // The load 4 m from the clamp, taken about the clamped face's centre.
    moment_y = f.constraints[0].moment[1];
    EXPECT_NEAR(moment_y, -4e5, 1e-5 * 4e5);
    EXPECT_NE(run.output.find("Constraint reaction force: i = 0  force = ("), std::string::npos);
    EXPECT_NE(run.output.find("\tCorrected reaction force: force = (0, 0, 1e+05)  moment = (0, -4e+05, 0)\n"),
              std::string::npos)
        << run.output;
}

// The stress pass adds its nodal sums in one order whatever the thread count.
TEST(LinearStatic, StressesDoNotDependOnTheThreadCount)
{
    std::vector<std::string> files;
    ScratchDir dir;
    CantileverExample().write(dir.file("m.msh"));
    for (const char* threads : {"/omp:1", "/omp:8"}) {
        const ChildResult r = RunKorvath({"/in:m.msh", "/p:1", threads}, dir.path());
        ASSERT_EQ(r.status, 0) << r.output;
        files.push_back(ReadWholeFile(dir.file("m.out")));
    }
    const ResultsFile f = ReadResultsFile(dir.file("m.out"));
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_TRUE(files[0] == files[1]);
}

// A coarse model large enough for a team (an 80 x 8 x 8 bar, some 2e9 operations) is
// factored by our own factorisation on 4 threads and by the kit on one: the displacements
// of the two agree to rounding, and two runs on 4 threads write the same results file.
TEST(LinearStatic, TeamFactoredBarAgreesWithTheOneThreadFactor)
{
    ModelFile m = BoxMesh(80, 8, 8, {8.0, 1.0, 1.0}).build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == 8.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 1.0e3, -1.0e3}, true)};
    ScratchDir dir;
    m.write(dir.file("m.msh"));
    std::vector<std::string> files;
    std::vector<ResultsFile> results;
    for (const char* threads : {"/omp:1", "/omp:4", "/omp:4"}) {
        const ChildResult r = RunKorvath({"/in:m.msh", "/p:1", threads}, dir.path());
        ASSERT_EQ(r.status, 0) << r.output;
        files.push_back(ReadWholeFile(dir.file("m.out")));
        results.push_back(ReadResultsFile(dir.file("m.out")));
        ASSERT_TRUE(results.back().ok) << results.back().error;
    }
    EXPECT_TRUE(files[1] == files[2]);
    ASSERT_EQ(results[0].entities3.size(), results[1].entities3.size());
    const FieldDifference d = CompareEntityDisplacements(results[0], results[1]);
    ASSERT_GT(d.largest, 0.0);
    // The file holds single precision.
    EXPECT_LT(d.difference, 1e-6 * d.largest);
}

// Tip deflection of a cantilever under an end load against beam theory, P L^3 / (3 E I).
// Linear tetrahedra are stiff in bending, so at p = 1 the deflection approaches the beam
// value from below as the mesh is refined.
TEST(LinearStatic, CantileverConvergesToBeamTheory)
{
    const double L = 5.0, h = 1.0, force = 1.0e3;
    const double inertia = h * h * h * h / 12.0;
    const double beam = force * L * L * L / (3.0 * YOUNG * inertia);
    double previous_error = 1.0;
    for (int32_t n : {1, 2, 3}) {
        ModelFile m = BoxMesh(5 * n, n, n, {L, h, h}).build();
        m.materials = {IsotropicMaterial(1, YOUNG, 0.0, 7850.0, 2.5e8)};
        m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
        m.addFaceGroup(2, m.facesWhere([L](const Vec3d& p) { return p.x == L; }));
        m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 0.0, -force}, true)};
        ScratchDir dir;
        const ResultsFile f = Solve(m, dir);
        ASSERT_TRUE(f.ok) << f.error;
        double tip = 0.0;
        int count = 0;
        for (size_t i = 0; i < m.nodes.size(); ++i)
            if (m.nodes[i].xyz.x == L) {
                tip += f.entities3[i].displacement[2];
                ++count;
            }
        tip /= count;
        const double error = (beam + tip) / beam; // tip is negative
        EXPECT_GT(error, 0.0) << "n = " << n;     // stiffer than the beam, never softer
        EXPECT_LT(error, previous_error) << "n = " << n;
        previous_error = error;
    }
    EXPECT_LT(previous_error, 0.5);
}

// Painting contacts on a model without contacts solves it as usual.
TEST(LinearStatic, PaintContactsWithoutContactsSolves)
{
    ScratchDir dir;
    const ResultsFile f = Solve(CantileverExample(), dir, {"/paintcontacts", "/raw"});
    ASSERT_TRUE(f.ok) << f.error;
    double tip = 0.0;
    for (const EntityResult& e : f.entities3)
        tip = std::min(tip, static_cast<double>(e.displacement[2]));
    EXPECT_LT(tip, 0.0);
}

TEST(LinearStatic, UnsupportedModelStopsWithRigidBodyModes)
{
    ModelFile m = BoxMesh(2, 1, 1, {2.0, 1.0, 1.0}).build();
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == 2.0; }));
    m.loads = {PressureLoad(2, 1, 1.0e6)};
    ScratchDir dir;
    m.write(dir.file("m.msh"));
    const ChildResult r = RunKorvath({"/in:m.msh", "/p:1"}, dir.path());
    EXPECT_EQ(r.status, 239) << r.output;
    EXPECT_NE(r.output.find("Rigid Body mode exists"), std::string::npos) << r.output;
}

} // namespace
