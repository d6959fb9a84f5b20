/*
 * Checks the volume, face and edge integration of ElementIntegrator against closed-form values,
 * and the node normals of a curved face. Typically an element is built, a setter picks a reference
 * point, and computeJacobian then returns the determinant and brings the physical gradients to
 * that point, so the order of these calls matters. RandomAffine gives straight elements whose
 * Jacobian is the matrix itself, BentEdges gives curved ones, and Volume sums a rule over either.
 * Two tests point the mesh globals at local arrays and reset those pointers to null at the end.
 * Conditions that end the process run as death tests.
 */
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/model/model.h"
#include "elements/face_geometry.h"
#include "elements/integrator/element_integrator.h"
#include "elements/integrator/quadrature.h"
#include "elements/integrator/shape_functions.h"
#include "elements/integrator/shape_functions_tet.h"
#include "elements/vector_ops.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/test_math.h"

namespace {

// Shared by the tests that call RandomAffine, so the elements a test sees depend on which tests
// drew before it. The fixed seed makes a full run in the same order repeatable.
std::mt19937 integrator_rng(31);

// Regular tetrahedron of edge length 2, with its base in the plane z = 0 and its apex above the
// base's centroid. The tests rely on its Jacobian being the identity.
const Vec3d REFERENCE[4] = {{-1, 0, 0}, {1, 0, 0}, {0, SQRT3, 0}, {0, INV_SQRT3, TET_HEIGHT}};

// A tetrahedron with the given vertices and edge coefficients (mid-side offsets divided by
// edge_mode_mid), integrated with all 35 functions.
ElementIntegrator Tet(const Vec3d* vertices, const Vec3d* edge_coefficients = nullptr, int32_t number = 1)
{
    ElementIntegrator e(ET_TETRAHEDRON, number, 4, 35, 10);
    for (int v = 0; v < 4; ++v)
        e.info().geometry[v] = vertices[v];
    // Entries 4 to 9 are hierarchic coefficients and not positions: each adds a bend to the chord
    // of its edge, so zero means a straight edge. They are written in either case.
    for (int k = 0; k < 6; ++k)
        e.info().geometry[4 + k] = edge_coefficients ? edge_coefficients[k] : Vec3d{0, 0, 0};
    return e;
}

// An affine image of the reference tetrahedron: x = A xi + b with det A > 0.
struct Affine {
    // Stored by rows: a.a[0..2] gives x, a.a[3..5] gives y and a.a[6..8] gives z. The integrator's
    // Jacobian is compared entry by entry in the same layout.
    Mat3d a;
    Vec3d b;
    Vec3d map(const Vec3d& p) const
    {
        return Vec3d{a.a[0] * p.x + a.a[1] * p.y + a.a[2] * p.z + b.x, a.a[3] * p.x + a.a[4] * p.y + a.a[5] * p.z + b.y,
                     a.a[6] * p.x + a.a[7] * p.y + a.a[8] * p.z + b.z};
    }
};

Affine RandomAffine()
{
    // Diagonally dominant, so that det A > 0 and the bent elements stay far from inverted.
    Affine f{{{3.0 + RandomUniform(integrator_rng), 0.5 * RandomUniform(integrator_rng), 0.5 * RandomUniform(integrator_rng), 0.5 * RandomUniform(integrator_rng), 2.5 + RandomUniform(integrator_rng), 0.5 * RandomUniform(integrator_rng),
               0.5 * RandomUniform(integrator_rng), 0.5 * RandomUniform(integrator_rng), 3.5 + RandomUniform(integrator_rng)}},
             {RandomUniform(integrator_rng), RandomUniform(integrator_rng), RandomUniform(integrator_rng)}};
    return f;
}

// Cofactor expansion along the first row, kept independent of the integrator so that it can serve
// as the expected Jacobian determinant.
double Det(const Mat3d& m)
{
    const double* a = m.a;
    return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) + a[2] * (a[3] * a[7] - a[4] * a[6]);
}

using PointSetter = void (ElementIntegrator::*)(int32_t);

// Ties a point setter to the count and weights of the same rule. The three must agree, since n
// bounds both the setter's index and the reads from weights, which points into the shared
// quadrature tables.
struct IntegratorRuleCase {
    const char* name;
    PointSetter set;
    int n;
    const double* weights;
};

