#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/quarter_cylinder.h"
#include "tests/support/results_reader.h"
#include "tests/support/test_math.h"

namespace {

constexpr double INNER = QUARTER_CYLINDER_INNER;

double Radius(const Vec3d& p) { return std::hypot(p.x, p.y); }

std::vector<Vec3d> Displacements(const ResultsFile& f)
{
    std::vector<Vec3d> u;
    for (const EntityResult& e : f.entities3)
        u.push_back(Vec3d{e.displacement[0], e.displacement[1], e.displacement[2]});
    return u;
}

// Two runs' displacements at the entity points, with the largest component of the first;
// they agree to `tolerance` of it.
struct ComparedFields {
    bool ok = false;
    std::vector<Vec3d> points, u, v;
    double largest = 0.0;
};

ComparedFields CompareFields(const ModelFile& m, const ResultsFile& a, const ResultsFile& b, double tolerance)
{
    ComparedFields f;
    f.points = EntityPoints(m);
    f.u = Displacements(a);
    f.v = Displacements(b);
    EXPECT_EQ(f.u.size(), f.points.size());
    EXPECT_EQ(f.v.size(), f.points.size());
    for (const Vec3d& d : f.u)
        f.largest = std::max({f.largest, std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)});
    EXPECT_GT(f.largest, 0.0);
    f.ok = f.u.size() == f.points.size() && f.v.size() == f.points.size() && f.largest > 0.0;
    for (size_t i = 0; f.ok && i < f.points.size(); ++i) {
        EXPECT_NEAR(f.u[i].x, f.v[i].x, tolerance * f.largest) << "entity " << i;
        EXPECT_NEAR(f.u[i].y, f.v[i].y, tolerance * f.largest) << "entity " << i;
        EXPECT_NEAR(f.u[i].z, f.v[i].z, tolerance * f.largest) << "entity " << i;
    }
    return f;
}

int32_t FoundCurvedFixes(const std::string& output)
{
    const std::string mark = "Found ";
    const size_t at = output.find(mark);
    if (at == std::string::npos || output.find(" curved fixes\n", at) == std::string::npos)
        return -1;
    return std::stoi(output.substr(at + mark.size()));
}

class CurvedFixes : public ::testing::TestWithParam<int32_t> {};

// The fixed face moves along itself only, at its vertices and at the middles of its curved
// edges, and the condensed and the whole-system solves agree. (At p4 the elements at the face
// once changed the p2 modes' blocks behind the curved-fix transformation, and the edge
// middles moved off the face.)
TEST_P(CurvedFixes, ARadialFixHoldsOnACurvedFace)
{
    ModelFile m = QuarterCylinder();
    // Every element observed: the higher levels refine the elements at the fixed face too.
    m.tagged.push_back(AdaptivityRecord(7, 1.0, {}, {}, {{1, static_cast<int32_t>(m.solids.size())}}, {}));
    const std::string order = "/p:" + std::to_string(GetParam());
    const SolvedRun plain = Solve(m, {order, "/epsCG:1e-12"});
    const SolvedRun whole = Solve(m, {order, "/solveRM", "/epsCG:1e-12"});
    const int32_t found = FoundCurvedFixes(plain.child.output);
    EXPECT_GT(found, 0) << plain.child.output;
    EXPECT_EQ(FoundCurvedFixes(whole.child.output), found);
    EXPECT_NE(plain.child.output.find("Processing of curved Dirichlet:"), std::string::npos);

    // Solved tightly, the two solves agree on one system: at the default tolerance both stop
    // at a relative 1e-3 of their preconditioned residual, at p4 0.2 % of the largest
    // displacement apart.
    const ComparedFields f = CompareFields(m, plain.results, whole.results, 1e-6);
    ASSERT_TRUE(f.ok);
    const std::vector<Vec3d>& points = f.points;
    const std::vector<Vec3d>& u = f.u;
    const std::vector<Vec3d>& v = f.v;
    const double largest = f.largest;
    int32_t on_face = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const Vec3d& p = points[i];
        if (std::fabs(Radius(p) - INNER) > 1e-6)
            continue;
        ++on_face;
        // The fixed directions are held by the penalty in the float blocks of the level, so
        // they hold to float rounding amplified by the stiffness against the penalty, far
        // below the solve's own tolerance; a curved edge left to its own frame would be off
        // by a few per cent of the largest displacement at its middle.
        const double c = p.x / Radius(p), s = p.y / Radius(p);
        EXPECT_NEAR(u[i].x * c + u[i].y * s, 0.0, 1e-4 * largest) << "entity " << i;
        EXPECT_NEAR(v[i].x * c + v[i].y * s, 0.0, 1e-4 * largest) << "entity " << i;
    }
    EXPECT_GT(on_face, found);
}

