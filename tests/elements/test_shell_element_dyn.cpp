/*
 * Checks the shell triangle's lumped mass, rotary inertia and prestress stiffness on one small
 * triangle, flat or turned in space. Geometric runs an unstressed and a stressed element and
 * subtracts their matrices, which leaves the part due to the prestress; Energy turns those packed
 * blocks into a number that a hand formula can predict. The prestress comes from vertex motions
 * that produce a known uniaxial stress. A last comparison asks for the buckling matrix and expects
 * the same part there with its sign reversed.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "control/model/materials.h"
#include "elements/assembly_state.h"
#include "elements/integrator/element_integrator.h"
#include "elements/shell/shell_element.h"
#include "tests/support/element_fixtures.h"
#include "tests/support/tet_integrators.h"

namespace {

using element_fixtures::Times;
using element_fixtures::Turn;

constexpr double SOFT_YOUNG = 2.0e5, SOFT_POISSON = 0.3, SOFT_THICKNESS = 0.05, SOFT_RHO = 3.0;

const Vec3d FLAT[3] = {{0.0, 0.0, 0.0}, {1.2, 0.0, 0.0}, {0.3, 0.9, 0.0}};
// Half of base times height: 1.2 * 0.9 / 2 = 0.54. The expected values below use it as a constant,
// so it has to change along with FLAT.
constexpr double FLAT_AREA = 0.54;

struct DynShell {
    // The constructor puts the address of this member into the element info, so material has to
    // live as long as the integrator and sits beside it in the same object.
    material_t material = Isotropic(SOFT_YOUNG, SOFT_POISSON);
    ElementIntegrator e{ET_SHELL_TRIANGLE, 1, 1, 3, 3};
    Mat6d k[6], kg[6];
    Vec6d f[3];
    double lumped[3];
    SymMat3d rotary[3];

    DynShell(const Vec3d* x)
    {
        SetConstant(material.density, SOFT_RHO);
        elem_info_t info;
        info.clear();
        info.element_number = 1;
        info.order = 1;
        info.n_geometry_nodes = 3;
        info.n_functions = 3;
        info.material = &material;
        for (int32_t v = 0; v < 3; ++v)
            info.geometry[v] = x[v];
        e.setElementInfo(info);
    }
    void run(const Vec3d (*prestress)[2], bool buckling)
    {
        // The element gets kg only in a buckling run, so clearing it first keeps the values of an
        // earlier run from showing up.
        for (Mat6d& b : kg)
            b = Mat6d{};
        e.shellMatricesDyn(k, buckling ? kg : nullptr, f, SOFT_THICKNESS, lumped, rotary, prestress, nullptr,
                           element_inputs_t());
    }
};

// u^T K u over the packed 6x6 blocks, u six values per vertex.
double Energy(const Mat6d* k, const std::vector<double>& u)
{
    double s = 0.0;
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = i; j < 3; ++j) {
            double q = 0.0;
            for (int r = 0; r < 6; ++r)
                for (int c = 0; c < 6; ++c)
                    q += u[6 * i + r] * k[ShellBlockIndex(i, j)].a[6 * r + c] * u[6 * j + c];
            // Only blocks with i <= j are stored; an off-diagonal one also serves for its mirror
            // image, hence the factor 2.
            s += i == j ? q : 2.0 * q;
        }
    return s;
}

// The geometric part: the stiffness with the prestress less the plain one.
std::vector<Mat6d> Geometric(const Vec3d* x, const Vec3d (*prestress)[2])
{
    DynShell plain(x), stressed(x);
    plain.run(nullptr, false);
    // Buckling is off in both runs, so the prestress part ends up inside k and the difference
    // isolates it.
    stressed.run(prestress, false);
    std::vector<Mat6d> g(6);
    for (int b = 0; b < 6; ++b)
        for (int i = 0; i < 36; ++i)
            g[b].a[i] = stressed.k[b].a[i] - plain.k[b].a[i];
    return g;
}

TEST(ShellMass, ThirdOfTheMassPerVertexWithRotaryInertiaInThePlaneOnly)
{
    const Mat3d q = Turn();
    Vec3d x[3];
    for (int v = 0; v < 3; ++v)
        x[v] = Times(q, FLAT[v]);
    DynShell s(x);
    s.run(nullptr, false);
    // With these constants 3.0 * 0.05 * 0.54 / 3 = 0.027 per vertex, and the rotary value about an
    // in-plane axis is 0.05^2 / 12 * 0.027 = 5.625e-6.
    const double m = SOFT_RHO * SOFT_THICKNESS * FLAT_AREA / 3.0;
    const Vec3d normal = Times(q, Vec3d{0.0, 0.0, 1.0});
    // (0.6, 0.8, 0) has length one, so the quadratic form below gives the inertia about that axis
    // unscaled.
    const Vec3d in_plane = Times(q, Vec3d{0.6, 0.8, 0.0});
    for (int v = 0; v < 3; ++v) {
        EXPECT_NEAR(s.lumped[v], m, 1e-14);
        const SymMat3d& j = s.rotary[v];
        auto form = [&j](const Vec3d& a) {
            return a.x * (j.xx * a.x + j.xy * a.y + j.xz * a.z) + a.y * (j.xy * a.x + j.yy * a.y + j.yz * a.z) +
                   a.z * (j.xz * a.x + j.yz * a.y + j.zz * a.z);
        };
        EXPECT_NEAR(form(normal), 0.0, 1e-18);
        EXPECT_NEAR(form(in_plane), SOFT_THICKNESS * SOFT_THICKNESS / 12.0 * m, 1e-17);
        for (int c = 0; c < 6; ++c)
            EXPECT_EQ((&s.f[v].tx)[c], 0.0);
    }
    EXPECT_NEAR(s.e.volume(), SOFT_THICKNESS * FLAT_AREA, 1e-15);
}

// A uniform membrane stress sigma along x: u = eps x, v = -nu eps y at the vertices.
struct UniaxialMembrane {
    double eps = 1e-3;
    Vec3d motion[3][2];
    // The lateral contraction cancels the stress along y in plane stress, which leaves E * eps
    // along x: 2e5 * 1e-3 = 200.
    double sigma() const { return SOFT_YOUNG * eps; }
    explicit UniaxialMembrane(const Vec3d* x, const Mat3d* q = nullptr)
    {
        for (int v = 0; v < 3; ++v) {
            // x stays the flat triangle even when q is given: the motion is formed in the flat
            // axes and turned afterwards.
            const Vec3d local{eps * x[v].x, -SOFT_POISSON * eps * x[v].y, 0.0};
            motion[v][0] = q ? Times(*q, local) : local;
            motion[v][1] = Vec3d{0.0, 0.0, 0.0};
        }
    }
};

// The stiffening of a string: an in-plane or a transverse field with slope s along the
// stress has sigma s^2 t A; a deflection w = s x turns the normal by theta_y = -s, w = s y by
// theta_x = s (the Kirchhoff rotations of the plate's dofs).
TEST(ShellGeometricStiffness, TensionStiffensSlopesAlongItAndTranslationsStayFree)
{
    const UniaxialMembrane stress(FLAT);
    const std::vector<Mat6d> g = Geometric(FLAT, stress.motion);
    // Here 200 * 0.3^2 * 0.05 * 0.54 = 0.486.
    const double s = 0.3, expected = stress.sigma() * s * s * SOFT_THICKNESS * FLAT_AREA;
    std::vector<double> in_plane(18, 0.0), transverse(18, 0.0), across(18, 0.0);
    for (int v = 0; v < 3; ++v) {
        in_plane[6 * v + 1] = s * FLAT[v].x;
        transverse[6 * v + 2] = s * FLAT[v].x;
        transverse[6 * v + 4] = -s;
        across[6 * v + 2] = s * FLAT[v].y;
        across[6 * v + 3] = s;
    }
    EXPECT_NEAR(Energy(g.data(), in_plane), expected, 1e-9 * expected);
    EXPECT_NEAR(Energy(g.data(), transverse), expected, 1e-9 * expected);
    // No stress across: a slope along y costs nothing.
    EXPECT_NEAR(Energy(g.data(), across), 0.0, 1e-9 * expected);
    for (int d = 0; d < 3; ++d) {
        std::vector<double> t(18, 0.0);
        for (int v = 0; v < 3; ++v)
            t[6 * v + d] = 1.0;
        EXPECT_NEAR(Energy(g.data(), t), 0.0, 1e-9 * expected) << d;
    }
}

TEST(ShellGeometricStiffness, FollowsTheElementWhenTurnedAndGoesNegatedToTheSecondMatrix)
{
    const Mat3d q = Turn();
    Vec3d x[3];
    for (int v = 0; v < 3; ++v)
        x[v] = Times(q, FLAT[v]);
    const UniaxialMembrane flat(FLAT), turned(FLAT, &q);
    const std::vector<Mat6d> g0 = Geometric(FLAT, flat.motion);
    const std::vector<Mat6d> g1 = Geometric(x, turned.motion);
    std::vector<double> u(18), ut(18);
    for (int i = 0; i < 18; ++i)
        u[i] = std::sin(1.0 + 2.0 * i);
    for (int v = 0; v < 3; ++v)
        for (int h = 0; h < 2; ++h) {
            // Translations (h = 0) and rotations (h = 1) both turn as vectors, three values at a
            // time.
            const Vec3d a = Times(q, Vec3d{u[6 * v + 3 * h], u[6 * v + 3 * h + 1], u[6 * v + 3 * h + 2]});
            ut[6 * v + 3 * h] = a.x;
            ut[6 * v + 3 * h + 1] = a.y;
            ut[6 * v + 3 * h + 2] = a.z;
        }
    const double e0 = Energy(g0.data(), u);
    EXPECT_NEAR(Energy(g1.data(), ut), e0, 1e-8 * std::fabs(e0));

    DynShell plain(x), buckling(x);
    plain.run(nullptr, false);
    buckling.run(turned.motion, true);
    for (int b = 0; b < 6; ++b)
        for (int i = 0; i < 36; ++i) {
            // Exact equality: with a second matrix supplied, the prestress must leave the first
            // one untouched.
            EXPECT_EQ(buckling.k[b].a[i], plain.k[b].a[i]);
            EXPECT_NEAR(buckling.kg[b].a[i], -g1[b].a[i], 1e-9 * (1.0 + std::fabs(g1[b].a[i])));
        }
}

} // namespace