// The order matters: tests pick the 4-, 15- and 45-point rules by the indices 0, 1 and 2.
const IntegratorRuleCase RULES[3] = {{"tet4", &ElementIntegrator::setIntegrationPoint4, 4, quadrature_tables.tet4.weights},
                           {"tet15", &ElementIntegrator::setIntegrationPoint15, 15, quadrature_tables.tet15.weights},
                           {"tet45", &ElementIntegrator::setIntegrationPoint45, 45, quadrature_tables.tet45.weights}};

// Sums weight times reference volume times det J. The weights are fractions that add up to one, so
// a determinant of 1 everywhere gives TET_VOLUME. On return the integrator still stands at the
// rule's last point, which the affine test uses.
double Volume(ElementIntegrator& e, const IntegratorRuleCase& rule)
{
    double v = 0.0;
    for (int i = 0; i < rule.n; ++i) {
        (e.*rule.set)(i);
        v += rule.weights[i] * TET_VOLUME * e.computeJacobian();
    }
    return v;
}

TEST(ElementIntegrator, ReferenceTetrahedronHasUnitJacobian)
{
    ElementIntegrator e = Tet(REFERENCE);
    for (const IntegratorRuleCase& rule : RULES)
        for (int i = 0; i < rule.n; ++i) {
            (e.*rule.set)(i);
            EXPECT_NEAR(e.computeJacobian(), 1.0, 1e-15);
            // Entries 0, 4 and 8 are the diagonal, which k % 4 == 0 selects; the expected matrix
            // is the identity.
            for (int k = 0; k < 9; ++k)
                EXPECT_NEAR(e.jacobian().a[k], k % 4 == 0 ? 1.0 : 0.0, 1e-15);
            // With an identity Jacobian the physical gradients must equal the reference ones for
            // all 35 functions, the high-order ones included.
            for (int f = 0; f < 35; ++f) {
                EXPECT_NEAR(e.gradients()[f].x, e.referenceGradients()[f].x, 1e-15);
                EXPECT_NEAR(e.gradients()[f].z, e.referenceGradients()[f].z, 1e-15);
            }
        }
    EXPECT_DOUBLE_EQ(e.jacobianRatio(), 1.0);
    EXPECT_NEAR(Volume(e, RULES[0]), TET_VOLUME, 1e-15);
}

TEST(ElementIntegrator, AffineElementsHaveConstantJacobianAndExactVolume)
{
    for (int trial = 0; trial < 5; ++trial) {
        const Affine f = RandomAffine();
        Vec3d x[4];
        // Mapping the vertices is enough: an affine map keeps edges straight, so the zero edge
        // coefficients set by Tet stay right.
        for (int v = 0; v < 4; ++v)
            x[v] = f.map(REFERENCE[v]);
        ElementIntegrator e = Tet(x);
        const Vec3d e1{x[1].x - x[0].x, x[1].y - x[0].y, x[1].z - x[0].z};
        const Vec3d e2{x[2].x - x[0].x, x[2].y - x[0].y, x[2].z - x[0].z};
        const Vec3d e3{x[3].x - x[0].x, x[3].y - x[0].y, x[3].z - x[0].z};
        // The triple product of the edges leaving vertex 0 is six times the volume. It is positive
        // because the reference vertices are ordered right-handed and det A > 0.
        const double volume = DotVec3d(CrossVec3dTmp(&e1, &e2), &e3) / 6.0;
        for (const IntegratorRuleCase& rule : RULES) {
            EXPECT_NEAR(Volume(e, rule), volume, 1e-13 * volume) << rule.name;
            // Evaluated at the last point Volume visited; any point would do, as the Jacobian of a
            // straight element is constant.
            EXPECT_NEAR(e.computeJacobian(), Det(f.a), 1e-13);
            for (int k = 0; k < 9; ++k)
                EXPECT_NEAR(e.jacobian().a[k], f.a.a[k], 1e-14);
        }
        EXPECT_NEAR(e.jacobianRatio(), 1.0, 1e-14);
    }
}