INSTANTIATE_TEST_SUITE_P(Orders, CurvedFixes, ::testing::Values(2, 3, 4),
                         [](const ::testing::TestParamInfo<int32_t>& info) { return "p" + std::to_string(info.param); });

// The load increments of a small load impose the radial fix through the same
// transformation as the linear run: the remaining motion of a curved edge counts the free
// motion of its ends, and the internal forces are projected with the system. Left to the
// edges' own frames, the inner face's edge middles would move off it by a few per cent.
TEST(CurvedFixes, LoadIncrementsFollowTheLinearRun)
{
    const ModelFile m = QuarterCylinder();
    const std::vector<std::string> run = {"/p:2", "/epsCG:1e-8", "/omp:1"};
    std::vector<std::string> increments = run;
    increments.insert(increments.end(), {"/nloadsteps:1", "/epsNL:1e-4"});
    const SolvedRun linear = Solve(m, run);
    const SolvedRun incremental = Solve(m, increments);
    ASSERT_TRUE(linear.results.ok && incremental.results.ok) << incremental.child.output;
    EXPECT_NE(incremental.child.output.find("Load increment 1\n"), std::string::npos);
    EXPECT_GT(FoundCurvedFixes(incremental.child.output), 0);

    const ComparedFields f = CompareFields(m, linear.results, incremental.results, 1e-3);
    ASSERT_TRUE(f.ok);
    for (size_t i = 0; i < f.points.size(); ++i) {
        const Vec3d& p = f.points[i];
        const Vec3d& v = f.v[i];
        if (std::fabs(Radius(p) - INNER) < 1e-6) {
            EXPECT_NEAR(v.x * p.x / Radius(p) + v.y * p.y / Radius(p), 0.0, 1e-4 * f.largest) << "entity " << i;
        }
    }
}

// A cube of 1000 held on its face y = 0, whose edge from (0, 0, 0) to (1000, 0, 0) bows out
// by `offset` at its middle: an edge is curved when the offset exceeds 0.001 of its chord,
// and only a fix in a system other than a Cartesian one can be curved.
struct BowCase {
    const char* name;
    double offset;
    int32_t system_code;
    int32_t found;
};

class BowedEdge : public ::testing::TestWithParam<BowCase> {};

TEST_P(BowedEdge, IsCurvedBeyondAThousandthOfItsChord)
{
    const BowCase c = GetParam();
    ModelFile m = BoxMesh(1, 1, 1, {1000.0, 1000.0, 1000.0}).build();
    for (int32_t e = 0; e < static_cast<int32_t>(m.edges.size()); ++e) {
        const Vec3d& a = m.nodes[m.edges[e].first - 1].xyz;
        const Vec3d& b = m.nodes[m.edges[e].second - 1].xyz;
        if (a.y == 0 && b.y == 0 && a.z == 0 && b.z == 0 && a.x != b.x)
            m.curveEdge(e, {500.0, c.offset, 0.0});
    }
    m.materials = {IsotropicMaterial(1, 2.0e11, 0.3, 7850.0, 2.5e8)};
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.y == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.y == 1000.0; }));
    ModelLoad fix = FixedConstraint(1, 1, 0x7);
    fix.cs.code = c.system_code;
    m.loads = {fix, PressureLoad(2, 2, 1.0e6)};
    const SolvedRun r = Solve(m, {"/p:2"});
    EXPECT_EQ(FoundCurvedFixes(r.child.output), c.found) << r.child.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, BowedEdge,
                         ::testing::Values(BowCase{"ThousandthInACylindricalSystem", 1.0, 4, 0},
                                           BowCase{"MoreInACylindricalSystem", 1.25, 4, 1},
                                           BowCase{"MoreInTheGlobalAxes", 1.25, 0, 0}),
                         [](const ::testing::TestParamInfo<BowCase>& info) { return info.param.name; });

} // namespace
