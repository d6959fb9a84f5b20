#include <algorithm>
#include <array>
#include <random>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/lagrange_tets.h"
#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"
#include "tests/support/ring_mesh.h"
#include "tests/support/test_math.h"

namespace {

constexpr Vec3d TIP_FORCE = {300.0, -200.0, -1000.0};
constexpr Vec3d GRAVITY = {0.0, 0.0, -9.81};

enum class TetLoad { TIP_FORCE, OWN_WEIGHT };

// The unit tetrahedron with its vertices listed to the element in the given order, clamped
// on its face z = 0, loaded at its apex or by its own weight, every element observed so that
// each level refines it.
ModelFile ClampedTetrahedron(const std::array<int32_t, 4>& order, TetLoad load)
{
    ModelBuilder b;
    for (const Vec3d& x : {Vec3d{0, 0, 0}, Vec3d{1, 0, 0}, Vec3d{0, 1, 0}, Vec3d{0, 0, 1}})
        b.addNode(x);
    b.addTet(order[0], order[1], order[2], order[3]);
    ModelFile m = b.build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& x) { return x.z == 0.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7)};
    if (load == TetLoad::TIP_FORCE) {
        m.addNodeGroup(2, {3});
        m.loads.push_back(ForceLoad(2, 2, TIP_FORCE, true));
    } else {
        ModelBodyLoad g;
        g.complement = true;
        g.acceleration = GRAVITY;
        m.tagged.push_back(BodyLoadRecord(g));
    }
    m.tagged.push_back(AdaptivityRecord(7, 1.0, {}, {}, {{1, 1}}, {}));
    return m;
}

Vec3d ReferenceApex(int32_t order, TetLoad load)
{
    ModelBuilder b;
    for (const Vec3d& x : {Vec3d{0, 0, 0}, Vec3d{1, 0, 0}, Vec3d{0, 1, 0}, Vec3d{0, 0, 1}})
        b.addNode(x);
    b.addTet(0, 1, 2, 3);
    LagrangeProblem problem;
    problem.order = order;
    problem.young = STEEL_YOUNG;
    problem.poisson = STEEL_POISSON;
    problem.clamped = [](const Vec3d& x) { return x.z == 0.0; };
    if (load == TetLoad::TIP_FORCE)
        problem.point_loads = {{3, TIP_FORCE}};
    else
        problem.body_force = {STEEL_DENSITY * GRAVITY.x, STEEL_DENSITY * GRAVITY.y, STEEL_DENSITY * GRAVITY.z};
    return LagrangeTetDisplacements(b, problem)[3];
}