// Edge coefficients of a tetrahedron bent by moving its mid-side nodes.
void BentEdges(const Vec3d* x, double amount, Vec3d* coefficients)
{
    const elem_type_t& t = elem_types[ET_TETRAHEDRON];
    for (int k = 0; k < 6; ++k) {
        const Vec3d& a = x[t.edge_vertex[k][0]];
        const Vec3d& b = x[t.edge_vertex[k][1]];
        // Offsets scale with the chord length, so the same amount bends small and large elements
        // alike.
        const double len = std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y) + (b.z - a.z) * (b.z - a.z));
        // The sine and cosine give the edges different directions, so no symmetry can hide an
        // error. The offset stays below amount * len * sqrt(2.09), about 0.116 of the edge for
        // amount 0.08. For edge 0 of the reference element, of length 2, and amount 0.1 it is
        // about (0.168, 0.2, 0.06).
        const Vec3d off{amount * len * std::sin(k + 1.0), amount * len * std::cos(2.0 * k), amount * len * 0.3};
        // The quadratic edge function has the value edge_mode_mid at the middle of its edge, so
        // this division makes coefficient times function equal the wanted offset there.
        coefficients[k] = Vec3d{off.x / edge_mode_mid, off.y / edge_mode_mid, off.z / edge_mode_mid};
    }
}

// The isoparametric map reproduces linear fields: with the coefficients of u(x) = A x + c
// (edge coefficients A times the geometry's edge coefficients) the gradients give the
// constant strain of A at every point of a curved element.
TEST(ElementIntegrator, CurvedElementPassesTheLinearPatchTest)
{
    const Affine f = RandomAffine();
    Vec3d x[4], c[6];
    for (int v = 0; v < 4; ++v)
        x[v] = f.map(REFERENCE[v]);
    BentEdges(x, 0.08, c);
    ElementIntegrator e = Tet(x, c);
    const Mat3d a{{0.3, -0.2, 0.5, 0.1, 0.7, -0.4, 0.25, 0.6, -0.1}};
    Vec3d u[10];
    for (int i = 0; i < 10; ++i) {
        // The displacement uses the same hierarchic form as the geometry. Vertex entries become A
        // x + c with c = (0.5, -1, 2); edge entries are offsets, so they take A alone, and adding
        // c to them would spoil the linear field.
        const Vec3d& g = e.info().geometry[i];
        const double shift = i < 4 ? 1.0 : 0.0; // the constant part lives on the vertices
        u[i] = Vec3d{a.a[0] * g.x + a.a[1] * g.y + a.a[2] * g.z + 0.5 * shift,
                     a.a[3] * g.x + a.a[4] * g.y + a.a[5] * g.z - 1.0 * shift,
                     a.a[6] * g.x + a.a[7] * g.y + a.a[8] * g.z + 2.0 * shift};
    }
    // Order xx, yy, zz, xy, yz, zx, with shears as the sum of both off-diagonal entries: 0.3, 0.7,
    // -0.1, -0.1, 0.2, 0.75.
    const double expected[6] = {a.a[0], a.a[4], a.a[8], a.a[1] + a.a[3], a.a[5] + a.a[7], a.a[2] + a.a[6]};
    for (const IntegratorRuleCase& rule : RULES)
        for (int i = 0; i < rule.n; ++i) {
            (e.*rule.set)(i);
            // Called for its effect on gradients(); the determinant itself is not needed here.
            e.computeJacobian();
            double strain[6] = {0, 0, 0, 0, 0, 0};
            // Only the four vertex and six quadratic edge functions carry displacement. The other
            // 25 have coefficient zero and drop out of the sum.
            for (int fn = 0; fn < 10; ++fn) {
                const Vec3d& g = e.gradients()[fn];
                strain[0] += g.x * u[fn].x;
                strain[1] += g.y * u[fn].y;
                strain[2] += g.z * u[fn].z;
                strain[3] += g.y * u[fn].x + g.x * u[fn].y;
                strain[4] += g.z * u[fn].y + g.y * u[fn].z;
                strain[5] += g.z * u[fn].x + g.x * u[fn].z;
            }
            for (int r = 0; r < 6; ++r)
                EXPECT_NEAR(strain[r], expected[r], 1e-12) << rule.name << " point " << i << " row " << r;
        }
    // det J of the quadratic map is cubic: the 15- and 45-point volumes agree exactly.
    EXPECT_NEAR(Volume(e, RULES[1]), Volume(e, RULES[2]), 1e-13);
    // Guards the test itself: a ratio near 1 would mean the element was hardly curved and the
    // patch test had shown little.
    EXPECT_GT(e.jacobianRatio(), 1.01);
}

