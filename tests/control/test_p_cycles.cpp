#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"

namespace {

constexpr double YOUNG = 2.0e11;
constexpr double PI = 3.14159265358979323846;

struct SolvedRun {
    ChildResult child;
    ResultsFile results;
};

SolvedRun Solve(const ModelFile& model, const std::vector<std::string>& options)
{
    ScratchDir dir;
    model.write(dir.file("m.msh"));
    std::vector<std::string> args{"/in:m.msh"};
    args.insert(args.end(), options.begin(), options.end());
    SolvedRun r;
    r.child = RunKorvath(args, dir.path());
    EXPECT_EQ(r.child.status, 0) << r.child.output;
    r.results = ReadResultsFile(dir.file("m.out"));
    EXPECT_TRUE(r.results.ok) << r.results.error;
    return r;
}

// The vertex-node displacements of a run.
std::vector<Vec3d> VertexDisplacements(const ModelFile& m, const ResultsFile& f)
{
    std::vector<Vec3d> u;
    for (size_t i = 0; i < m.nodes.size() && i < f.entities3.size(); ++i) {
        const std::array<float, 6>& d = f.entities3[i].displacement;
        u.push_back(Vec3d{d[0], d[1], d[2]});
    }
    return u;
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

// A cantilever of 192 tetrahedra, 8 x 1 x 1, clamped at x = 0 and loaded at its tip.
ModelFile Cantilever(double force)
{
    ModelFile m = BoxMesh(8, 2, 2, {8.0, 1.0, 1.0}).build();
    m.materials = {IsotropicMaterial(1, YOUNG, 0.0, 7850.0, 2.5e8)};
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == 8.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 0.0, -force}, true)};
    return m;
}

double TipDeflection(const ModelFile& m, const ResultsFile& f)
{
    double tip = 0.0;
    int count = 0;
    for (size_t i = 0; i < m.nodes.size(); ++i)
        if (m.nodes[i].xyz.x == 8.0) {
            tip += f.entities3[i].displacement[2];
            ++count;
        }
    return -tip / count;
}

// The tip deflection rises monotonically with p toward the beam with shear deflection,
// P L^3 / (3 E I) + P L / (k G A) with k = 5/6, and p:4 is within 1 % of it. A run ends
// early when its post-processing selects no element, so a higher p never does worse.
TEST(PCycleConvergence, CantileverApproachesTheBeamMonotonically)
{
    const double force = 1.0e3, L = 8.0;
    const double beam = force * L * L * L / (3.0 * YOUNG / 12.0) + force * L / (5.0 / 6.0 * YOUNG / 2.0);
    const ModelFile m = Cantilever(force);
    double previous = 0.0;
    for (int32_t p = 1; p <= 4; ++p) {
        const SolvedRun r = Solve(m, {"/p:" + std::to_string(p)});
        const double tip = TipDeflection(m, r.results);
        // Richer spaces are softer; the refined solves stop at a relative 1e-3 of the
        // preconditioned residual (epsCG^0.6), which bounds what may be lost to rounding.
        EXPECT_GE(tip, previous * (1.0 - 1e-4)) << "p = " << p;
        EXPECT_LT(tip, beam * 1.01) << "p = " << p;
        previous = tip;
        if (p == 4) {
            EXPECT_NEAR(tip, beam, 0.01 * beam);
        }
    }
}

// An open-ended thick ring, a = 1 to b = 2, under internal pressure, with curved mid-side
// nodes on its arcs: the Lame solution u_r = ((1 - nu) A r + (1 + nu) B / r) / E with
// A = p a^2 / (b^2 - a^2), B = A b^2, u_z = -2 nu A z / E is exact in three dimensions.
struct Ring {
    ModelFile model;
    std::vector<Vec3d> cylindrical; // (r, theta, z) of every vertex node
};

