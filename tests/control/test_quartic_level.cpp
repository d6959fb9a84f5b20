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

// A mesh clamped at x = 0 under its own weight, every element observed. Renumbered, its
// nodes take the numbers of a shuffle (order[i] is the new number of node i), its elements
// come in the reverse order and each lists its vertices in an order of its own.
ModelFile ClampedUnderOwnWeight(const ModelBuilder& mesh, const std::vector<int32_t>& order, bool renumbered)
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
};

class QuarticRenumbering : public ::testing::TestWithParam<RenumberedMesh> {};

// The numbering of the nodes and elements and the elements' vertex order change no space:
// at every level the field is the same to the solver's accuracy. (At p4 the cantilever once moved by 2e-4 of its tip, the cube by
// 1-2 %.)
TEST_P(QuarticRenumbering, GivesTheSameFieldAtEveryLevel)
{
    const ModelBuilder mesh = GetParam().mesh();
    std::vector<int32_t> identity(static_cast<size_t>(mesh.nodeCount())), shuffled;
    for (size_t i = 0; i < identity.size(); ++i)
        identity[i] = static_cast<int32_t>(i);
    shuffled = identity;
    std::mt19937 rng(17);
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    const ModelFile plain = ClampedUnderOwnWeight(mesh, identity, false),
                    renumbered = ClampedUnderOwnWeight(mesh, shuffled, true);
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
                         ::testing::Values(RenumberedMesh{"cantilever", TenCellCantilever},
                                           RenumberedMesh{"cube", OneCube}),
                         [](const ::testing::TestParamInfo<RenumberedMesh>& info) { return std::string(info.param.name); });

} // namespace