TEST(ElementIntegrator, StraightGeometryFlagIgnoresMidSideNodes)
{
    Vec3d c[6];
    BentEdges(REFERENCE, 0.1, c);
    ElementIntegrator bent = Tet(REFERENCE, c);
    bent.setStraightGeometry(true);
    for (int i = 0; i < 15; ++i) {
        bent.setIntegrationPoint15(i);
        EXPECT_NEAR(bent.computeJacobian(), 1.0, 1e-15);
    }
    // The flag hides the edge coefficients without erasing them, so clearing it brings the bent
    // shape back with no reload. The point is set again before the Jacobian is taken.
    bent.setStraightGeometry(false);
    bent.setIntegrationPoint15(3);
    EXPECT_GT(std::fabs(bent.computeJacobian() - 1.0), 1e-3);
}

void FlatTetrahedron()
{
    // Death tests match their pattern against stderr only, so messages printed to stdout have to
    // be redirected first.
    StdoutToStderr();
    // All four vertices lie in the plane z = 0, so the determinant vanishes and computeJacobian is
    // expected to end the process, naming element 17.
    const Vec3d flat[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    ElementIntegrator e = Tet(flat, nullptr, 17);
    e.setIntegrationPoint4(0);
    e.computeJacobian();
}

// The constructor itself has to reject this element type, so no further call is needed. No message
// is expected, hence no redirection.
void KindThree() { ElementIntegrator e(3, 1, 1, 4, 4); }

void CollinearTriangle()
{
    StdoutToStderr();
    ElementIntegrator e(ET_SHELL_TRIANGLE, 8, 1, 3, 3);
    // Three points on one line give zero area. Rounding may leave that area tiny instead of zero,
    // which is why the expected pattern accepts either inf or a number.
    e.info().geometry[0] = Vec3d{0, 0, 0};
    e.info().geometry[1] = Vec3d{1, 1, 1};
    e.info().geometry[2] = Vec3d{3, 3, 3};
    e.checkAspectRatio();
}

void GradientsOfATriangle()
{
    StdoutToStderr();
    ElementIntegrator e(ET_SHELL_TRIANGLE, 1, 2, 6, 6);
    std::vector<std::vector<Vec3d>> table;
    // The table is left empty on purpose: the element type has to be refused before anything is
    // filled in.
    e.getSFGradients(table);
}

TEST(ElementIntegrator, FatalChecks)
{
    // In this style the child process starts the test binary afresh for each check, so it does not
    // inherit state left by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(FlatTetrahedron(), ::testing::ExitedWithCode(FatalStatus(4)), "^Degenerate element 17\nFatal error #4\n");
    EXPECT_EXIT(KindThree(), ::testing::ExitedWithCode(FatalStatus(12)), "");
    // The element was built with number 8 and the warning is expected to name 7, whereas the
    // Jacobian message above prints the number 17 exactly as given.
    EXPECT_EXIT(CollinearTriangle(), ::testing::ExitedWithCode(FatalStatus(4)),
                "----- Warning #1: 'Degenerate element 7: aspect ratio = (inf|[0-9.e+]+)'\\.\n\nFatal error #4");
    EXPECT_EXIT(GradientsOfATriangle(), ::testing::ExitedWithCode(FatalStatus(1)),
                "Fatal error #1: 'Wrong element type in getSFGradients\n'");
}

TEST(ElementIntegrator, AspectRatio)
{
    // The ratio must depend on neither size nor position; the shift of 3 in y covers the latter.
    for (double size : {1e-3, 1.0, 250.0}) {
        Vec3d x[4];
        for (int v = 0; v < 4; ++v)
            x[v] = Vec3d{size * REFERENCE[v].x, size * REFERENCE[v].y + 3.0, size * REFERENCE[v].z};
        ElementIntegrator e = Tet(x);
        // Before checkAspectRatio runs, the stored ratio is exactly 1. The next call replaces it.
        EXPECT_DOUBLE_EQ(e.aspectRatio(), 1.0);
        e.checkAspectRatio();
        // For a regular tetrahedron 2 sqrt 6 is the edge length over the radius of the inscribed
        // sphere. The factor 0.2042 is its rounded reciprocal, so the result is about 1.00037 and
        // not exactly 1.
        EXPECT_NEAR(e.aspectRatio(), 0.2042 * 2.0 * std::sqrt(6.0), 1e-12) << size;
    }
    // A sliver: the ratio grows like 1/height; past 2000 it is stored as 2000.
    Vec3d sliver[4];
    for (int v = 0; v < 4; ++v)
        sliver[v] = REFERENCE[v];
    sliver[3].z = 1e-4;
    ElementIntegrator s = Tet(sliver);
    s.checkAspectRatio();
    EXPECT_EQ(s.aspectRatio(), 2000.0);
    // A flat but less extreme shape, to show that values between the start value and the cap are
    // stored as computed.
    sliver[3].z = 0.2;
    ElementIntegrator moderate = Tet(sliver);
    moderate.checkAspectRatio();
    EXPECT_GT(moderate.aspectRatio(), 2.0);
    EXPECT_LT(moderate.aspectRatio(), 2000.0);

    ElementIntegrator t(ET_SHELL_TRIANGLE, 1, 1, 3, 3);
    t.info().geometry[0] = Vec3d{-1, 0, 0};
    t.info().geometry[1] = Vec3d{1, 0, 0};
    t.info().geometry[2] = Vec3d{0, SQRT3, 0};
    t.checkAspectRatio();
    // The same normalisation for a triangle: 2 sqrt 3 is the edge over the inscribed radius when
    // equilateral, and the rounded factor gives about 1.00009.
    EXPECT_NEAR(t.aspectRatio(), 0.2887 * 2.0 * std::sqrt(3.0), 1e-12);
}

// A one-element model: tetrahedron 0-3 with its six edges (entities 4-9).
struct OneTet {
    elem_t record;
    std::vector<Vec3f> xyz;

    explicit OneTet(double offset)
    {
        record.type = ET_TETRAHEDRON;
        record.mid_nodes = 1;
        for (int k = 0; k < 10; ++k)
            record.slots[k] = k;
        // Four vertices, six edges and four faces. Only the first ten slots are filled above, as
        // the geometry needs no face entries.
        record.n_slots = 14;
        const Vec3f corners[4] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}};
        xyz.assign(corners, corners + 4);
        const elem_type_t& t = elem_types[ET_TETRAHEDRON];
        // Mid-side nodes are appended in edge order, so node 4 + e belongs to edge e. They start
        // at the chord's midpoint, for example (1, 1, 0) between corners 1 and 2.
        for (int e = 0; e < 6; ++e) {
            const Vec3f& a = corners[t.edge_vertex[e][0]];
            const Vec3f& b = corners[t.edge_vertex[e][1]];
            xyz.push_back(Vec3f{0.5f * (a.x + b.x), 0.5f * (a.y + b.y), 0.5f * (a.z + b.z)});
        }
        // Edge (1,2) has length 2 sqrt 2; its mid-side node moves along z.
        xyz[4 + 3].z = static_cast<float>(offset * 2.0 * std::sqrt(2.0));
    }
};