Ring ThickRing(int32_t nr, int32_t nt, int32_t nz, double a, double b, double h)
{
    Ring ring;
    ModelBuilder builder;
    auto id = [&](int32_t i, int32_t j, int32_t k) { return (k * nt + (j % nt)) * (nr + 1) + i; };
    for (int32_t k = 0; k <= nz; ++k)
        for (int32_t j = 0; j < nt; ++j)
            for (int32_t i = 0; i <= nr; ++i) {
                const double r = a + (b - a) * i / nr, t = 2 * PI * j / nt, z = h * k / nz;
                builder.addNode({r * std::cos(t), r * std::sin(t), z});
                ring.cylindrical.push_back({r, t, z});
            }
    for (int32_t k = 0; k < nz; ++k)
        for (int32_t j = 0; j < nt; ++j)
            for (int32_t i = 0; i < nr; ++i) {
                auto c = [&](int di, int dj, int dk) { return id(i + di, j + dj, k + dk); };
                const int32_t c000 = c(0, 0, 0), c111 = c(1, 1, 1);
                builder.addTet(c000, c(1, 0, 0), c(1, 1, 0), c111);
                builder.addTet(c000, c(1, 1, 0), c(0, 1, 0), c111);
                builder.addTet(c000, c(0, 1, 0), c(0, 1, 1), c111);
                builder.addTet(c000, c(0, 1, 1), c(0, 0, 1), c111);
                builder.addTet(c000, c(0, 0, 1), c(1, 0, 1), c111);
                builder.addTet(c000, c(1, 0, 1), c(1, 0, 0), c111);
            }
    ring.model = builder.build();
    ModelFile& m = ring.model;
    // Every edge gets the image of its parametric mid-point where that leaves the chord.
    for (int32_t e = 0; e < static_cast<int32_t>(m.edges.size()); ++e) {
        const Vec3d& p = ring.cylindrical[m.edges[e].first - 1];
        const Vec3d& q = ring.cylindrical[m.edges[e].second - 1];
        double dt = q.y - p.y;
        if (dt > PI)
            dt -= 2 * PI;
        if (dt < -PI)
            dt += 2 * PI;
        if (dt == 0.0)
            continue;
        const double r = 0.5 * (p.x + q.x), t = p.y + 0.5 * dt, z = 0.5 * (p.z + q.z);
        m.curveEdge(e, {r * std::cos(t), r * std::sin(t), z});
    }
    return ring;
}

// The /p:3 run as a user gets it: its refinement may end the cycles before p3.
TEST(PCycleConvergence, ThickRingUnderInternalPressureAtP3)
{
    const double a = 1.0, b = 2.0, h = 0.5, pressure = 1.0e7, nu = 0.3;
    const int32_t nr = 3, nt = 24;
    Ring ring = ThickRing(nr, nt, 1, a, b, h);
    ModelFile& m = ring.model;
    m.materials = {IsotropicMaterial(1, YOUNG, nu, 7850.0, 2.5e8)};
    m.addFaceGroup(1, m.facesWhere([a](const Vec3d& p) { return std::fabs(std::hypot(p.x, p.y) - a) < 1e-9; }));
    // Three vertex nodes of the outer rim at z = 0 hold the rigid motions; the exact field
    // moves them radially only.
    auto node = [&](int32_t j) { return j * (nr + 1) + nr; };
    m.addNodeGroup(2, {node(0)});
    m.addNodeGroup(3, {node(nt / 4)});
    m.addNodeGroup(4, {node(nt / 2)});
    m.loads = {PressureLoad(1, 1, pressure), FixedConstraint(2, 2, 0x6), FixedConstraint(3, 3, 0x5),
               FixedConstraint(4, 4, 0x6)};
    // Observables over every entity steer the refinement.
    m.tagged.push_back(AdaptivityRecord(7, 1.0, {}, {}, {}, {}));
    const SolvedRun r = Solve(m, {"/p:3"});
    const std::vector<Vec3d> u = VertexDisplacements(m, r.results);
    ASSERT_EQ(u.size(), m.nodes.size());
    const double A = pressure * a * a / (b * b - a * a), B = A * b * b;
    double worst = 0.0;
    for (size_t i = 0; i < u.size(); ++i) {
        const Vec3d& c = ring.cylindrical[i];
        const double exact = ((1 - nu) * A * c.x + (1 + nu) * B / c.x) / YOUNG;
        const double radial = u[i].x * std::cos(c.y) + u[i].y * std::sin(c.y);
        worst = std::max(worst, std::fabs(radial - exact) / exact);
    }
    EXPECT_LT(worst, 0.005);
}

// The serial and threaded kernels and any thread count give the same displacements up to
// the order of summation.
TEST(PCycleConvergence, ThreadPathsAndCountsAgree)
{
    const ModelFile m = Cantilever(1.0e3);
    std::vector<std::vector<Vec3d>> runs;
    for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
             {"/p:3", "/tpath:1"}, {"/p:3", "/tpath:0"}, {"/p:3", "/omp:1"}, {"/p:3", "/omp:8"}})
        runs.push_back(VertexDisplacements(m, Solve(m, options).results));
    double largest = 0.0;
    for (const Vec3d& v : runs[0])
        largest = std::max(largest, std::fabs(v.z));
    for (size_t k = 1; k < runs.size(); ++k)
        for (size_t i = 0; i < runs[0].size(); ++i) {
            EXPECT_NEAR(runs[k][i].x, runs[0][i].x, 1e-6 * largest) << "run " << k << " node " << i;
            EXPECT_NEAR(runs[k][i].y, runs[0][i].y, 1e-6 * largest) << "run " << k << " node " << i;
            EXPECT_NEAR(runs[k][i].z, runs[0][i].z, 1e-6 * largest) << "run " << k << " node " << i;
        }
}

} // namespace
