/*
 * Checks the stiffness matrices and preload vectors of contact pairs, where a node or edge source
 * is tied to a node, edge or face target by a spring of one stiffness along the contact direction
 * and another across it. ContactFor builds the contact, ContactPairMatrices fills the packed
 * blocks, and the parameterised test expands them with DenseOfBlocks to examine eigenvalues, rigid
 * translations and energies. The remaining tests compare single entries with hand-computed
 * numbers, then cover switching, the lookup through a record and the subtraction of K u. Several
 * tests change global solver state, so each one must put back what it changed before the next
 * runs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "contact/contact_library.h"
#include "control/globals.h"
#include "elements/contact_pair_stiffness.h"
#include "elements/integrator/shape_functions.h"
#include "tests/support/element_fixtures.h"
#include "tests/support/test_math.h"

namespace {

// A contact of the record type's target kind: the target point at the middle of an edge,
// or at L = (0.2, 0.5, 0.3) of a face.
lib3::TContact ContactFor(uint32_t type, int8_t contact_type, double kn, double kt, Vec3d n)
{
    lib3::TContact c;
    c._type = contact_type;
    c.stiffness[0] = kn;
    c.stiffness[1] = kt;
    c.direction = n;
    c.distance = 0.0;
    for (int i = 0; i < 6; ++i)
        c.targetNodes[i] = i;
    if (type == ET_NODE_NODE) {
        c.tDim = TARGET_NODE;
    } else if (type == ET_NODE_EDGE || type == ET_EDGE_EDGE) {
        c.tDim = TARGET_EDGE;
        c.local = 0;
        c.ksi = {0.0, 1.0, 0.0}; // the mid-node
    } else {
        c.tDim = TARGET_FACE;
        // With ksi = (0.4, 0.6, 0) this gives L = (0.4, 1.0, 0.6) / 2 = (0.2, 0.5, 0.3). Three
        // unequal weights that sum to one make a mix-up of face vertices show in the results.
        c.local = 3; // (M0, M2, M1): L = (k0 + k2, k0 + k1, k1 + k2) / 2
        c.ksi = {0.4, 0.6, 0.0};
    }
    // Runs after the fields are set. A test that changes the contact afterwards, as the switchable
    // one does with baseType and distance, has to call it again.
    c.initFlags();
    return c;
}

// The dense 3n x 3n matrix of the packed blocks.
std::vector<double> DenseOfBlocks(const std::vector<Mat3d>& K, int32_t n)
{
    std::vector<double> d(9 * static_cast<size_t>(n) * n, 0.0);
    // The packed blocks hold the upper triangle row by row, so k advances together with (a, b):
    // for n = 2 the order is (0,0), (0,1), (1,1).
    int32_t k = 0;
    for (int32_t a = 0; a < n; ++a)
        for (int32_t b = a; b < n; ++b, ++k)
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    d[(3 * a + i) * 3 * n + 3 * b + j] = K[k].a[3 * i + j];
                    // The lower triangle gets the transposed block. When a equals b both writes
                    // land in the same block, so they agree only if that block is symmetric, which
                    // the caller checks first.
                    d[(3 * b + j) * 3 * n + 3 * a + i] = K[k].a[3 * i + j];
                }
    return d;
}

// Half of u^T d u for a dense row-major matrix d, whose order is taken from the length of u.
double Energy(const std::vector<double>& d, const std::vector<double>& u)
{
    const size_t m = u.size();
    double e = 0.0;
    for (size_t i = 0; i < m; ++i)
        for (size_t j = 0; j < m; ++j)
            e += u[i] * d[i * m + j] * u[j];
    return 0.5 * e;
}

struct pair_case_t {
    uint32_t type;
    int32_t level;
    // Expected return value of ContactPairMatrices, which is the number of 3x3 block rows.
    int32_t functions;
    int32_t source_vertices; // source entries that carry a translation
    bool edge_mode;          // the source edge's mode is the function after the target vertices
};

// Runs every test with model_type set to MT_3D and restores the previous value afterwards, even
// when a test stops at a failed ASSERT.
class ContactPairElement : public ::testing::TestWithParam<pair_case_t> {
protected:
    void SetUp() override
    {
        saved_type_ = model_type;
        model_type = MT_3D;
    }
    void TearDown() override { model_type = saved_type_; }
    int32_t saved_type_ = 0;
};

TEST_P(ContactPairElement, SymmetricSemiDefiniteWithTranslationsInItsNullSpace)
{
    const pair_case_t& k = GetParam();
    const Vec3d n{0.36, 0.48, 0.8};
    const double kn = 10.0, kt = 1.5;
    const lib3::TContact c = ContactFor(k.type, 6, kn, kt, n);
    // Room for the packed upper triangle of the largest pair: N functions need N (N + 1) / 2
    // blocks.
    std::vector<Mat3d> K(MAX_CONTACT_PAIR_FUNCTIONS * (MAX_CONTACT_PAIR_FUNCTIONS + 1) / 2);
    std::vector<Vec3d> f(MAX_CONTACT_PAIR_FUNCTIONS);
    const int32_t m = ContactPairMatrices(K.data(), f.data(), k.type, c, k.level);
    // Fatal on purpose: the loops and the mode index below are only meaningful when the function
    // count is right.
    ASSERT_EQ(m, k.functions);
    for (int32_t a = 0; a < m; ++a)
        EXPECT_TRUE(f[a].x == 0.0 && f[a].y == 0.0 && f[a].z == 0.0) << "a spring has no preload";
    // Every block is symmetric, so the element matrix is.
    for (int32_t b = 0; b < m * (m + 1) / 2; ++b)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < i; ++j)
                EXPECT_DOUBLE_EQ(K[b].a[3 * i + j], K[b].a[3 * j + i]);
    const std::vector<double> d = DenseOfBlocks(K, m);
    const std::vector<double> ev = element_fixtures::Eigenvalues(d, 3 * static_cast<size_t>(m));
    // Rigid translations give zero eigenvalues that rounding can push slightly below zero, so the
    // tolerance scales with ev.back().
    for (double e : ev)
        EXPECT_GE(e, -1e-12 * ev.back());

    // Which functions are vertex translations: the source's, then the target's vertices.
    const int32_t target_vertices = c.tDim + 1;
    std::vector<bool> vertex(static_cast<size_t>(m), false);
    for (int32_t a = 0; a < k.source_vertices + target_vertices; ++a)
        vertex[a] = true;
    // Moving source and target together leaves no relative displacement at the contact, so each
    // row of K u must vanish. Edge modes keep a zero coefficient, because the vertex functions
    // alone already represent a translation.
    for (const Vec3d t : {Vec3d{1, 0, 0}, Vec3d{0, 1, 0}, Vec3d{0.3, -0.7, 0.2}}) {
        std::vector<double> u(3 * static_cast<size_t>(m), 0.0);
        for (int32_t a = 0; a < m; ++a)
            if (vertex[a]) {
                u[3 * a] = t.x;
                u[3 * a + 1] = t.y;
                u[3 * a + 2] = t.z;
            }
        for (size_t i = 0; i < u.size(); ++i) {
            double r = 0.0;
            for (size_t j = 0; j < u.size(); ++j)
                r += d[i * u.size() + j] * u[j];
            EXPECT_NEAR(r, 0.0, 1e-12) << i;
        }
    }

    // The source moved by delta, the target fixed: energy delta^T M delta / 2, kn along n
    // and kt across it.
    const Vec3d across{0.8, -0.6, 0.0};
    for (const auto& [delta, stiffness] : {std::pair<Vec3d, double>{n, kn}, std::pair<Vec3d, double>{across, kt}}) {
        std::vector<double> u(3 * static_cast<size_t>(m), 0.0);
        for (int32_t a = 0; a < k.source_vertices; ++a) {
            u[3 * a] = delta.x;
            u[3 * a + 1] = delta.y;
            u[3 * a + 2] = delta.z;
        }
        EXPECT_NEAR(Energy(d, u), 0.5 * stiffness, 1e-12);
        // An edge source: its mode moves the midpoint by edge_mode_mid per unit.
        if (k.edge_mode) {
            std::vector<double> v(3 * static_cast<size_t>(m), 0.0);
            // The source edge's mode follows all vertices: index 2 + 2 = 4 for edge-edge and 2 + 3
            // = 5 for edge-triangle. Dividing by EDGE_MODE_MID makes the midpoint move by exactly
            // delta, so the energy matches that of the moved vertices.
            const int32_t mode = k.source_vertices + target_vertices;
            v[3 * mode] = delta.x / EDGE_MODE_MID;
            v[3 * mode + 1] = delta.y / EDGE_MODE_MID;
            v[3 * mode + 2] = delta.z / EDGE_MODE_MID;
            EXPECT_NEAR(Energy(d, v), 0.5 * stiffness, 1e-12);
        }
    }
}

// Level 1 counts the vertices of both sides, and level 2 adds one function per edge: node-triangle
// has 1 + 3 + 3 = 7 and edge-triangle 2 + 1 + 3 + 3 = 9.
INSTANTIATE_TEST_SUITE_P(Types, ContactPairElement,
                         ::testing::Values(pair_case_t{ET_NODE_NODE, 1, 2, 1, false},
                                           pair_case_t{ET_NODE_NODE, 2, 2, 1, false},
                                           pair_case_t{ET_NODE_EDGE, 1, 3, 1, false},
                                           pair_case_t{ET_NODE_EDGE, 2, 4, 1, false},
                                           pair_case_t{ET_NODE_TRIANGLE, 1, 4, 1, false},
                                           pair_case_t{ET_NODE_TRIANGLE, 2, 7, 1, false},
                                           pair_case_t{ET_EDGE_EDGE, 1, 4, 2, false},
                                           pair_case_t{ET_EDGE_EDGE, 2, 6, 2, true},
                                           pair_case_t{ET_EDGE_TRIANGLE, 1, 5, 2, false},
                                           pair_case_t{ET_EDGE_TRIANGLE, 2, 9, 2, true}));

// Inherits the MT_3D setup for tests written with TEST_F. These have no parameter, so they must
// not call GetParam.
class ContactPairCases : public ContactPairElement {};

TEST_F(ContactPairCases, NodeNodeBlocksAndSpringMatrix)
{
    Mat3d K[3];
    Vec3d f[2];
    // Equal stiffnesses: k I whatever the direction.
    ContactPairMatrices(K, f, ET_NODE_NODE, ContactFor(ET_NODE_NODE, 6, 4.0, 4.0, {0.6, 0.0, 0.8}), 1);
    // Signs of blocks (0,0), (0,1) and (1,1): the source has weight 1 and the target -1, and a
    // block carries the product of its two weights.
    const double sign[3] = {1.0, -1.0, 1.0};
    for (int b = 0; b < 3; ++b)
        for (int i = 0; i < 9; ++i)
            EXPECT_DOUBLE_EQ(K[b].a[i], i % 4 == 0 ? 4.0 * sign[b] : 0.0) << b << " " << i;
    // n = z, kn = 10, kt = 1: diag(1, 1, 10).
    ContactPairMatrices(K, f, ET_NODE_NODE, ContactFor(ET_NODE_NODE, 6, 10.0, 1.0, {0.0, 0.0, 1.0}), 1);
    const double diag[9] = {1, 0, 0, 0, 1, 0, 0, 0, 10};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(K[0].a[i], diag[i], 1e-15);
}

TEST_F(ContactPairCases, MidpointOfAnEdgeTargetWeighsItsEnds)
{
    Mat3d K[6];
    Vec3d f[3];
    ASSERT_EQ(ContactPairMatrices(K, f, ET_NODE_EDGE, ContactFor(ET_NODE_EDGE, 6, 2.0, 2.0, {1, 0, 0}), 1), 3);
    // Blocks (0,0) (0,1) (0,2) (1,1) (1,2) (2,2) with weights 1, -1/2, -1/2.
    const double expected[6] = {2.0, -1.0, -1.0, 0.5, 0.5, 0.5};
    for (int b = 0; b < 6; ++b)
        EXPECT_DOUBLE_EQ(K[b].a[0], expected[b]) << b;
}

TEST_F(ContactPairCases, SwitchableContactsPreloadWhileOnAndVanishWhenOff)
{
    Mat3d K[3];
    Vec3d f[2];
    const Vec3d n{0.0, 0.6, 0.8};
    lib3::TContact c = ContactFor(ET_NODE_NODE, 7, 10.0, 2.0, n);
    c.baseType = 4;
    c.distance = 0.25;
    // ContactFor computed the flags before baseType was changed, so they are refreshed before the
    // state is queried.
    c.initFlags();
    ASSERT_TRUE(c.isSwitchable());
    ASSERT_TRUE(c.isOn());
    ContactPairMatrices(K, f, ET_NODE_NODE, c, 1);
    // distance * kn along +n on the source, along -n on the target.
    EXPECT_DOUBLE_EQ(f[0].y, 2.5 * 0.6);
    EXPECT_DOUBLE_EQ(f[0].z, 2.5 * 0.8);
    EXPECT_DOUBLE_EQ(f[1].z, -2.5 * 0.8);
    // K and f still hold the values of the previous call, so the zeros below show that a contact
    // that is off overwrites its output instead of leaving it alone.
    c.setOn(false);
    ContactPairMatrices(K, f, ET_NODE_NODE, c, 1);
    for (const Mat3d& b : K)
        for (double v : b.a)
            EXPECT_EQ(v, 0.0);
    EXPECT_EQ(f[0].z, 0.0);
    EXPECT_EQ(f[1].z, 0.0);
}

TEST_F(ContactPairCases, RecordsReadTheirSpringContact)
{
    lib3::ContactManager manager;
    lib3::ContactManager* saved = lib3::contactManager;
    const bool saved_six = six_dof_model;
    // The global now points to a local object and must be restored before the test returns. The
    // checks here are EXPECT, not ASSERT, so that a failure still reaches the restore.
    lib3::contactManager = &manager;
    six_dof_model = false;
    manager.springContacts.push_back(ContactFor(ET_NODE_NODE, 6, 1.0, 1.0, {1, 0, 0}));
    manager.springContacts.push_back(ContactFor(ET_NODE_NODE, 6, 7.0, 7.0, {1, 0, 0}));
    elem_t record;
    record.type = ET_NODE_NODE;
    // Zero-based index into springContacts: it selects the second contact, whose stiffness 7 tells
    // it apart from the first with 1.
    record.material_set = 1;
    Mat3d K[3];
    Vec3d f[2];
    EXPECT_EQ(ContactPairStiffness(K, f, &record, 1), 2);
    EXPECT_DOUBLE_EQ(K[0].a[0], 7.0);
    lib3::contactManager = saved;
    six_dof_model = saved_six;
}

TEST_F(ContactPairCases, SubtractElementKuInTheIncrementalSolveOnly)
{
    Mat3d K[3];
    Vec3d f[2];
    // The oblique direction couples x and y: the source block has 1 + 9 * 0.36 = 4.24 at xx and 9
    // * 0.48 = 4.32 at yx, so both components of the product are tested.
    ContactPairMatrices(K, f, ET_NODE_NODE, ContactFor(ET_NODE_NODE, 6, 10.0, 1.0, {0.6, 0.8, 0.0}), 1);
    const Vec3d u[4] = {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 0, 0}};
    // Maps the pair's functions to entries of u: the source reads u[2], the one that moves, and
    // the target reads u[3].
    const int32_t dofs[2] = {2, 3};
    const int32_t saved = solve_mode;
    const struct {
        int32_t mode;
        const Vec3d* u;
        double scale;
    } cases[] = {{3, u, 1.0}, {2, u, 0.0}, {3, nullptr, 0.0}};
    for (const auto& k : cases) {
        solve_mode = k.mode;
        Vec3d g[2] = {{0, 0, 0}, {0, 0, 0}};
        SubtractElementKu(K, g, k.u, 2, dofs);
        // M (1, 0, 0) leaves the source and enters the target.
        EXPECT_DOUBLE_EQ(g[0].x, -k.scale * K[0].a[0]);
        EXPECT_DOUBLE_EQ(g[0].y, -k.scale * K[0].a[3]);
        EXPECT_DOUBLE_EQ(g[1].x, k.scale * K[0].a[0]);
        EXPECT_DOUBLE_EQ(g[1].y, k.scale * K[0].a[3]);
    }
    // Shell-only models: the translations of the 6-dof displacements, whatever the rotations.
    solve_mode = 3;
    const Vec6d u6[4] = {{0, 0, 0, 5, 5, 5}, {0, 0, 0, 0, 0, 0}, {1, 0, 0, 7, -3, 2}, {0, 0, 0, 1, 1, 1}};
    Vec3d g3[2] = {{0, 0, 0}, {0, 0, 0}}, g6[2] = {{0, 0, 0}, {0, 0, 0}};
    SubtractElementKu(K, g3, u, 2, dofs);
    SubtractElementKu(K, g6, u6, 2, dofs);
    for (int i = 0; i < 2; ++i) {
        // Guards the comparison below, which two untouched zero vectors would also pass.
        EXPECT_NE(g6[i].x, 0.0);
        EXPECT_EQ(g6[i].x, g3[i].x);
        EXPECT_EQ(g6[i].y, g3[i].y);
        EXPECT_EQ(g6[i].z, g3[i].z);
    }
    solve_mode = saved;
}

} // namespace