TEST(ElementIntegrator, MakeElementIntegratorGathersGeometryAndTestsCurvature)
{
    // Starts as a first-order element with four functions, so the counts checked below show that
    // MakeElementIntegrator resets them.
    ElementIntegrator e(ET_TETRAHEDRON, 0, 1, 4, 4);
    // The offset is a fraction of the edge length: 0.0005 moves the node by about 0.0014 and must
    // still count as straight, while 0.0015 moves it by about 0.0042 and must count as curved. The
    // limit lies between the two.
    OneTet straight(0.0005);
    MakeElementIntegrator(&e, &straight.record, 5, straight.xyz.data());
    EXPECT_FALSE(e.curved());
    EXPECT_EQ(e.functionCount(), 10);
    EXPECT_EQ(e.geometryNodeCount(), 10);
    EXPECT_EQ(e.order(), 2);
    EXPECT_EQ(e.elementNumber(), 5);

    OneTet bent(0.0015);
    MakeElementIntegrator(&e, &bent.record, 5, bent.xyz.data());
    EXPECT_TRUE(e.curved());
    // The geometric map passes through the mid-side node.
    const double mid[4] = {0.0, 0.5, 0.5, 0.0};
    double n[10];
    // At the middle of edge (1,2) the vertex functions give the chord midpoint and the edge
    // function adds the bend, so the sum must land on the node. The tolerance is 1e-7 because node
    // coordinates are floats.
    EvaluateTetFunctions(mid, 10, nullptr, nullptr, n, nullptr);
    Vec3d x{0, 0, 0};
    for (int i = 0; i < 10; ++i) {
        x.x += n[i] * e.info().geometry[i].x;
        x.z += n[i] * e.info().geometry[i].z;
    }
    EXPECT_NEAR(x.x, 1.0, 1e-7);
    EXPECT_NEAR(x.z, bent.xyz[7].z, 1e-7);

    // The model-level entry reads node_xyz and gives the integrator's own table.
    std::vector<std::vector<Vec3d>> own, from_model;
    e.getSFGradients(own);
    // node_xyz only borrows the vector's storage. It must be set before the call and cleared
    // afterwards, since bent is destroyed at the end of the test.
    node_xyz = bent.xyz.data();
    GetElementSFGradients(from_model, &bent.record);
    node_xyz = nullptr;
    ASSERT_EQ(from_model.size(), 10u);
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j)
            EXPECT_EQ(from_model[i][j].y, own[i][j].y);
}

