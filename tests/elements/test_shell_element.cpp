#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "control/globals.h"
#include "control/model/body_loads.h"
#include "control/model/materials.h"
#include "control/model/model.h"
#include "elements/assembly_state.h"
#include "elements/integrator/element_integrator.h"
#include "elements/shell/shell_element.h"
#include "tests/support/dense_reference.h"
#include "tests/support/element_fixtures.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/test_math.h"
#include "tests/support/tet_integrators.h"

namespace {

using element_fixtures::Times;
using element_fixtures::Turn;

using dense_reference::Dense;
using element_fixtures::Eigenvalues;

constexpr double THICKNESS = 0.01;

Vec3d Add(const Vec3d& a, const Vec3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
// An integrator set up for the shell triangle with vertices x, as the element loop sets it up.
struct ShellFixture {
    material_t material = Isotropic(YOUNG, POISSON);
    ElementIntegrator integrator{ET_SHELL_TRIANGLE, 1, 1, 3, 3};

    void place(const Vec3d* x, double t0 = 0.0, double t1 = 0.0, double t2 = 0.0)
    {
        elem_info_t info;
        info.clear();
        info.element_number = 1;
        info.order = 1;
        info.n_geometry_nodes = 3;
        info.n_functions = 3;
        info.material = &material;
        for (int32_t v = 0; v < 3; ++v)
            info.geometry[v] = x[v];
        info.temperatures[0] = t0;
        info.temperatures[1] = t1;
        info.temperatures[2] = t2;
        integrator.setElementInfo(info);
    }

    // The element's 18 x 18 stiffness in global axes and its thermal load.
    Dense stiffness(const Vec3d* x, const element_inputs_t& inputs = element_inputs_t(),
                    std::vector<double>* load = nullptr, std::vector<Vec6d>* body = nullptr)
    {
        place(x);
        Mat6d k[6];
        Vec6d f[3];
        std::vector<Vec6d*> bodies;
        if (body) {
            body->assign(3 * static_cast<size_t>(inputs.n_body_loads), Vec6d{});
            for (int32_t b = 0; b < inputs.n_body_loads; ++b)
                bodies.push_back(&(*body)[3 * b]);
        }
        integrator.shellMatrices(k, f, THICKNESS, bodies.data(), inputs);
        Dense d(18, 18);
        for (int32_t i = 0; i < 3; ++i)
            for (int32_t j = i; j < 3; ++j)
                for (int32_t r = 0; r < 6; ++r)
                    for (int32_t c = 0; c < 6; ++c) {
                        const double v = k[ShellBlockIndex(i, j)].a[6 * r + c];
                        d(6 * i + r, 6 * j + c) = v;
                        d(6 * j + c, 6 * i + r) = v;
                    }
        if (load) {
            load->clear();
            for (const Vec6d& v : f)
                load->insert(load->end(), &v.tx, &v.tx + 6);
        }
        return d;
    }
};

double LargestAbs(const Dense& k)
{
    double m = 0.0;
    for (double v : k.v)
        m = std::max(m, std::fabs(v));
    return m;
}

// A rigid motion a + w x x with the rotation w at every vertex.
std::vector<double> RigidMotion(const Vec3d* x, const Vec3d& a, const Vec3d& w)
{
    std::vector<double> u;
    for (int32_t v = 0; v < 3; ++v) {
        const Vec3d p = x[v];
        const Vec3d d{a.x + w.y * p.z - w.z * p.y, a.y + w.z * p.x - w.x * p.z, a.z + w.x * p.y - w.y * p.x};
        u.insert(u.end(), {d.x, d.y, d.z, w.x, w.y, w.z});
    }
    return u;
}

// Linear membrane fields u = G x in the plane of the frame with the vertices turned by the
// field's (G_yx - G_xy) / 2 about the normal.
std::vector<std::vector<double>> TurningLinearFields(const Vec3d* x, const Mat3d& frame)
{
    const Vec3d e1{frame.a[0], frame.a[1], frame.a[2]}, e2{frame.a[3], frame.a[4], frame.a[5]};
    const Vec3d n{frame.a[6], frame.a[7], frame.a[8]};
    const double gradients[3][4] = {{1, 0, 0, 0}, {0, 0.7, -0.2, 0}, {0.3, -0.5, 0.9, -0.4}};
    std::vector<std::vector<double>> fields;
    for (const double* g : gradients) {
        std::vector<double> u;
        for (int32_t v = 0; v < 3; ++v) {
            const double r = DotVec3d(&e1, &x[v]), q = DotVec3d(&e2, &x[v]);
            const double ur = g[0] * r + g[1] * q, uq = g[2] * r + g[3] * q, turn = 0.5 * (g[2] - g[1]);
            u.insert(u.end(), {ur * e1.x + uq * e2.x, ur * e1.y + uq * e2.y, ur * e1.z + uq * e2.z, turn * n.x,
                               turn * n.y, turn * n.z});
        }
        fields.push_back(u);
    }
    return fields;
}

const Vec3d RIGHT[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};

TEST(ShellElement, RightTriangleFrameEdgesAndDktCoefficients)
{
    ShellFixture s;
    s.stiffness(RIGHT);
    const shell_element_t& e = s.integrator.shell();
    for (int32_t i = 0; i < 9; ++i)
        EXPECT_EQ(e.frame.a[i], i % 4 == 0 ? 1.0 : 0.0) << i;
    EXPECT_EQ(e.two_area, 1.0);
    // Edges 2-3, 3-1, 1-2: (x23, y23) = (1, -1), (x31, y31) = (0, 1), (x12, y12) = (-1, 0).
    const double p[3] = {-3.0, 0.0, 6.0}, t[3] = {3.0, -6.0, 0.0}, q[3] = {-1.5, 0.0, 0.0}, r[3] = {1.5, 3.0, 0.0};
    for (int32_t k = 0; k < 3; ++k) {
        EXPECT_DOUBLE_EQ(e.p[k], p[k]) << k;
        EXPECT_DOUBLE_EQ(e.t[k], t[k]) << k;
        EXPECT_DOUBLE_EQ(e.q[k], q[k]) << k;
        EXPECT_DOUBLE_EQ(e.r[k], r[k]) << k;
    }
}

// Triangles in the plane and anywhere in space, with the frame's first edge in any direction.
const std::array<Vec3d, 3> TRIANGLES[] = {
    {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
    {{{0.2, -0.1, 0.0}, {1.5, 0.3, 0.0}, {0.4, 0.9, 0.0}}},
    {{{1.0, 2.0, 3.0}, {1.4, 2.9, 2.2}, {0.3, 2.5, 3.6}}},
    {{{-0.5, 0.1, 0.2}, {-0.4, -1.3, 0.9}, {0.7, 0.2, -0.4}}},
};

class ShellTriangles : public ::testing::TestWithParam<std::array<Vec3d, 3>> {};

// Six rigid motions and the drilling mode of the membrane (equal turns about the normal with
// no translation) cost nothing; every other motion does.
TEST_P(ShellTriangles, SevenZeroEigenvaluesAndTheirModes)
{
    const Vec3d* x = GetParam().data();
    ShellFixture s;
    const Dense k = s.stiffness(x);
    for (int32_t i = 0; i < 18; ++i)
        for (int32_t j = 0; j < 18; ++j)
            EXPECT_EQ(k(i, j), k(j, i));
    const std::vector<double> lambda = Eigenvalues(k.v, 18);
    const double largest = lambda.back();
    for (int32_t i = 0; i < 7; ++i)
        EXPECT_LT(std::fabs(lambda[i]), 1e-10 * largest) << i;
    EXPECT_GT(lambda[7], 1e-6 * largest);

    const double scale = LargestAbs(k);
    const Mat3d& frame = s.integrator.shell().frame;
    const Vec3d n{frame.a[6], frame.a[7], frame.a[8]};
    std::vector<std::vector<double>> modes;
    for (const Vec3d& a : {Vec3d{1, 0, 0}, Vec3d{0, 1, 0}, Vec3d{0, 0, 1}})
        modes.push_back(RigidMotion(x, a, {0, 0, 0}));
    for (const Vec3d& w : {Vec3d{1, 0, 0}, Vec3d{0, 1, 0}, Vec3d{0, 0, 1}})
        modes.push_back(RigidMotion(x, {0, 0, 0}, w));
    std::vector<double> drilling(18, 0.0);
    for (int32_t v = 0; v < 3; ++v) {
        drilling[6 * v + 3] = n.x;
        drilling[6 * v + 4] = n.y;
        drilling[6 * v + 5] = n.z;
    }
    modes.push_back(drilling);
    for (size_t m = 0; m < modes.size(); ++m) {
        const std::vector<double> f = k * modes[m];
        for (int32_t i = 0; i < 18; ++i)
            EXPECT_NEAR(f[i], 0.0, 1e-12 * scale) << "mode " << m << " dof " << i;
    }
}

// On a solid's skin the drilling tie holds that drilling mode: it adds a millionth of G t A
// times (mean drilling rotation - turn of the linear membrane field)^2, which costs nothing
// in the six rigid motions and in any linear field whose vertices turn with it (the patch
// test holds), and gives the drilling mode exactly its own stiffness; six zero eigenvalues.
TEST_P(ShellTriangles, DrillingTieHoldsTheDrillingModeAlone)
{
    const Vec3d* x = GetParam().data();
    ShellFixture s;
    const Dense free = s.stiffness(x);
    element_inputs_t tied_inputs;
    tied_inputs.drilling_tie = true;
    const Dense k = s.stiffness(x, tied_inputs);
    const Mat3d& frame = s.integrator.shell().frame;
    const Vec3d n{frame.a[6], frame.a[7], frame.a[8]};
    const double area = s.integrator.shell().two_area / 2.0;
    const double tie = 1e-6 * YOUNG / (2.0 * (1.0 + POISSON)) * THICKNESS * area;

    std::vector<double> drilling(18, 0.0);
    for (int32_t v = 0; v < 3; ++v)
        for (int32_t d = 0; d < 3; ++d)
            drilling[6 * v + 3 + d] = (&n.x)[d];
    const std::vector<double> kd = k * drilling;
    double energy = 0.0;
    for (int32_t i = 0; i < 18; ++i)
        energy += drilling[i] * kd[i];
    EXPECT_NEAR(energy, tie, 1e-9 * tie);

    // Rigid motions and linear membrane fields u = G x in the plane with the vertices turned
    // by the field's (G_yx - G_xy) / 2: the tied matrix gives the free one's forces.
    std::vector<std::vector<double>> fields;
    for (const Vec3d& a : {Vec3d{1, 0, 0}, Vec3d{0, 1, 0}, Vec3d{0, 0, 1}})
        fields.push_back(RigidMotion(x, a, {0, 0, 0}));
    for (const Vec3d& w : {Vec3d{1, 0, 0}, Vec3d{0, 1, 0}, Vec3d{0, 0, 1}})
        fields.push_back(RigidMotion(x, {0, 0, 0}, w));
    for (const std::vector<double>& u : TurningLinearFields(x, frame))
        fields.push_back(u);
    const double scale = LargestAbs(free);
    for (size_t m = 0; m < fields.size(); ++m) {
        const std::vector<double> tied = k * fields[m], untied = free * fields[m];
        for (int32_t i = 0; i < 18; ++i)
            EXPECT_NEAR(tied[i], untied[i], 1e-12 * scale) << "field " << m << " dof " << i;
    }

    const std::vector<double> lambda = Eigenvalues(k.v, 18);
    const double largest = lambda.back();
    for (int32_t i = 0; i < 6; ++i)
        EXPECT_LT(std::fabs(lambda[i]), 1e-12 * largest) << i;
    EXPECT_GT(lambda[6], 0.1 * tie);
}

// An edge held across by its fixes keeps no drilling bulge, for each set of held edges: the
// strain field of a rigid motion or of a linear membrane field whose vertices turn with it
// is the free element's (their turns are equal, so no edge bulges), so their energy is; the
// equal drilling turn costs nothing unless a vertex lies between two held edges, where it
// costs that vertex's tie to the membrane's turn (a millionth of G t A). One free drilling
// combination stays where one or two edges bend (equal turns, or equal turns of the ends of
// the one bending edge): seven zero eigenvalues; with all three held, six.
TEST_P(ShellTriangles, HeldEdgesLeaveTheirBulgeOut)
{
    const Vec3d* x = GetParam().data();
    ShellFixture s;
    const Dense free = s.stiffness(x);
    const Mat3d frame = s.integrator.shell().frame;
    const Vec3d n{frame.a[6], frame.a[7], frame.a[8]};
    const double area = s.integrator.shell().two_area / 2.0;
    const double tie = 1e-6 * YOUNG / (2.0 * (1.0 + POISSON)) * THICKNESS * area;
    auto energy = [](const Dense& k, const std::vector<double>& u) {
        const std::vector<double> ku = k * u;
        double e = 0.0;
        for (size_t i = 0; i < u.size(); ++i)
            e += u[i] * ku[i];
        return e;
    };
    std::vector<std::vector<double>> fields;
    for (const Vec3d& w : {Vec3d{1, 0, 0}, Vec3d{0, 1, 0}, Vec3d{0, 0, 1}})
        fields.push_back(RigidMotion(x, {0, 0, 0}, w));
    for (const std::vector<double>& u : TurningLinearFields(x, frame))
        fields.push_back(u);
    std::vector<double> drilling(18, 0.0);
    for (int32_t v = 0; v < 3; ++v)
        for (int32_t d = 0; d < 3; ++d)
            drilling[6 * v + 3 + d] = (&n.x)[d];
    const double scale = LargestAbs(free);
    for (uint32_t held = 1; held < 8; ++held) {
        s.integrator.setShellHeldEdges(held);
        const Dense k = s.stiffness(x);
        for (size_t m = 0; m < fields.size(); ++m) {
            const double want = energy(free, fields[m]);
            EXPECT_NEAR(energy(k, fields[m]), want, 1e-12 * scale) << "held " << held << " field " << m;
        }
        int32_t corners = 0;
        for (uint32_t v = 0; v < 3; ++v)
            corners += (held | (1u << v)) == 7u;
        EXPECT_NEAR(energy(k, drilling), corners * tie, 1e-9 * tie) << "held " << held;
        const std::vector<double> lambda = Eigenvalues(k.v, 18);
        const int32_t zero = corners == 3 ? 6 : 7;
        for (int32_t i = 0; i < zero; ++i)
            EXPECT_LT(std::fabs(lambda[i]), 1e-10 * lambda.back()) << "held " << held << " " << i;
        EXPECT_GT(lambda[zero], corners > 0 ? 0.1 * tie : 1e-8 * lambda.back()) << "held " << held;
    }
}

// The same triangle turned and moved in space: its matrix is the turned one, T K T^T with
// T = diag(Q, ..., Q).
TEST_P(ShellTriangles, TurnedTriangleGivesTheTurnedMatrix)
{
    const Vec3d* x = GetParam().data();
    const Mat3d q = Turn();
    Vec3d moved[3];
    for (int32_t v = 0; v < 3; ++v)
        moved[v] = Add(Times(q, x[v]), Vec3d{5.0, -2.0, 1.5});
    ShellFixture s;
    const Dense k = s.stiffness(x);
    const Dense turned = s.stiffness(moved);
    Dense t(18, 18);
    for (int32_t b = 0; b < 6; ++b)
        for (int32_t r = 0; r < 3; ++r)
            for (int32_t c = 0; c < 3; ++c)
                t(3 * b + r, 3 * b + c) = q.a[3 * r + c];
    const Dense expected = t * k * t.transposed();
    const double scale = LargestAbs(k);
    for (int32_t i = 0; i < 18; ++i)
        for (int32_t j = 0; j < 18; ++j)
            EXPECT_NEAR(turned(i, j), expected(i, j), 1e-11 * scale) << i << ", " << j;
}

// The element does not depend on the order of its vertices: turned round or reversed (its
// normal the other way), its global matrix is the same one, renumbered.
TEST_P(ShellTriangles, VertexOrderLeavesTheMatrix)
{
    const Vec3d* x = GetParam().data();
    ShellFixture s;
    const Dense k = s.stiffness(x);
    const double scale = LargestAbs(k);
    const int32_t orders[5][3] = {{1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};
    for (const int32_t* order : orders) {
        const Vec3d y[3] = {x[order[0]], x[order[1]], x[order[2]]};
        const Dense other = s.stiffness(y);
        for (int32_t i = 0; i < 3; ++i)
            for (int32_t j = 0; j < 3; ++j)
                for (int32_t r = 0; r < 6; ++r)
                    for (int32_t c = 0; c < 6; ++c)
                        EXPECT_NEAR(other(6 * i + r, 6 * j + c), k(6 * order[i] + r, 6 * order[j] + c), 1e-11 * scale)
                            << order[0] << order[1] << order[2] << ": " << 6 * i + r << ", " << 6 * j + c;
    }
}

// Mirrored in the plane x = 0, the element's matrix is the mirrored one: translations change
// sign in x, rotations (axial vectors) in y and z.
TEST_P(ShellTriangles, MirroredTriangleGivesTheMirroredMatrix)
{
    const Vec3d* x = GetParam().data();
    ShellFixture s;
    const Dense k = s.stiffness(x);
    const Vec3d y[3] = {{-x[0].x, x[0].y, x[0].z}, {-x[1].x, x[1].y, x[1].z}, {-x[2].x, x[2].y, x[2].z}};
    const Dense mirrored = s.stiffness(y);
    const double sign[6] = {-1.0, 1.0, 1.0, 1.0, -1.0, -1.0};
    const double scale = LargestAbs(k);
    for (int32_t i = 0; i < 18; ++i)
        for (int32_t j = 0; j < 18; ++j)
            EXPECT_NEAR(mirrored(i, j), sign[i % 6] * sign[j % 6] * k(i, j), 1e-11 * scale) << i << ", " << j;
}

INSTANTIATE_TEST_SUITE_P(Shapes, ShellTriangles, ::testing::ValuesIn(TRIANGLES));

// A square patch around an off-centre interior node, lying tilted in space: 4 triangles.
struct Patch {
    std::vector<Vec3d> plane = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.4, 0.55, 0}};
    std::vector<std::array<int32_t, 3>> triangles = {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}};
    Mat3d q = Turn(); // global = Q plane

    Vec3d point(int32_t i) const { return Add(Times(q, plane[i]), Vec3d{0.3, -0.2, 0.7}); }
    Vec3d global(const Vec3d& v) const { return Times(q, v); }
};

// Solves the patch with every boundary node (0-3) moved as the field gives (plane
// coordinates in, translation and rotation in plane axes out) and returns the interior
// node's six dofs; each element's surface stresses are checked against the expected ones.
std::array<double, 6> SolvePatch(const Patch& p, const std::function<void(const Vec3d&, Vec3d*, Vec3d*)>& field,
                                 const SymMat3d& expected1, const SymMat3d& expected2)
{
    ShellFixture s;
    const int32_t n = static_cast<int32_t>(p.plane.size());
    Dense k(6 * n, 6 * n);
    for (const auto& tri : p.triangles) {
        Vec3d x[3];
        for (int32_t v = 0; v < 3; ++v)
            x[v] = p.point(tri[v]);
        const Dense ke = s.stiffness(x);
        for (int32_t a = 0; a < 3; ++a)
            for (int32_t b = 0; b < 3; ++b)
                for (int32_t r = 0; r < 6; ++r)
                    for (int32_t c = 0; c < 6; ++c)
                        k(6 * tri[a] + r, 6 * tri[b] + c) += ke(6 * a + r, 6 * b + c);
    }
    std::vector<double> u(static_cast<size_t>(6 * n), 0.0);
    auto set = [&](int32_t node) {
        Vec3d t, w;
        field(p.plane[node], &t, &w);
        const Vec3d gt = p.global(t), gw = p.global(w);
        const double values[6] = {gt.x, gt.y, gt.z, gw.x, gw.y, gw.z};
        for (int32_t c = 0; c < 6; ++c)
            u[6 * node + c] = values[c];
    };
    for (int32_t node = 0; node < 4; ++node)
        set(node);
    // K_ii u_i = -K_ib u_b for the interior node 4.
    Dense kii(6, 6);
    std::vector<double> rhs(6, 0.0);
    for (int32_t r = 0; r < 6; ++r) {
        for (int32_t c = 0; c < 6; ++c)
            kii(r, c) = k(24 + r, 24 + c);
        for (int32_t c = 0; c < 24; ++c)
            rhs[r] -= k(24 + r, c) * u[c];
    }
    const std::vector<double> interior = dense_reference::Solve(kii, rhs);
    std::copy(interior.begin(), interior.end(), u.begin() + 24);

    double scale = 0.0;
    for (int32_t c = 0; c < 6; ++c)
        scale = std::max(scale, std::fabs((&expected1.xx)[c]));
    for (const auto& tri : p.triangles) {
        Vec3d x[3];
        Vec6d d[3];
        for (int32_t v = 0; v < 3; ++v) {
            x[v] = p.point(tri[v]);
            const double* e = &u[6 * tri[v]];
            d[v] = Vec6d{e[0], e[1], e[2], e[3], e[4], e[5]};
        }
        s.place(x);
        SymMat3d surface1[7], surface2[7];
        SymMat3f state[4];
        const int32_t points = s.integrator.shellStress(surface1, surface2, shell_stress_input_t{d, THICKNESS}, state, nullptr);
        EXPECT_EQ(points, 4);
        for (int32_t k2 = 0; k2 < points; ++k2) {
            const double* a = &surface1[k2].xx;
            const double* b = &surface2[k2].xx;
            for (int32_t c = 0; c < 6; ++c) {
                EXPECT_NEAR(a[c], (&expected1.xx)[c], 1e-8 * scale) << "point " << k2 << " component " << c;
                EXPECT_NEAR(b[c], (&expected2.xx)[c], 1e-8 * scale) << "point " << k2 << " component " << c;
            }
        }
    }
    std::array<double, 6> out;
    std::copy(interior.begin(), interior.end(), out.begin());
    return out;
}

// The plane tensor (xx, yy, xy) of the patch's plane in global axes.
SymMat3d GlobalOfPlane(const Patch& p, double xx, double yy, double xy)
{
    const Mat3d& q = p.q;
    SymMat3d g;
    double* out = &g.xx;
    const int32_t rows[6] = {0, 1, 2, 0, 0, 1}, cols[6] = {0, 1, 2, 1, 2, 2};
    for (int32_t k = 0; k < 6; ++k) {
        const int32_t i = rows[k], j = cols[k];
        // (Q S Q^T)_ij with S = [[xx, xy, 0], [xy, yy, 0], [0, 0, 0]].
        out[k] = q.a[3 * i] * (xx * q.a[3 * j] + xy * q.a[3 * j + 1]) +
                 q.a[3 * i + 1] * (xy * q.a[3 * j] + yy * q.a[3 * j + 1]);
    }
    return g;
}

void ExpectInterior(const Patch& p, const std::array<double, 6>& got, const Vec3d& t, const Vec3d& w, double tol)
{
    const Vec3d gt = p.global(t), gw = p.global(w);
    const double expected[6] = {gt.x, gt.y, gt.z, gw.x, gw.y, gw.z};
    for (int32_t c = 0; c < 6; ++c)
        EXPECT_NEAR(got[c], expected[c], tol) << c;
}

// u = (a s + b r, c s + d r) in the plane, with the drilling rotation (c - b)/2 of the field:
// the interior node follows it and every point of every element has the same membrane
// stress on both surfaces.
TEST(ShellPatch, ConstantMembraneStrainIsExact)
{
    const double a = 1e-4, b = 3e-5, c = -2e-5, d = -6e-5;
    const Patch p;
    auto field = [&](const Vec3d& x, Vec3d* t, Vec3d* w) {
        *t = Vec3d{a * x.x + b * x.y, c * x.x + d * x.y, 0.0};
        *w = Vec3d{0.0, 0.0, 0.5 * (c - b)};
    };
    const double e = YOUNG / (1.0 - POISSON * POISSON), g = YOUNG / (2.0 * (1.0 + POISSON));
    const SymMat3d sigma = GlobalOfPlane(p, e * (a + POISSON * d), e * (POISSON * a + d), g * (b + c));
    const std::array<double, 6> got = SolvePatch(p, field, sigma, sigma);
    Vec3d t, w;
    field(p.plane[4], &t, &w);
    ExpectInterior(p, got, t, w, 1e-12);
}

// w = (a s^2 + b r^2 + c s r)/2 with theta_s = dw/dr, theta_r = -dw/ds: the curvatures
// -(a, b, c) everywhere, the moments D kappa, and opposite surface stresses 6 M / t^2.
TEST(ShellPatch, ConstantCurvatureIsExact)
{
    const double a = 2e-3, b = -1e-3, c = 1.5e-3;
    const Patch p;
    auto field = [&](const Vec3d& x, Vec3d* t, Vec3d* w) {
        *t = Vec3d{0.0, 0.0, 0.5 * (a * x.x * x.x + b * x.y * x.y + c * x.x * x.y)};
        *w = Vec3d{b * x.y + 0.5 * c * x.x, -(a * x.x + 0.5 * c * x.y), 0.0};
    };
    const double d = YOUNG * THICKNESS * THICKNESS * THICKNESS / (12.0 * (1.0 - POISSON * POISSON));
    const double mx = -d * (a + POISSON * b), my = -d * (POISSON * a + b), mxy = -d * 0.5 * (1.0 - POISSON) * c;
    const double f = 6.0 / (THICKNESS * THICKNESS);
    const std::array<double, 6> got = SolvePatch(p, field, GlobalOfPlane(p, f * mx, f * my, f * mxy),
                                                 GlobalOfPlane(p, -f * mx, -f * my, -f * mxy));
    Vec3d t, w;
    field(p.plane[4], &t, &w);
    ExpectInterior(p, got, t, w, 1e-12);
}

// The internal force of the states that shellStress leaves for a displacement is K u: the
// membrane stress goes in as a force per length (times the thickness), the moments as they
// are. Any displacement will do. The centroid's state gives back its surface stresses.
TEST_P(ShellTriangles, StateForceOfADisplacementIsKu)
{
    const Vec3d* x = GetParam().data();
    ShellFixture s;
    const Dense k = s.stiffness(x);
    Vec6d u[3];
    std::vector<double> flat;
    for (int32_t v = 0; v < 3; ++v) {
        u[v] = Vec6d{1e-4 * (v + 1), -2e-4 * v, 3e-4 * (1 - v), 1e-3 * v, -2e-3, 5e-4 * (v - 1)};
        flat.insert(flat.end(), &u[v].tx, &u[v].tx + 6);
    }
    const std::vector<double> ku = k * flat;
    s.place(x);
    SymMat3d surface1[7], surface2[7];
    SymMat3f state[4];
    s.integrator.shellStress(surface1, surface2, shell_stress_input_t{u, THICKNESS}, state, nullptr);
    // The centroid's record gives back the centroid's surface stresses.
    SymMat3f from_state1, from_state2;
    s.integrator.shellStressFromState(&from_state1, &from_state2, state[0], THICKNESS);
    for (int32_t c = 0; c < 6; ++c) {
        const double s1 = (&surface1[0].xx)[c], s2 = (&surface2[0].xx)[c];
        EXPECT_NEAR((&from_state1.xx)[c], s1, 1e-5 * std::fabs(surface1[0].xx) + 1e-3) << c;
        EXPECT_NEAR((&from_state2.xx)[c], s2, 1e-5 * std::fabs(surface2[0].xx) + 1e-3) << c;
    }
    Vec6d f[3];
    s.integrator.shellStateForce(f, state, THICKNESS);
    double scale = 0.0;
    for (double v : ku)
        scale = std::max(scale, std::fabs(v));
    for (int32_t v = 0; v < 3; ++v)
        for (int32_t c = 0; c < 6; ++c)
            EXPECT_NEAR((&f[v].tx)[c], ku[6 * v + c], 1e-6 * scale) << v << ", " << c;
}

// The element's thermal load under inputs (every vertex rise degrees above the reference) is
// K u of the free motion u, in which the shell carries no stress.
void ExpectThermalLoadIsKu(ShellFixture& s, const Vec3d* x, const element_inputs_t& inputs, double rise,
                           const std::vector<double>& u)
{
    s.place(x, rise, rise, rise);
    Mat6d kb[6];
    Vec6d f[3];
    s.integrator.shellMatrices(kb, f, THICKNESS, nullptr, inputs);
    const std::vector<double> ku = s.stiffness(x) * u;
    double scale = 0.0;
    for (double v : ku)
        scale = std::max(scale, std::fabs(v));
    ASSERT_GT(scale, 0.0);
    for (int32_t v = 0; v < 3; ++v)
        for (int32_t c = 0; c < 6; ++c)
            EXPECT_NEAR((&f[v].tx)[c], ku[6 * v + c], 1e-9 * scale) << v << ", " << c;

    // The stresses of the free motion: nothing on either surface when the stress routine is
    // told of the run's temperatures, the full strain's stress when it is not.
    s.place(x, rise, rise, rise);
    Vec6d motion[3];
    for (int32_t v = 0; v < 3; ++v)
        motion[v] = Vec6d{u[6 * v], u[6 * v + 1], u[6 * v + 2], u[6 * v + 3], u[6 * v + 4], u[6 * v + 5]};
    auto largest_stress = [&](const shell_stress_input_t& in) {
        SymMat3d surface1[7], surface2[7];
        SymMat3f state[4];
        const int32_t points = s.integrator.shellStress(surface1, surface2, in, state, nullptr);
        double largest = 0.0;
        for (int32_t k = 0; k < points; ++k)
            for (int32_t c = 0; c < 6; ++c)
                largest = std::max({largest, std::fabs((&surface1[k].xx)[c]), std::fabs((&surface2[k].xx)[c])});
        return largest;
    };
    const double mechanical = largest_stress(shell_stress_input_t{motion, THICKNESS});
    ASSERT_GT(mechanical, 0.0);
    EXPECT_LT(largest_stress(shell_stress_input_t{motion, THICKNESS, inputs.thermal, inputs.temp_gradient}),
              1e-9 * mechanical);
}

// A uniform rise dT expands the flat shell freely: u = alpha dT (x - x0) is stress free, so
// the membrane thermal load is K u; without a temperature gradient nothing reaches the plate.
TEST_P(ShellTriangles, UniformTemperatureRiseLoadsTheFreeExpansion)
{
    const Vec3d* x = GetParam().data();
    ShellFixture s;
    const double alpha = 1.2e-5, rise = 40.0;
    SetConstant(s.material.alpha, alpha);
    SetConstant(s.material.alpha_offset, 20.0);
    element_inputs_t inputs;
    inputs.thermal = true;
    std::vector<double> u;
    for (int32_t v = 0; v < 3; ++v)
        u.insert(u.end(), {alpha * rise * (x[v].x - x[0].x), alpha * rise * (x[v].y - x[0].y),
                           alpha * rise * (x[v].z - x[0].z), 0.0, 0.0, 0.0});
    ExpectThermalLoadIsKu(s, x, inputs, rise, u);
}

// A gradient g across the thickness bends the shell freely to the curvature alpha g in both
// directions: w = -alpha g (x^2 + y^2) / 2 with theta_x = w_y, theta_y = -w_x is stress
// free, so the plate's thermal load is K u of it.
TEST(ShellElement, TemperatureGradientLoadsTheFreeCurvature)
{
    ShellFixture s;
    const double alpha = 1.2e-5, gradient = 500.0, c = alpha * gradient;
    SetConstant(s.material.alpha, alpha);
    element_inputs_t inputs;
    inputs.temp_gradient = gradient;
    std::vector<double> u;
    for (const Vec3d& x : RIGHT)
        u.insert(u.end(), {0.0, 0.0, -0.5 * c * (x.x * x.x + x.y * x.y), -c * x.y, c * x.x, 0.0});
    ExpectThermalLoadIsKu(s, RIGHT, inputs, 0.0, u);
}

// The mass t A rho times the acceleration at the centroid, a third at each vertex's
// translation; a turning load uses the centroid as its point.
TEST(ShellElement, BodyLoadIsLumpedFromTheCentroid)
{
    ShellFixture s;
    SetConstant(s.material.density, 7850.0);
    const Vec3d x[3] = {{0, 0, 1}, {2, 0, 1}, {0, 3, 1}};
    body_load_t turning;
    turning.complement = true; // no listed ids: every element
    turning.has_rotation = 1;
    turning.omega = {0.0, 0.0, 2.0};
    body_load_t falling = turning;
    falling.has_rotation = 0;
    falling.has_acceleration = 1;
    falling.acceleration = {0.0, 0.0, -9.81};
    const std::vector<body_load_t> records = {turning, falling};
    shell_file_ids = {1};
    element_inputs_t inputs;
    inputs.body_loads = records.data();
    inputs.n_body_loads = 2;
    std::vector<Vec6d> body;
    s.stiffness(x, inputs, nullptr, &body);
    const double mass = THICKNESS * 3.0 * 7850.0;
    // The centroid (2/3, 1, 1) turning at 2 rad/s about z: the load omega^2 r points outwards.
    for (int32_t v = 0; v < 3; ++v) {
        EXPECT_NEAR(body[v].tx, mass * 4.0 * (2.0 / 3.0) / 3.0, 1e-9 * mass);
        EXPECT_NEAR(body[v].ty, mass * 4.0 / 3.0, 1e-9 * mass);
        EXPECT_EQ(body[v].tz, 0.0);
        EXPECT_NEAR(body[3 + v].tz, -mass * 9.81 / 3.0, 1e-9 * mass);
        EXPECT_EQ(body[3 + v].rx, 0.0);
    }
    shell_file_ids.clear();
}

void DegenerateShell(const Vec3d* x)
{
    StdoutToStderr();
    ShellFixture s;
    s.stiffness(x);
}

TEST(ShellElementDeath, DegenerateTrianglesAreFatal)
{
    const Vec3d repeated[3] = {{1, 1, 0}, {1, 1, 0}, {0, 1, 0}};
    const Vec3d collinear[3] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
    EXPECT_EXIT(DegenerateShell(repeated), ::testing::ExitedWithCode(FatalStatus(4)), "Degenerate element 0");
    EXPECT_EXIT(DegenerateShell(collinear), ::testing::ExitedWithCode(FatalStatus(4)), "Degenerate element 0");
}

} // namespace