double QuarticGap(const Vec3d& a, const Vec3d& b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

double QuarticSize(const Vec3d& a) { return QuarticGap(a, Vec3d{0.0, 0.0, 0.0}); }

class QuarticTetrahedron : public ::testing::TestWithParam<TetLoad> {};

// One element at each level spans the complete polynomials of its degree: the apex moves
// as the Lagrange tetrahedron of that order moves, whatever order the element lists its
// vertices in. (At p4 the lower levels' blocks once kept their p3 values while the element
// condensed its interior mode into them: 4.6 to 11.6 % off under the tip force, depending
// on the vertex order.)
TEST_P(QuarticTetrahedron, EqualsTheLagrangeTetrahedronForEveryVertexOrder)
{
    const TetLoad load = GetParam();
    std::array<Vec3d, 3> reference;
    for (int32_t p = 2; p <= 4; ++p)
        reference[p - 2] = ReferenceApex(p, load);
    // The lower levels once for the first order; p4 for every order.
    std::array<int32_t, 4> order = {0, 1, 2, 3};
    int32_t lowest = 2;
    do {
        const ModelFile m = ClampedTetrahedron(order, load);
        for (int32_t p = lowest; p <= 4; ++p) {
            const SolvedRun r = Solve(m, {"/p:" + std::to_string(p), "/epsCG:1e-12"});
            const std::vector<Vec3d> u = EntityDisplacements(r.results, m.nodes.size());
            ASSERT_EQ(u.size(), m.nodes.size()) << r.child.output;
            const Vec3d& expected = reference[p - 2];
            EXPECT_LT(QuarticGap(u[3], expected), 1e-6 * QuarticSize(expected))
                << "p" << p << ", vertex order " << order[0] << order[1] << order[2] << order[3] << ": ("
                << u[3].x << ", " << u[3].y << ", " << u[3].z << ") against (" << expected.x << ", " << expected.y
                << ", " << expected.z << ")";
        }
        lowest = 4;
    } while (std::next_permutation(order.begin(), order.end()));
}

INSTANTIATE_TEST_SUITE_P(Loads, QuarticTetrahedron, ::testing::Values(TetLoad::TIP_FORCE, TetLoad::OWN_WEIGHT));

// The unit tetrahedron held by point fixes only (its first vertex in x, y and z, the second
// in y and z, the third in z) with the fourth vertex moved by ux = 1e-4, no load; its vertices
// listed to the element in the given order.
ModelFile PulledTetrahedron(const std::array<int32_t, 4>& order)
{
    ModelBuilder b;
    for (const Vec3d& x : {Vec3d{0, 0, 0}, Vec3d{1, 0, 0}, Vec3d{0, 1, 0}, Vec3d{0, 0, 1}})
        b.addNode(x);
    b.addTet(order[0], order[1], order[2], order[3]);
    ModelFile m = b.build();
    for (int32_t v = 0; v < 4; ++v)
        m.addNodeGroup(v + 1, {v});
    m.loads = {FixedConstraint(1, 1, 0x7), FixedConstraint(2, 2, 0x6), FixedConstraint(3, 3, 0x4),
               FixedConstraint(4, 4, 0x1, {1e-4, 0, 0, 0, 0, 0})};
    m.tagged.push_back(AdaptivityRecord(7, 1.0, {}, {}, {{1, 1}}, {}));
    return m;
}

// A prescribed motion reaches the modes of every level through the fixes of the vertex rows:
// at p3 and p4 every vertex order gives the same field. (At p4 four different answers once
// came out of the 24 orders, uy of the third vertex 1 to 2 % apart.)
TEST(QuarticTetrahedronFixes, PrescribedMotionGivesOneAnswerForEveryVertexOrder)
{
    for (int32_t p = 3; p <= 4; ++p) {
        std::vector<Vec3d> first;
        std::array<int32_t, 4> order = {0, 1, 2, 3};
        do {
            const ModelFile m = PulledTetrahedron(order);
            const SolvedRun r = Solve(m, {"/p:" + std::to_string(p), "/epsCG:1e-12"});
            const std::vector<Vec3d> u = EntityDisplacements(r.results, m.nodes.size());
            ASSERT_EQ(u.size(), m.nodes.size()) << r.child.output;
            EXPECT_NEAR(u[3].x, 1e-4, 1e-10);
            if (first.empty()) {
                first = u;
                continue;
            }
            for (size_t i = 0; i < u.size(); ++i)
                EXPECT_LT(QuarticGap(u[i], first[i]), 1e-6 * 1e-4)
                    << "p" << p << ", vertex " << i << ", vertex order " << order[0] << order[1] << order[2] << order[3];
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

// Every edge's mid-side point moved off its chord by up to a tenth of the edge's length, by
// a smooth function of where the chord's middle lies, so that a renumbered mesh curves alike.
void CurveEveryEdge(ModelFile& m)
{
    for (int32_t e = 0; e < static_cast<int32_t>(m.edges.size()); ++e) {
        const Vec3d a = m.nodes[m.edges[e].first - 1].xyz, b = m.nodes[m.edges[e].second - 1].xyz;
        const Vec3d c{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
        const double s = 0.06 * QuarticGap(a, b);
        m.curveEdge(e, {c.x + s * std::sin(7 * c.x + 3 * c.y), c.y + s * std::cos(5 * c.z + 2 * c.x),
                        c.z + s * std::sin(4 * c.y - 6 * c.z)});
    }
}

// A mesh clamped at x = 0 under its own weight, every element observed, its edges curved
// when asked. Renumbered, its nodes take the numbers of a shuffle (order[i] is the new
// number of node i), its elements come in the reverse order and each lists its vertices in
// an order of its own.
ModelFile ClampedUnderOwnWeight(const ModelBuilder& mesh, const std::vector<int32_t>& order, bool renumbered,
                                bool curved)
{
    std::vector<Vec3d> points(order.size());
    for (size_t i = 0; i < order.size(); ++i)
        points[static_cast<size_t>(order[i])] = mesh.node(static_cast<int32_t>(i));
    ModelBuilder b;
    for (const Vec3d& x : points)
        b.addNode(x);
    std::vector<std::array<int32_t, 4>> tets = mesh.tets();
    std::mt19937 rng(5);
    if (renumbered) {
        std::reverse(tets.begin(), tets.end());
        for (std::array<int32_t, 4>& t : tets)
            std::shuffle(t.begin(), t.end(), rng);
    }
    for (const std::array<int32_t, 4>& t : tets)
        b.addTet(order[t[0]], order[t[1]], order[t[2]], order[t[3]]);
    ModelFile m = b.build();
    if (curved)
        CurveEveryEdge(m);
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& x) { return x.x == 0.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7)};
    ModelBodyLoad g;
    g.complement = true;
    g.acceleration = {0.0, -3.0, -9.81};
    m.tagged.push_back(BodyLoadRecord(g));
    m.tagged.push_back(AdaptivityRecord(7, 1.0, {}, {}, {{1, static_cast<int32_t>(mesh.tets().size())}}, {}));
    return m;
}

struct RenumberedMesh {
    const char* name;
    ModelBuilder (*mesh)();
    bool curved;
};

class QuarticRenumbering : public ::testing::TestWithParam<RenumberedMesh> {};

// The numbering of the nodes and elements and the elements' vertex order change no space:
// at every level the field is the same to the solver's accuracy. (At p4 the cantilever once
// moved by 2e-4 of its tip, the cube by 1-2 %.)
TEST_P(QuarticRenumbering, GivesTheSameFieldAtEveryLevel)
{
    const ModelBuilder mesh = GetParam().mesh();
    std::vector<int32_t> identity(static_cast<size_t>(mesh.nodeCount())), shuffled;
    for (size_t i = 0; i < identity.size(); ++i)
        identity[i] = static_cast<int32_t>(i);
    shuffled = identity;
    std::mt19937 rng(17);
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    const bool curved = GetParam().curved;
    const ModelFile plain = ClampedUnderOwnWeight(mesh, identity, false, curved),
                    renumbered = ClampedUnderOwnWeight(mesh, shuffled, true, curved);
    for (int32_t p = 2; p <= 4; ++p) {
        const std::vector<std::string> options = {"/p:" + std::to_string(p), "/epsCG:1e-13"};
        const SolvedRun a = Solve(plain, options), b = Solve(renumbered, options);
        const std::vector<Vec3d> u = EntityDisplacements(a.results, plain.nodes.size());
        const std::vector<Vec3d> v = EntityDisplacements(b.results, plain.nodes.size());
        ASSERT_EQ(u.size(), plain.nodes.size()) << a.child.output;
        ASSERT_EQ(v.size(), plain.nodes.size()) << b.child.output;
        double largest = 0.0, difference = 0.0;
        for (size_t i = 0; i < u.size(); ++i) {
            largest = std::max(largest, QuarticSize(u[i]));
            difference = std::max(difference, QuarticGap(u[i], v[static_cast<size_t>(shuffled[i])]));
        }
        EXPECT_LT(difference, 1e-6 * largest) << GetParam().name << " at p" << p;
    }
}

ModelBuilder TenCellCantilever() { return BoxMesh(10, 1, 1, {1.0, 0.1, 0.1}); }
ModelBuilder OneCube() { return BoxMesh(1, 1, 1, {1.0, 1.0, 1.0}); }

INSTANTIATE_TEST_SUITE_P(Meshes, QuarticRenumbering,
                         ::testing::Values(RenumberedMesh{"cantilever", TenCellCantilever, false},
                                           RenumberedMesh{"cube", OneCube, false},
                                           RenumberedMesh{"curved_cantilever", TenCellCantilever, true},
                                           RenumberedMesh{"curved_cube", OneCube, true}),
                         [](const ::testing::TestParamInfo<RenumberedMesh>& info) { return std::string(info.param.name); });

// A thick ring, radii 1 and 2, with curved mid-side points on its arcs, stretched along its
// axis by prescribed motions alone: its base held in z, its top moved by e h, three rim
// points of the base holding the rigid motions in directions the field leaves at rest, and
// its bore either free or moved radially by -nu e a in a cylindrical system (a fix on a curved
// face). The uniaxial field u = (-nu e x, -nu e y, e z) is linear, and a linear field lies in
// the space of the curved elements at every order: each level holds it up to the quadrature
// of their integrands, which are not polynomials (a few 1e-7 of the largest motion with the
// 15- and 45-point rules of p3 and p4; the 4-point rule of a /p:2 run leaves 1.3e-4).
constexpr double RING_STRAIN = 1e-4, RING_POISSON = 0.3, RING_HEIGHT = 0.5;

ModelFile StretchedRing(bool held_bore)
{
    const int32_t nr = 2, nt = 12;
    RingMesh ring = ThickRingMesh(nr, nt, 1, 1.0, 2.0, RING_HEIGHT);
    ModelFile& m = ring.model;
    m.materials = {IsotropicMaterial(1, STEEL_YOUNG, RING_POISSON, STEEL_DENSITY, 2.5e8)};
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& x) { return x.z == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& x) { return x.z == RING_HEIGHT; }));
    auto rim = [&](int32_t j) { return j * (nr + 1) + nr; };
    m.addNodeGroup(3, {rim(0)});
    m.addNodeGroup(4, {rim(nt / 4)});
    m.addNodeGroup(5, {rim(nt / 2)});
    m.loads = {FixedConstraint(1, 1, 0x4), FixedConstraint(2, 2, 0x4, {0.0, 0.0, RING_STRAIN * RING_HEIGHT}),
               FixedConstraint(3, 3, 0x2), FixedConstraint(4, 4, 0x1), FixedConstraint(5, 5, 0x2)};
    if (held_bore) {
        m.addFaceGroup(6, m.facesWhere([](const Vec3d& x) { return std::fabs(std::hypot(x.x, x.y) - 1.0) < 1e-9; }));
        ModelLoad radial = FixedConstraint(6, 6, 0x1, {-RING_POISSON * RING_STRAIN});
        radial.cs.code = 4;
        m.loads.push_back(radial);
    }
    m.tagged.push_back(AdaptivityRecord(7, 1.0, {}, {}, {{1, static_cast<int32_t>(m.solids.size())}}, {}));
    return m;
}