TEST(ElementIntegrator, GradientTableAtTheNodes)
{
    const Affine f = RandomAffine();
    Vec3d x[4];
    for (int v = 0; v < 4; ++v)
        x[v] = f.map(REFERENCE[v]);
    ElementIntegrator e(ET_TETRAHEDRON, 1, 2, 10, 10);
    for (int v = 0; v < 4; ++v)
        e.info().geometry[v] = x[v];
    // Starts with the wrong size on purpose: getSFGradients has to resize the table to ten rows of
    // ten.
    std::vector<std::vector<Vec3d>> table(3);
    e.getSFGradients(table);
    ASSERT_EQ(table.size(), 10u);

    // On a straight element the gradients are linear, so the extrapolation is exact to the
    // six digits of its constants: compare with J^-T times the reference gradients.
    Mat3d inv;
    {
        // One point is enough, because the inverse Jacobian of a straight element is the same
        // everywhere.
        e.setIntegrationPoint4(0);
        e.computeJacobian();
        inv = e.inverseJacobian();
    }
    for (int node = 0; node < 10; ++node) {
        double l[4];
        // The nodal points are read from index 1 on, hence node + 1.
        const double* p = quadrature_tables.tet_nodal_points[node + 1];
        TetBarycentric(p[0], p[1], p[2], l);
        double values[10];
        Vec3d ref[10];
        EvaluateTetFunctions(l, 10, nullptr, nullptr, values, ref);
        ASSERT_EQ(table[node].size(), 10u);
        for (int j = 0; j < 10; ++j) {
            // Multiplies by the transpose, so the indices run down the columns of inv (0, 3, 6 for
            // x). Using its rows would give wrong gradients whenever the matrix is not symmetric.
            const Vec3d g{inv.a[0] * ref[j].x + inv.a[3] * ref[j].y + inv.a[6] * ref[j].z,
                          inv.a[1] * ref[j].x + inv.a[4] * ref[j].y + inv.a[7] * ref[j].z,
                          inv.a[2] * ref[j].x + inv.a[5] * ref[j].y + inv.a[8] * ref[j].z};
            EXPECT_NEAR(table[node][j].x, g.x, 1e-5) << node << " " << j;
            EXPECT_NEAR(table[node][j].y, g.y, 1e-5) << node << " " << j;
            EXPECT_NEAR(table[node][j].z, g.z, 1e-5) << node << " " << j;
        }
    }
}

// Slides the mid-side node of edge 0 along the edge until the Jacobian ratio passes the
// limit (the ratio grows monotonically up to a shift of about 1.12): below it the mid-side
// nodes shape the gradients, above it the table is that of the straight element.
TEST(ElementIntegrator, GradientTableIgnoresMidSideNodesBeyondRatio50)
{
    ElementIntegrator straight = Tet(REFERENCE);
    std::vector<std::vector<Vec3d>> plain, table;
    straight.getSFGradients(plain);

    auto ratio_at = [](double amount) {
        Vec3d c[6] = {};
        c[0] = Vec3d{amount / edge_mode_mid, 0, 0};
        ElementIntegrator e = Tet(REFERENCE, c);
        return e.jacobianRatio();
    };
    // Bisection keeps ratio_at(lo) <= 50 < ratio_at(hi). At lo = 0 the element is straight with
    // ratio 1, and the assertion below secures the upper end.
    double lo = 0.0, hi = 1.1;
    ASSERT_GT(ratio_at(hi), 50.0);
    // Sixty halvings shrink the interval of 1.1 to the resolution of a double.
    for (int k = 0; k < 60; ++k) {
        const double m = 0.5 * (lo + hi);
        (ratio_at(m) > 50.0 ? hi : lo) = m;
    }
    // Two percent to either side keeps both samples clear of the limit. As hi is at most 1.1, the
    // larger shift stays within about 1.122, near the end of the monotonic range.
    for (double amount : {lo * 0.98, hi * 1.02}) {
        Vec3d c[6] = {};
        c[0] = Vec3d{amount / edge_mode_mid, 0, 0};
        ElementIntegrator e = Tet(REFERENCE, c);
        const double r = e.jacobianRatio();
        e.getSFGradients(table);
        double difference = 0.0;
        for (int i = 0; i < 10; ++i)
            for (int j = 0; j < 10; ++j)
                difference += std::fabs(table[i][j].x - plain[i][j].x) + std::fabs(table[i][j].y - plain[i][j].y) +
                              std::fabs(table[i][j].z - plain[i][j].z);
        // Beyond the limit the table must match the straight element's bit for bit, so the
        // comparison with zero is exact.
        if (r > 50.0)
            EXPECT_EQ(difference, 0.0) << "ratio " << r;
        else
            EXPECT_GT(difference, 1e-3) << "ratio " << r;
        // Even when the table was made from straight geometry, the integrator's own flag must read
        // false afterwards.
        EXPECT_FALSE(e.straightGeometry());
    }
}

TEST(ElementIntegrator, Interpolation)
{
    ElementIntegrator e = Tet(REFERENCE);
    // All four barycentric coordinates are 1/4 here, so each interpolation below is a plain mean
    // of the four entries selected.
    e.setReferencePoint(0.0, INV_SQRT3, 1.0 / std::sqrt(6.0)); // the centroid
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(e.values()[k], 0.25, 1e-15);
    const float values[8] = {1, 2, 3, 4, 100, 200, 300, 400};
    // The last argument selects the index map: 0 reads the values directly, 1 goes through
    // entityMap, 2 and 3 through the two alternative maps. A false flag or a null array gives
    // zero.
    EXPECT_FLOAT_EQ(static_cast<float>(e.interpolateScalar(values, 4, true, 0)), 2.5f);
    EXPECT_EQ(e.interpolateScalar(values, 4, false, 0), 0.0);
    EXPECT_EQ(e.interpolateScalar(nullptr, 4, true, 0), 0.0);
    for (int k = 0; k < 4; ++k)
        e.entityMap()[k] = 4 + k;
    EXPECT_FLOAT_EQ(static_cast<float>(e.interpolateScalar(values, 4, true, 1)), 250.0f);
    const int32_t reversed[4] = {3, 2, 1, 0}, shifted[4] = {1, 2, 3, 4};
    e.setAlternativeMaps(reversed, shifted);
    EXPECT_FLOAT_EQ(static_cast<float>(e.interpolateScalar(values, 4, true, 2)), 2.5f);
    // The shifted map picks 2, 3, 4 and 100, whose mean is 27.25. The reversed map only reorders 1
    // to 4 and so leaves the mean at 2.5.
    EXPECT_FLOAT_EQ(static_cast<float>(e.interpolateScalar(values, 4, true, 3)), 27.25f);

    const Vec3d vectors[5] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, {4, 4, 4}};
    Vec3d out;
    // Map 3 skips the first vector: x is (0 + 0 + 1 + 4) / 4 = 1.25 and z is (0 + 1 + 1 + 4) / 4 =
    // 1.5.
    e.interpolateVector(&out, vectors, 4, true, 3);
    EXPECT_DOUBLE_EQ(out.x, 1.25);
    EXPECT_DOUBLE_EQ(out.z, 1.5);
    e.interpolateVector(&out, vectors, 4, false, 0);
    EXPECT_EQ(out.x, 0.0);

    Vec3d v[2] = {{1, 2, 3}, {0, 0, 1}};
    // A quarter turn about z, applied in place: (1, 2, 3) becomes (-2, 1, 3). The entries are
    // whole numbers, so exact comparison holds.
    const Mat3d quarter{{0, -1, 0, 1, 0, 0, 0, 0, 1}};
    e.rotateVectors(2, v, &quarter);
    EXPECT_EQ(v[0].x, -2.0);
    EXPECT_EQ(v[0].y, 1.0);
    EXPECT_EQ(v[1].z, 1.0);

    ElementIntegrator copy(ET_SHELL_TRIANGLE, 9, 1, 3, 3);
    // The target starts with another type and smaller sizes, and assign must replace these along
    // with the entity map and geometry. Entry 3 of the map is the 4 + 3 stored above.
    copy.assign(e);
    EXPECT_EQ(copy.kind(), ET_TETRAHEDRON);
    EXPECT_EQ(copy.entityMap()[3], 7);
    EXPECT_EQ(copy.info().geometry[2].y, SQRT3);
}