class StretchedCurvedRing : public ::testing::TestWithParam<bool> {};

// At p4 the curved elements' interior modes change the vertex system, and at the fixed bore
// the p2 modes the curved fix ties to the vertices: the level is the p4 system only when
// both changes reach it through the first refined level's fixes. (Once the vertex system kept
// its first-level blocks and the elements at the bore their p3 blocks: p4 was 8.3e-4 of the
// largest motion off with the bore free, 3.5e-4 with it held, the stresses 1.7e-3 and 1e-3.)
TEST_P(StretchedCurvedRing, HoldsTheUniaxialFieldAtP3AndP4)
{
    const ModelFile m = StretchedRing(GetParam());
    const std::vector<Vec3d> points = EntityPoints(m);
    const double largest = RING_STRAIN * 2.0;
    for (int32_t p = 3; p <= 4; ++p) {
        const SolvedRun r = Solve(m, {"/p:" + std::to_string(p), "/epsCG:1e-13"});
        ASSERT_EQ(r.results.entities3.size(), points.size()) << r.child.output;
        double worst = 0.0, worst_stress = 0.0;
        for (size_t i = 0; i < points.size(); ++i) {
            const Vec3d& x = points[i];
            const EntityResult& e = r.results.entities3[i];
            const Vec3d exact{-RING_POISSON * RING_STRAIN * x.x, -RING_POISSON * RING_STRAIN * x.y, RING_STRAIN * x.z};
            worst = std::max(worst, QuarticGap(Vec3d{e.displacement[0], e.displacement[1], e.displacement[2]}, exact));
            for (int c = 0; c < 6; ++c) {
                const double expected = c == 5 ? STEEL_YOUNG * RING_STRAIN : 0.0;
                worst_stress = std::max(worst_stress, std::fabs(e.stress[c] - expected));
            }
        }
        EXPECT_LT(worst, 2e-6 * largest) << "p" << p;
        EXPECT_LT(worst_stress, 5e-6 * STEEL_YOUNG * RING_STRAIN) << "p" << p;
    }
}

INSTANTIATE_TEST_SUITE_P(Bores, StretchedCurvedRing, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "held_bore" : "free_bore"; });

} // namespace