TEST(ElementIntegrator, FaceAndEdgeJacobians)
{
    // Three corners followed by three zero edge coefficients: a flat right triangle of area 0.5.
    const Vec3d face[6] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    ElementIntegrator e(ET_SHELL_TRIANGLE, 1, 2, 15, 6);
    e.setFaceNodes(face, 6);
    double area = 0.0;
    for (int i = 0; i < 12; ++i) {
        e.setTrianglePoint12(i);
        area += quadrature_tables.tri12.weights[i] * TRIANGLE_AREA * e.faceJacobian();
    }
    EXPECT_NEAR(area, 0.5, 1e-15);

    // The ends differ by (3, 4, 0), so the length is 5; the zero third entry keeps the edge
    // straight. No reference length appears in the sum, so weights and edgeJacobian alone must
    // yield it.
    const Vec3d edge[3] = {{1, 1, 1}, {4, 5, 1}, {0, 0, 0}};
    e.setEdgeNodes(edge, 3);
    double length = 0.0;
    for (int i = 0; i < 4; ++i) {
        e.setEdgePoint(i);
        length += quadrature_tables.gauss4.weights[i] * e.edgeJacobian();
    }
    EXPECT_NEAR(length, 5.0, 1e-14);
}

// Face nodes on a plane with edge points moved off their chords within the plane: the
// normal at every node is the plane's.
TEST(FaceGeometry, NodeNormalsOfAFaceCurvedInItsPlane)
{
    const Vec3d n{1.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0};
    // With n these form a right-handed orthonormal frame. Points built from u and w plus 0.5 n
    // therefore lie in one plane with normal n.
    const Vec3d u{2.0 / 3.0, 1.0 / 3.0, -2.0 / 3.0}, w{-2.0 / 3.0, 2.0 / 3.0, -1.0 / 3.0};
    auto at = [&](double a, double b) {
        return Vec3f{static_cast<float>(a * u.x + b * w.x + 0.5 * n.x), static_cast<float>(a * u.y + b * w.y + 0.5 * n.y),
                     static_cast<float>(a * u.z + b * w.z + 0.5 * n.z)};
    };
    // Three corners, then the points of edges (0,1), (0,2) and (1,2). Their chord midpoints would
    // be (1, 0), (0, 1) and (1, 1); each is shifted within the plane only.
    std::vector<Vec3f> points = {at(0, 0), at(2, 0), at(0, 2), at(1.1, 0.1), at(-0.1, 0.9), at(1.2, 1.1)};
    int32_t corners[1][4] = {{0, 1, 2, 0}};
    int32_t edges[1][4] = {{0, 1, 2, 0}};
    // With three vertex nodes, the point of edge e is found at index 3 + e in node_xyz.
    n_vertex_nodes = 3;
    node_xyz = points.data();
    face_nodes = corners;
    face_edges = edges;
    for (int node = 0; node < 6; ++node) {
        Vec3d normal;
        FaceNodeNormal(&normal, 0, node);
        // n = u x w: the right-hand normal of the corner order.
        EXPECT_NEAR(normal.x, n.x, 1e-6) << node;
        EXPECT_NEAR(normal.y, n.y, 1e-6) << node;
        EXPECT_NEAR(normal.z, n.z, 1e-6) << node;
        EXPECT_NEAR(NormVec3d(&normal), 1.0, 1e-12);
    }
    // These globals point at local arrays and would dangle once the test returns.
    node_xyz = nullptr;
    face_nodes = face_edges = nullptr;
}

} // namespace
