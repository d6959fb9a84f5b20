/*
 * Checks the solid tetrahedron's elasticity, stiffness, loads, condensed interior mode and
 * recovered stresses against closed forms and independently built references. The usual path is
 * that MakeTet builds an integrator, Compute gives it zeroed buffers and collects blocks and
 * loads, Full and Flat expand these into dense arrays, and a product or a small solve is compared
 * with the expected field. Reading strains at a point needs a fixed order of calls: set the point,
 * call computeJacobian, then read the gradients. The fixture supplies the inputs and fills a
 * global list of file ids that body loads refer to.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "control/globals.h"
#include "control/model/body_loads.h"
#include "control/model/materials.h"
#include "control/model/model.h"
#include "elements/assembly_state.h"
#include "elements/integrator/element_integrator.h"
#include "elements/integrator/quadrature.h"
#include "elements/integrator/shape_functions.h"
#include "elements/stress/stress_measures.h"
#include "tests/support/dense_reference.h"
#include "tests/support/element_fixtures.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/test_math.h"
#include "tests/support/tet_integrators.h"

namespace {

using element_fixtures::Eigenvalues;
using element_fixtures::SetTable;
using FlatMatrix = std::vector<double>; // row-major square matrix

// Orders above 4 read the entry of order 4, which keeps the index inside the table.
int32_t FunctionCount(int32_t order) { return TET_FUNCTIONS[std::min(order, 4)]; }

// Functions that take part in the assembly: the interior mode of order 4 is condensed.
int32_t AssembledCount(int32_t order) { return order == 4 ? 34 : FunctionCount(order); }

// e holds the moduli along axes 1, 2, 3 and g the shear moduli in the order 12, 13, 23. nu12
// belongs to a stress along 1: its compliance entry is -nu12 / e[0].
struct Orthotropy {
    double e[3], nu12, nu13, nu23, g[3];
};

const Orthotropy WOOD = {{1.0, 0.6, 0.3}, 0.25, 0.2, 0.3, {0.3, 0.25, 0.2}};

material_t Orthotropic(const Orthotropy& o)
{
    // Isotropic supplies the fields not named here, such as density and expansion; the nine
    // elastic constants are then overwritten one by one.
    material_t m = Isotropic(1.0, 0.0);
    SetConstant(m.E1, o.e[0]);
    SetConstant(m.E2, o.e[1]);
    SetConstant(m.E3, o.e[2]);
    SetConstant(m.nu12, o.nu12);
    SetConstant(m.nu13, o.nu13);
    SetConstant(m.nu23, o.nu23);
    SetConstant(m.G12, o.g[0]);
    SetConstant(m.G13, o.g[1]);
    SetConstant(m.G23, o.g[2]);
    return m;
}

// a is n x n.
std::vector<double> Solve(const FlatMatrix& a, const std::vector<double>& b)
{
    // The size comes from b, so a has to hold exactly n * n values in row-major order before it is
    // handed to the dense matrix.
    const int32_t n = static_cast<int32_t>(b.size());
    dense_reference::Dense d(n, n);
    d.v = a;
    return dense_reference::Solve(d, b);
}

Vec3d Sub(const Vec3d& a, const Vec3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double Dot(const Vec3d& a, const Vec3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double At(const Vec3d& v, int c) { return c == 0 ? v.x : (c == 1 ? v.y : v.z); }
// The writable twin of the function above, so that loops over components can assign. An index
// other than 0 or 1 selects z in both.
double& At(Vec3d& v, int c) { return c == 0 ? v.x : (c == 1 ? v.y : v.z); }

// A sixth of the triple product of the edges from vertex 0. The absolute value makes the result
// independent of the vertex orientation.
double TetVolume(const Vec3d* x) { return std::fabs(Dot(Cross(Sub(x[1], x[0]), Sub(x[2], x[0])), Sub(x[3], x[0]))) / 6.0; }

// k holds the packed upper triangle of 3x3 blocks, n * (n + 1) / 2 of them. f is the thermal load,
// r the internal force of stored stresses, and body has one load vector per body load record, in
// the order of Inputs::body.
struct ElementResult {
    int32_t n = 0;
    std::vector<Mat3d> k;
    std::vector<Vec3d> f, r;
    std::vector<std::vector<Vec3d>> body;
};

// What the element routine is given besides the state; each test sets what it reads.
struct Inputs {
    int32_t levels = 4;
    bool thermal = false;
    int32_t nonlinear_stage = 0;
    std::vector<body_load_t> body;
    std::vector<SymMat3f> stresses;

    // The record borrows pointers into body and stresses, so this object must outlive the use of
    // the record and neither vector may be resized in between. Compute builds the record inside
    // the call expression, which meets both conditions.
    element_inputs_t record() const
    {
        element_inputs_t r;
        r.levels = levels;
        r.thermal = thermal;
        r.nonlinear_stage = nonlinear_stage;
        r.body_loads = body.data();
        r.n_body_loads = static_cast<int32_t>(body.size());
        r.solid_stresses = stresses.data();
        r.solid_stress_count = stresses.size();
        return r;
    }
};

// Each call starts from fresh zeroed buffers, so the results of two calls on the same integrator
// can be compared directly. What does carry over is the state inside e: its info, its current
// point and its volume.
ElementResult Compute(const Inputs& in, ElementIntegrator& e, const assembly_state_t& state = assembly_state_t())
{
    ElementResult out;
    out.n = e.functionCount();
    // One block per pair i <= j: an order 2 element with 10 functions gets 55 blocks.
    out.k.assign(static_cast<size_t>(out.n * (out.n + 1) / 2), Mat3d{});
    out.f.assign(static_cast<size_t>(out.n), Vec3d{0, 0, 0});
    out.r = out.f;
    out.body.assign(in.body.size(), out.f);
    // The position in this list gives a load its meaning: thermal first, internal force second,
    // then one entry per body load. The vectors already have their final size here, so the
    // pointers stay valid during the call.
    std::vector<Vec3d*> loads = {out.f.data(), out.r.data()};
    for (std::vector<Vec3d>& b : out.body)
        loads.push_back(b.data());
    e.solidMatrices(out.k.data(), loads.data(), state, in.record());
    return out;
}

// The symmetric matrix over the first `used` functions, from the upper triangle of blocks.
FlatMatrix Full(const std::vector<Mat3d>& k, int32_t n, int32_t used)
{
    // The result is sized by used, while the block lookup below still takes n. That lets order 4
    // drop its interior function, with n = 35 and used = 34, without repacking the blocks.
    const size_t m = 3 * static_cast<size_t>(used);
    FlatMatrix a(m * m);
    for (int32_t i = 0; i < used; ++i)
        for (int32_t j = i; j < used; ++j) {
            const Mat3d& b = k[BlockIndex(i, j, n)];
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) {
                    // A diagonal block is read from its upper half and mirrored, so its lower half
                    // has no influence here. Whether the two halves agree is tested separately, on
                    // the raw blocks.
                    if (i == j && c < r)
                        continue;
                    // Both halves of the matrix are written from one entry. For i = 0, j = 1, r =
                    // 0, c = 2 the value goes to row 0, column 5 and to row 5, column 0.
                    a[(3 * i + r) * m + 3 * j + c] = b.a[3 * r + c];
                    a[(3 * j + c) * m + 3 * i + r] = b.a[3 * r + c];
                }
        }
    return a;
}

double MaxAbs(const FlatMatrix& a)
{
    // Used as the scale of tolerances, so that a comparison does not depend on the size of the
    // moduli. An empty or all-zero matrix gives 0.
    double s = 0.0;
    for (double v : a)
        s = std::max(s, std::fabs(v));
    return s;
}

std::vector<double> Flat(const std::vector<Vec3d>& v, int32_t used)
{
    // Function i lands at positions 3 i to 3 i + 2, the numbering that Full uses for rows and
    // columns, so the two can be passed to a solve together. Functions from used on are dropped.
    std::vector<double> out;
    for (int32_t i = 0; i < used; ++i)
        for (int c = 0; c < 3; ++c)
            out.push_back(At(v[i], c));
    return out;
}

std::vector<double> Multiply(const FlatMatrix& a, const std::vector<double>& x)
{
    // The dimension is taken from x, so a must be square with x.size() rows.
    const size_t n = x.size();
    std::vector<double> y(n, 0.0);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            y[i] += a[i * n + j] * x[j];
    return y;
}

// Solve with the six supports x, y, z of function 0, y, z of function 1 and z of function 2,
// which hold a free element without reactions.
std::vector<double> SolveSupported(const FlatMatrix& k, const std::vector<double>& f)
{
    const size_t n = f.size();
    std::vector<size_t> free;
    // Unknown 3 n + c is component c of function n, so 0, 1, 2 are function 0, then 4 and 5 are y
    // and z of function 1, and 8 is z of function 2. With 10 functions, 24 of the 30 unknowns
    // remain.
    for (size_t d = 0; d < n; ++d)
        if (d != 0 && d != 1 && d != 2 && d != 4 && d != 5 && d != 8)
            free.push_back(d);
    // The supports are held at zero, so their columns contribute nothing to the right side, and
    // leaving out their rows and columns is enough.
    FlatMatrix a(free.size() * free.size());
    std::vector<double> b(free.size());
    for (size_t i = 0; i < free.size(); ++i) {
        b[i] = f[free[i]];
        for (size_t j = 0; j < free.size(); ++j)
            a[i * free.size() + j] = k[free[i] * n + free[j]];
    }
    const std::vector<double> y = Solve(a, b);
    std::vector<double> u(n, 0.0);
    for (size_t i = 0; i < free.size(); ++i)
        u[free[i]] = y[i];
    return u;
}

// Engineering strain (xx, yy, zz, xy, yz, xz) at the integrator's current point.
std::array<double, 6> StrainAt(const ElementIntegrator& e, const std::vector<double>& u, int32_t used)
{
    // Reads the gradients left by the last computeJacobian, so the caller must have set a point
    // and called it. The sum stops at used: at order 4 the condensed interior mode is left out,
    // which is exact only for fields that do not need it.
    std::array<double, 6> s{};
    for (int32_t i = 0; i < used; ++i) {
        const Vec3d& g = e.gradients()[i];
        const double ux = u[3 * i], uy = u[3 * i + 1], uz = u[3 * i + 2];
        s[0] += g.x * ux;
        s[1] += g.y * uy;
        s[2] += g.z * uz;
        // Engineering shear is the sum of both cross derivatives, twice the tensor component. The
        // order here is xy, yz, xz, unlike the stress components further down, which run xy, xz,
        // yz.
        s[3] += g.y * ux + g.x * uy;
        s[4] += g.z * uy + g.y * uz;
        s[5] += g.z * ux + g.x * uz;
    }
    return s;
}

// The 6x6 elasticity of an orthotropic material by inverting its compliance (strain order
// xx, yy, zz, xy, yz, xz).
FlatMatrix ElasticityByCompliance(const Orthotropy& o)
{
    FlatMatrix s(36, 0.0);
    const double* e = o.e;
    // The lower ratios follow from the symmetry of the compliance, nu21 / E2 = nu12 / E1. For WOOD
    // nu21 is 0.25 * 0.6 / 1.0 = 0.15, and both entries become -0.25.
    const double nu[3][3] = {{0, o.nu12, o.nu13}, {o.nu12 * e[1] / e[0], 0, o.nu23}, {o.nu13 * e[2] / e[0], o.nu23 * e[2] / e[1], 0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            s[i * 6 + j] = i == j ? 1.0 / e[i] : -nu[i][j] / e[i];
    s[3 * 6 + 3] = 1.0 / o.g[0];
    // g is ordered 12, 13, 23 but the strains xy, yz, xz, so slot 4 takes g[2] and slot 5 takes
    // g[1].
    s[4 * 6 + 4] = 1.0 / o.g[2];
    s[5 * 6 + 5] = 1.0 / o.g[1];
    FlatMatrix c(36);
    // Solving against a unit vector gives one column of the inverse, so six solves give the whole
    // elasticity matrix.
    for (int col = 0; col < 6; ++col) {
        std::vector<double> unit(6, 0.0);
        unit[col] = 1.0;
        const std::vector<double> x = Solve(s, unit);
        for (int row = 0; row < 6; ++row)
            c[row * 6 + col] = x[row];
    }
    return c;
}

// Linear field u = A x + b: vertex coefficients A x_v + b, every hierarchic coefficient 0.
std::vector<double> LinearField(const double (&a)[3][3], const Vec3d& b, const Vec3d* x, int32_t used)
{
    // Vertex functions alone reproduce a linear field, so the coefficients above them keep the
    // zero they are created with. The same call therefore serves every order, with used setting
    // just the length.
    std::vector<double> u(3 * static_cast<size_t>(used), 0.0);
    for (int v = 0; v < 4; ++v)
        for (int r = 0; r < 3; ++r)
            u[3 * v + r] = a[r][0] * x[v].x + a[r][1] * x[v].y + a[r][2] * x[v].z + At(b, r);
    return u;
}

std::array<double, 6> StrainOf(const double (&a)[3][3])
{
    // Only the symmetric part of the gradient enters. GRADIENT gives 0.3, -0.1, 0.4 for the normal
    // strains and -0.15, 0.45, -0.05 for xy, yz, xz.
    return {a[0][0], a[1][1], a[2][2], a[0][1] + a[1][0], a[1][2] + a[2][1], a[0][2] + a[2][0]};
}

// Deliberately unsymmetric, so the field contains a rotation besides the strain. An element that
// responded to the rotation would miss the expected energies and stresses.
const double GRADIENT[3][3] = {{0.3, -0.2, 0.1}, {0.05, -0.1, 0.25}, {-0.15, 0.2, 0.4}};

// The element inputs of a test and the file ids that body loads name elements by.
class SolidInputs : public ::testing::Test {
protected:
    // The list is global, so it is filled before each test and emptied after it; otherwise these
    // ids would remain for tests that do not use this fixture.
    void SetUp() override { solid_file_ids = {101, 102}; }
    void TearDown() override { solid_file_ids.clear(); }

    Inputs in;
};

// Runs a test once per order given below. GoogleTest builds a new fixture for each case, so
// changes a test makes to in do not reach the next order.
class SolidElement : public SolidInputs, public ::testing::WithParamInterface<int32_t> {
protected:
    int32_t order() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Orders, SolidElement, ::testing::Values(1, 2, 3, 4),
                         [](const ::testing::TestParamInfo<int32_t>& i) { return "p" + std::to_string(i.param); });

// For E = 1 and nu = 0.25 the diagonal term is 0.75 / (1.25 * 0.5) = 1.2 and the coupling 0.25 /
// (1.25 * 0.5) = 0.4. A shear modulus derived from them would be 0.4, so entering 0.7 shows that
// the given value is the one returned.
TEST(SolidElasticity, IsotropicShortcutTakesTheShearModuliAsRead)
{
    material_t m = Isotropic(1.0, 0.25);
    for (AttrEntryBT* g : {&m.G12, &m.G13, &m.G23})
        SetConstant(*g, 0.7);
    ElementIntegrator e = MakeTet(SKEWED, 1, &m);
    Vec3d shear, diagonal, coupling;
    e.elasticityAtPoint(&shear, &diagonal, &coupling, nullptr, 0.0, 0.0);
    for (int c = 0; c < 3; ++c) {
        EXPECT_DOUBLE_EQ(At(diagonal, c), 1.2);
        EXPECT_DOUBLE_EQ(At(coupling, c), 0.4);
        EXPECT_DOUBLE_EQ(At(shear, c), 0.7);
    }
}

TEST(SolidElasticity, OrthotropicCoefficientsInvertTheCompliance)
{
    const material_t m = Orthotropic(WOOD);
    ElementIntegrator e = MakeTet(SKEWED, 1, &m);
    Vec3d shear, diagonal, coupling;
    e.elasticityAtPoint(&shear, &diagonal, &coupling, nullptr, 0.0, 0.0);
    const FlatMatrix c = ElasticityByCompliance(WOOD);
    EXPECT_NEAR(diagonal.x, c[0], 1e-13);
    EXPECT_NEAR(diagonal.y, c[7], 1e-13);
    EXPECT_NEAR(diagonal.z, c[14], 1e-13);
    // The coupling runs 12, 13, 23, which in the 6x6 matrix are row 0 columns 1 and 2 and row 1
    // column 2, hence the indices 1, 2 and 8. The shear moduli below follow the same order of
    // pairs.
    EXPECT_NEAR(coupling.x, c[1], 1e-13);
    EXPECT_NEAR(coupling.y, c[2], 1e-13);
    EXPECT_NEAR(coupling.z, c[8], 1e-13);
    EXPECT_DOUBLE_EQ(shear.x, 0.3);
    EXPECT_DOUBLE_EQ(shear.y, 0.25);
    EXPECT_DOUBLE_EQ(shear.z, 0.2);

    // Barely anisotropic: the general formula meets the isotropic shortcut.
    const material_t near = Orthotropic({{1.0, 1.0 + 1e-12, 1.0}, 0.25, 0.25, 0.25, {0.4, 0.4, 0.4}});
    ElementIntegrator f = MakeTet(SKEWED, 1, &near);
    f.elasticityAtPoint(&shear, &diagonal, &coupling, nullptr, 0.0, 0.0);
    for (int k = 0; k < 3; ++k) {
        // The tolerance is wider than above because the modulus itself is off by 1e-12, and
        // dividing by small differences could magnify that.
        EXPECT_NEAR(At(diagonal, k), 1.2, 1e-10);
        EXPECT_NEAR(At(coupling, k), 0.4, 1e-10);
    }
}

// A free element must offer no resistance to three translations and three rotations, and resist
// everything else. The test shows the first with explicit motions and the second with the
// eigenvalues, which would also reveal an additional mode without energy.
TEST_P(SolidElement, StiffnessIsSymmetricWithExactlySixRigidModes)
{
    const material_t m = Orthotropic(WOOD);
    for (const Vec3d* bend : {static_cast<const Vec3d*>(nullptr), BENT}) {
        // Order 1 on a bent element cannot represent rotations of the curved map.
        if (bend && order() == 1)
            continue;
        SCOPED_TRACE(bend ? "bent" : "straight");
        ElementIntegrator e = MakeTet(SKEWED, order(), &m, bend);
        const ElementResult res = Compute(in, e);
        const int32_t used = AssembledCount(order());
        for (int32_t i = 0; i < used; ++i) {
            const double* b = res.k[BlockIndex(i, i, res.n)].a;
            // Diagonal blocks are compared with their own transpose on the raw result, because
            // Full copies one half over the other and would hide a difference.
            EXPECT_NEAR(b[1], b[3], 1e-14);
            EXPECT_NEAR(b[2], b[6], 1e-14);
            EXPECT_NEAR(b[5], b[7], 1e-14);
        }
        const FlatMatrix k = Full(res.k, res.n, used);
        const double scale = MaxAbs(k);

        // The rigid motions are null vectors: translations and rotations w x (sum c_n N_n).
        const size_t m3 = 3 * static_cast<size_t>(used);
        for (int mode = 0; mode < 6; ++mode) {
            std::vector<double> u(m3, 0.0);
            // The geometry is a sum over 4 functions when straight and 10 when bent. A rotation of
            // that sum has the coefficients w x c_n, so the edge terms of a bent element need
            // their share as well.
            const int32_t g = bend ? 10 : 4;
            for (int32_t n = 0; n < g; ++n) {
                Vec3d v{0, 0, 0};
                if (mode < 3) {
                    // The vertex functions sum to one, so a translation sets those four
                    // coefficients and leaves the edge coefficients at zero.
                    At(v, mode) = n < 4 ? 1.0 : 0.0;
                } else {
                    Vec3d w{0, 0, 0};
                    At(w, mode - 3) = 1.0;
                    v = Cross(w, e.info().geometry[n]);
                }
                for (int c = 0; c < 3; ++c)
                    u[3 * n + c] = At(v, c);
            }
            for (double y : Multiply(k, u))
                EXPECT_NEAR(y, 0.0, 1e-12 * scale);
        }

        // Relies on ascending order: the last value is the largest, the first six belong to the
        // rigid motions, and the seventh is the weakest true deformation.
        const std::vector<double> lambda = Eigenvalues(k, m3);
        const double largest = lambda.back();
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(lambda[i], 0.0, 1e-11 * largest) << "eigenvalue " << i;
        // The gap between 1e-11 and 1e-7 of the largest eigenvalue separates rounding from a real
        // stiffness. A seventh zero mode would end up below it.
        EXPECT_GT(lambda[6], 1e-7 * largest);
    }
}

// A linear field has one strain throughout the element, so u^T K u must equal the volume times
// eps^T C eps, without the factor one half. At order 4 the interior mode stays at zero for such a
// field, so the condensed matrix gives the same energy.
TEST_P(SolidElement, LinearFieldEnergyMatchesTheMaterialLaw)
{
    const material_t m = Orthotropic(WOOD);
    ElementIntegrator e = MakeTet(SKEWED, order(), &m);
    const ElementResult res = Compute(in, e);
    const int32_t used = AssembledCount(order());
    const std::vector<double> u = LinearField(GRADIENT, {0.1, 0.2, 0.3}, SKEWED, used);
    const std::vector<double> ku = Multiply(Full(res.k, res.n, used), u);
    double energy = 0.0;
    for (size_t i = 0; i < u.size(); ++i)
        energy += u[i] * ku[i];

    const FlatMatrix c = ElasticityByCompliance(WOOD);
    const std::array<double, 6> eps = StrainOf(GRADIENT);
    double expected = 0.0;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            expected += eps[i] * c[i * 6 + j] * eps[j];
    expected *= TetVolume(SKEWED);
    EXPECT_NEAR(energy, expected, 1e-12 * expected);
    // The volume and the Jacobian ratio are left in the integrator by Compute. A straight element
    // has a constant Jacobian, hence the ratio 1.
    EXPECT_NEAR(e.volume(), TetVolume(SKEWED), 1e-14);
    EXPECT_NEAR(e.storedJacobianRatio(), 1.0, 1e-12);
}

// A unit cube of eight corner nodes around one interior node, in twelve tetrahedra: the
// field on the boundary is linear, the interior unknowns are solved for.
TEST_P(SolidElement, PatchReproducesALinearFieldAndItsConstantStress)
{
    const material_t m = Orthotropic(WOOD);
    std::vector<Vec3d> nodes;
    // The three low bits of the corner number are its x, y and z: corner 5 is (1, 0, 1).
    for (int i = 0; i < 8; ++i)
        nodes.push_back({double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
    // Off the middle of the cube, so that the twelve elements differ in shape and symmetry cannot
    // cancel errors.
    nodes.push_back({0.42, 0.57, 0.48});
    const int32_t centre = 8;
    // The cube's faces as quadrilaterals, each split into two triangles.
    const int32_t quads[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
    std::vector<std::array<int32_t, 4>> tets;
    // The corners of a quadrilateral run around its rim, so q[0] to q[2] is a diagonal and the two
    // triangles cover the face once. Joined to the centre, six faces give twelve elements.
    for (const auto& q : quads) {
        tets.push_back({centre, q[0], q[1], q[2]});
        tets.push_back({centre, q[0], q[2], q[3]});
    }

    // Edges and faces are numbered on first sight and looked up by their sorted vertices. Two
    // elements that share one therefore get the same number, whatever order they list the vertices
    // in.
    std::map<std::pair<int32_t, int32_t>, int32_t> edges;
    std::map<std::array<int32_t, 3>, int32_t> faces;
    const elem_type_t& t = elem_types[ET_TETRAHEDRON];
    std::vector<std::array<int32_t, 6>> tet_edges;
    std::vector<std::array<int32_t, 4>> tet_faces;
    for (const auto& v : tets) {
        std::array<int32_t, 6> te{};
        for (int e = 0; e < 6; ++e) {
            int32_t a = v[t.edge_vertex[e][0]], b = v[t.edge_vertex[e][1]];
            const auto key = std::make_pair(std::min(a, b), std::max(a, b));
            // The candidate number is the size before insertion. If the key is already present,
            // emplace changes nothing and returns the existing entry, so the first number is kept.
            te[e] = edges.emplace(key, int32_t(edges.size())).first->second;
        }
        std::array<int32_t, 4> tf{};
        for (int f = 0; f < 4; ++f) {
            std::array<int32_t, 3> key = {v[t.faces[f].vertex[0]], v[t.faces[f].vertex[1]], v[t.faces[f].vertex[2]]};
            std::sort(key.begin(), key.end());
            tf[f] = faces.emplace(key, int32_t(faces.size())).first->second;
        }
        tet_edges.push_back(te);
        tet_faces.push_back(tf);
    }
    const int32_t N = int32_t(nodes.size()), E = int32_t(edges.size()), F = int32_t(faces.size());
    // 12 cube edges, 6 face diagonals and 8 edges from the centre to the corners make 26. The
    // faces are 12 on the surface and one from the centre to each of the 18 surface edges, 30 in
    // all.
    ASSERT_EQ(E, 26);
    ASSERT_EQ(F, 30);

    // Global function of local function i of element el; -1 for the condensed interior mode.
    auto global = [&](size_t el, int32_t i) -> int32_t {
        // Global numbers are laid out in blocks: vertices, quadratic edge modes, cubic edge modes,
        // cubic face modes, quartic edge modes, then two blocks of quartic face modes. Within an
        // order-4 element those groups hold 4, 6, 6, 4, 6, 4 and 4 functions, 34 together. Local
        // function 17, for example, is the cubic mode of face 1 and becomes N + 2 E + tf[1].
        const auto& te = tet_edges[el];
        const auto& tf = tet_faces[el];
        if (i < 4)
            return tets[el][i];
        if (i < 10)
            return N + te[i - 4];
        if (i < 16)
            return N + E + te[i - 10];
        if (i < 20)
            return N + 2 * E + tf[i - 16];
        if (i < 26)
            return N + 2 * E + F + te[i - 20];
        if (i < 30)
            return N + 3 * E + F + tf[i - 26];
        if (i < 34)
            return N + 3 * E + 2 * F + tf[i - 30];
        return -1;
    };
    // Only the interior node and the entities that touch it are free.
    const int32_t total = N + 3 * E + 3 * F;
    std::vector<bool> free(static_cast<size_t>(total), false);
    free[centre] = true;
    // An edge has one mode in each of three blocks, which do not lie side by side: they start at
    // N, N + E and N + 2 E + F. These offsets must match the numbering in global.
    for (const auto& [key, id] : edges)
        if (key.first == centre || key.second == centre)
            for (int32_t level = 0; level < 3; ++level)
                free[N + (level < 2 ? level * E : 2 * E + F) + id] = true;
    // The same for the face modes, whose blocks start at N + 2 E, N + 3 E + F and N + 3 E + 2 F.
    for (const auto& [key, id] : faces)
        if (std::find(key.begin(), key.end(), centre) != key.end())
            for (int32_t level = 0; level < 3; ++level)
                free[N + 2 * E + (level == 0 ? 0 : F + E + (level - 1) * F) + id] = true;

    const size_t m3 = 3 * static_cast<size_t>(total);
    FlatMatrix kg(m3 * m3, 0.0);
    std::vector<ElementIntegrator> elements;
    // Marks the functions that some element of this order really has. The global numbering is made
    // for order 4, so at lower orders the higher modes have empty rows that would make the system
    // singular.
    std::vector<bool> used(static_cast<size_t>(total), false);
    for (size_t el = 0; el < tets.size(); ++el) {
        Vec3d x[4];
        for (int v = 0; v < 4; ++v)
            x[v] = nodes[tets[el][v]];
        // The global vertex numbers are passed along so that neighbours can orient the modes of a
        // shared edge or face alike; without that, their contributions could be added with
        // opposite signs. Element numbers start at 1.
        elements.push_back(MakeTet(x, order(), &m, nullptr, tets[el].data(), int32_t(el) + 1));
        const ElementResult res = Compute(in, elements.back());
        const int32_t n = AssembledCount(order());
        const FlatMatrix k = Full(res.k, res.n, n);
        for (int32_t i = 0; i < n; ++i) {
            used[global(el, i)] = true;
            // Full has already mirrored the element matrix, so both halves of the global matrix
            // are filled here. n stops before the interior mode, so global does not return -1 in
            // this loop.
            for (int32_t j = 0; j < n; ++j)
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c)
                        kg[(3 * global(el, i) + r) * m3 + 3 * global(el, j) + c] += k[(3 * i + r) * 3 * n + 3 * j + c];
        }
    }

    const Vec3d shift{0.01, -0.02, 0.03};
    std::vector<double> ub(m3, 0.0);
    for (int32_t v = 0; v < N; ++v)
        for (int r = 0; r < 3; ++r)
            ub[3 * v + r] = GRADIENT[r][0] * nodes[v].x + GRADIENT[r][1] * nodes[v].y + GRADIENT[r][2] * nodes[v].z +
                            At(shift, r);
    std::vector<size_t> unknowns;
    // At order 1 this leaves the centre alone, 3 unknowns. At order 2 the 8 edges that meet the
    // centre join it, which makes 27.
    for (int32_t g = 0; g < total; ++g)
        if (free[g] && used[g])
            for (int r = 0; r < 3; ++r)
                unknowns.push_back(3 * static_cast<size_t>(g) + r);
    // Saved before the unknowns are cleared, as the value the solve has to find again.
    const Vec3d exact_centre = {ub[3 * centre], ub[3 * centre + 1], ub[3 * centre + 2]};
    // With the unknowns at zero, the full row sums below pick up the prescribed values alone. Left
    // in place, the exact centre would enter the right side and spoil the solution.
    for (size_t d : unknowns)
        ub[d] = 0.0;
    FlatMatrix a(unknowns.size() * unknowns.size());
    std::vector<double> b(unknowns.size(), 0.0);
    for (size_t i = 0; i < unknowns.size(); ++i) {
        for (size_t j = 0; j < unknowns.size(); ++j)
            a[i * unknowns.size() + j] = kg[unknowns[i] * m3 + unknowns[j]];
        // The prescribed displacements move to the right side with a minus sign; no other load
        // acts on the cube.
        for (size_t d = 0; d < m3; ++d)
            b[i] -= kg[unknowns[i] * m3 + d] * ub[d];
    }
    const std::vector<double> y = Solve(a, b);
    for (size_t i = 0; i < unknowns.size(); ++i)
        ub[unknowns[i]] = y[i];

    EXPECT_NEAR(ub[3 * centre], exact_centre.x, 1e-12);
    EXPECT_NEAR(ub[3 * centre + 1], exact_centre.y, 1e-12);
    EXPECT_NEAR(ub[3 * centre + 2], exact_centre.z, 1e-12);
    // A linear field needs no higher mode, so both the prescribed and the solved coefficients
    // beyond the nodes must vanish.
    for (size_t d = 3 * static_cast<size_t>(N); d < m3; ++d)
        EXPECT_NEAR(ub[d], 0.0, 1e-12) << "hierarchic coefficient " << d / 3;

    // The stress of every element at every point of the 45-point rule is C times the strain of A.
    const FlatMatrix c = ElasticityByCompliance(WOOD);
    const std::array<double, 6> eps = StrainOf(GRADIENT);
    std::array<double, 6> sigma{};
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            sigma[i] += c[i * 6 + j] * eps[j];
    for (size_t el = 0; el < elements.size(); ++el) {
        // The interior mode is left out of the strain at order 4. Its coefficient is zero for a
        // linear field, so the stress is still complete.
        const int32_t n = AssembledCount(order());
        std::vector<double> u(3 * static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i)
            for (int r = 0; r < 3; ++r)
                u[3 * i + r] = ub[3 * global(el, i) + r];
        ElementIntegrator& e = elements[el];
        for (int32_t q = 0; q < 45; ++q) {
            e.setIntegrationPoint45(q);
            e.computeJacobian();
            const std::array<double, 6> s = StrainAt(e, u, n);
            for (int i = 0; i < 6; ++i) {
                double stress = 0.0;
                for (int j = 0; j < 6; ++j)
                    stress += c[i * 6 + j] * s[j];
                EXPECT_NEAR(stress, sigma[i], 1e-12);
            }
        }
    }
}

// Alpha is the same in each direction, so even an orthotropic body expands freely by 2e-5 * 30 =
// 6e-4 in all three normal strains and shows no shear. The test gets that strain by solving with
// the element's own stiffness and thermal load.
TEST_P(SolidElement, UniformTemperatureRiseGivesTheFreeThermalStrain)
{
    in.thermal = true;
    material_t m = Orthotropic(WOOD);
    // alpha is read at the absolute temperature: reference 20 plus the rise 30 gives 2e-5.
    SetTable(m.alpha, ATTR_OVER_TEMPERATURE, {{0.0, 1e-5}, {100.0, 3e-5}});
    SetConstant(m.alpha_offset, 20.0);
    ElementIntegrator e = MakeTet(SKEWED, order(), &m);
    for (int v = 0; v < 4; ++v)
        e.info().temperatures[v] = 30.0;
    const ElementResult res = Compute(in, e);
    const int32_t used = AssembledCount(order());

    // A self-equilibrated load: no net force, no net moment.
    Vec3d force{0, 0, 0}, moment{0, 0, 0};
    // Summing the vertex functions is enough: they add up to one and reproduce position, so the
    // net force and moment of the load rest on these four entries.
    for (int v = 0; v < 4; ++v) {
        force = {force.x + res.f[v].x, force.y + res.f[v].y, force.z + res.f[v].z};
        const Vec3d mv = Cross(SKEWED[v], res.f[v]);
        moment = {moment.x + mv.x, moment.y + mv.y, moment.z + mv.z};
    }
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(At(force, c), 0.0, 1e-14);
        EXPECT_NEAR(At(moment, c), 0.0, 1e-14);
    }

    // The load balances itself, so the six supports carry no reaction and do not disturb the
    // expansion. The displacement differs from the free one by a rigid motion, which leaves the
    // strain unchanged.
    const std::vector<double> u = SolveSupported(Full(res.k, res.n, used), Flat(res.f, used));
    const double strain = 2e-5 * 30.0;
    for (int32_t q = 0; q < 45; ++q) {
        e.setIntegrationPoint45(q);
        e.computeJacobian();
        const std::array<double, 6> s = StrainAt(e, u, used);
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(s[i], i < 3 ? strain : 0.0, 1e-12);
    }
}

// A linear temperature field leaves a free body stress-free; its displacement is quadratic,
// so every order from 2 on must reproduce it exactly, the condensed order 4 included.
TEST_P(SolidElement, LinearTemperatureFieldIsStressFree)
{
    // Order 1 has a constant strain per element and cannot match one that varies with position.
    if (order() == 1)
        GTEST_SKIP() << "a linear displacement cannot follow a linear thermal strain";
    in.thermal = true;
    material_t m = Isotropic(200.0, 0.3);
    SetConstant(m.alpha, 1e-5);
    SetConstant(m.alpha_offset, 20.0);
    const Vec3d g{12.0, -7.0, 20.0};
    ElementIntegrator e = MakeTet(SKEWED, order(), &m);
    // The field 5 + g . x is linear, so its values at the four vertices describe it completely.
    for (int v = 0; v < 4; ++v)
        e.info().temperatures[v] = 5.0 + Dot(g, SKEWED[v]);
    const ElementResult res = Compute(in, e);
    const int32_t used = AssembledCount(order());
    const std::vector<double> u = SolveSupported(Full(res.k, res.n, used), Flat(res.f, used));
    for (int32_t q = 0; q < 45; ++q) {
        e.setIntegrationPoint45(q);
        e.computeJacobian();
        // The position of the point comes from the vertex functions, which is valid because this
        // element is straight. The expected strain is then evaluated where the computed one is
        // read.
        double x[3] = {0, 0, 0};
        for (int v = 0; v < 4; ++v)
            for (int c = 0; c < 3; ++c)
                x[c] += e.values()[v] * At(SKEWED[v], c);
        const double strain = 1e-5 * (5.0 + g.x * x[0] + g.y * x[1] + g.z * x[2]);
        const std::array<double, 6> s = StrainAt(e, u, used);
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(s[i], i < 3 ? strain : 0.0, 1e-13) << "point " << q << " component " << i;
    }
}

// Four records are integrated in one call: a uniform acceleration and a rotation that apply to the
// element, one that names a different element, and one whose selection is inverted. The last two
// must leave their load vectors at zero, which shows that the records neither mix nor reach
// elements they do not name.
TEST_P(SolidElement, BodyLoadTotalsAreDensityTimesVolumeTimesAcceleration)
{
    material_t m = Isotropic(1.0, 0.25);
    SetConstant(m.density, 7.5);
    body_load_t gravity;
    gravity.element_ids = {101};
    gravity.has_acceleration = 1;
    gravity.acceleration = {0.0, -9.81, 2.0};
    body_load_t spin;
    spin.element_ids = {101};
    spin.has_rotation = 1;
    spin.omega = {0.5, -1.0, 2.0};
    spin.alpha = {0.3, 0.2, -0.1};
    spin.centre = {-0.5, 0.25, 1.0};
    body_load_t elsewhere = gravity;
    elsewhere.element_ids = {102};
    body_load_t complement = gravity;
    // Inverts the selection: the record now applies to elements outside the list, so the one with
    // id 101 is passed over.
    complement.complement = true;
    in.body = {gravity, spin, elsewhere, complement};

    for (const Vec3d* bend : {static_cast<const Vec3d*>(nullptr), BENT}) {
        SCOPED_TRACE(bend ? "bent" : "straight");
        ElementIntegrator e = MakeTet(SKEWED, order(), &m, bend);
        const ElementResult res = Compute(in, e);

        // The volume and centroid of the element, by the 45-point rule.
        double volume = 0.0;
        Vec3d centroid{0, 0, 0};
        // A second integrator keeps the state of e untouched. Its order is 4 so that the ten
        // functions of a bent geometry have values even when the element under test has order 1.
        ElementIntegrator probe = MakeTet(SKEWED, 4, &m, bend);
        for (int32_t q = 0; q < 45; ++q) {
            probe.setIntegrationPoint45(q);
            // The table weights are relative to the reference tetrahedron, so TET_VOLUME and the
            // Jacobian turn them into a piece of the real volume.
            const double w = quadrature_tables.tet45.weights[q] * TET_VOLUME * probe.computeJacobian();
            volume += w;
            for (int32_t n = 0; n < (bend ? 10 : 4); ++n)
                for (int c = 0; c < 3; ++c)
                    At(centroid, c) += w * probe.values()[n] * At(probe.info().geometry[n], c);
        }
        centroid = {centroid.x / volume, centroid.y / volume, centroid.z / volume};
        EXPECT_NEAR(e.volume(), volume, 1e-14);

        // The load of a rotation is linear in position, so its total over the element is mass
        // times its value at the centroid. One evaluation there replaces an integral.
        const Vec3d arm = Sub(centroid, spin.centre);
        const Vec3d ww = Cross(spin.omega, Cross(spin.omega, arm));
        const Vec3d tangential = Cross(spin.alpha, arm);
        const Vec3d spin_acc = Sub(tangential, ww);
        // In the order of in.body. A null pointer means that the record does not apply and its
        // total must be zero.
        const Vec3d* expected[4] = {&gravity.acceleration, &spin_acc, nullptr, nullptr};
        for (size_t b = 0; b < 4; ++b) {
            Vec3d total{0, 0, 0};
            // Only the vertex functions sum to one; the entries of higher modes shape the
            // distribution and do not belong in the total.
            for (int v = 0; v < 4; ++v)
                for (int c = 0; c < 3; ++c)
                    At(total, c) += At(res.body[b][v], c);
            for (int c = 0; c < 3; ++c) {
                const double want = expected[b] ? 7.5 * volume * At(*expected[b], c) : 0.0;
                // The rotation is linear in x: exact on straight elements, and the bent
                // element's rule integrates its cubic Jacobian times a quadratic point.
                EXPECT_NEAR(At(total, c), want, 1e-12 * (1.0 + std::fabs(want))) << "record " << b;
            }
        }
        // No thermal run was asked for, so the thermal vector must be exactly zero and not pick up
        // any body load.
        for (const Vec3d& f : res.f)
            EXPECT_EQ(Dot(f, f), 0.0);
    }
}

// With omega = 2 about z, a point at distance 1 from the axis gets omega^2 * r = 4, directed away
// from the axis. The element is the unit tetrahedron, so reference and global coordinates
// coincide.
TEST_F(SolidInputs, RotationAboutZGivesTheCentripetalLoad)
{
    const material_t m = Isotropic(1.0, 0.25);
    body_load_t spin;
    spin.element_ids = {101};
    spin.has_rotation = 1;
    spin.omega = {0.0, 0.0, 2.0};
    const Vec3d x[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    ElementIntegrator e = MakeTet(x, 1, &m);
    // The reference point of vertex 1.
    e.setReferencePoint(1.0, 0.0, 0.0);
    Vec3d v[4] = {};
    // The factor 1.0 takes the place of weight times density, which the caller has to multiply
    // beforehand.
    e.addBodyLoad(1.0, spin, v);
    EXPECT_NEAR(v[1].x, 4.0, 1e-15);
    EXPECT_NEAR(v[1].y, 0.0, 1e-15);
    EXPECT_NEAR(v[1].z, 0.0, 1e-15);
    for (int i : {0, 2, 3})
        EXPECT_NEAR(Dot(v[i], v[i]), 0.0, 1e-30);
}

// The stiffness of one point as the element routine first computed it, block by block with
// the point loop outside: the reference the point-gathered kernel is held to.
void AddStiffnessPointByBlocks(const ElementIntegrator& e, Mat3d* k, const Vec3d& g, const Vec3d& c,
                               const Vec3d& q)
{
    // g holds the shear moduli, c the diagonal and q the coupling terms, each already multiplied
    // by the point's weight. The callers name their variables differently: what they call d
    // arrives here as c, and their c arrives as q. The values are added, so k must start at zero.
    const int32_t n = e.functionCount();
    const Vec3d* grad = e.gradients();
    Mat3d* block = k;
    // The block pointer advances once per pair with j starting at i, which is the packed order of
    // the upper triangle, so no index has to be computed.
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = i; j < n; ++j, ++block) {
            const Vec3d& a = grad[i];
            const Vec3d& b = grad[j];
            double* o = block->a;
            o[0] += c.x * a.x * b.x + g.x * a.y * b.y + g.y * a.z * b.z;
            // Row and column are the displacement components of functions i and j. The xy entry
            // joins the coupling of the two normal strains with the shear xy; the entry yx below
            // swaps the roles of a and b and is not its copy unless i equals j.
            o[1] += q.x * a.x * b.y + g.x * a.y * b.x;
            o[2] += q.y * a.x * b.z + g.y * a.z * b.x;
            o[3] += q.x * a.y * b.x + g.x * a.x * b.y;
            o[4] += c.y * a.y * b.y + g.x * a.x * b.x + g.z * a.z * b.z;
            o[5] += q.z * a.y * b.z + g.z * a.z * b.y;
            o[6] += q.y * a.z * b.x + g.y * a.x * b.z;
            o[7] += q.z * a.z * b.y + g.z * a.y * b.z;
            o[8] += c.z * a.z * b.z + g.y * a.x * b.x + g.z * a.y * b.y;
        }
}

// The element's stiffness by the reference form over the rule the element routine picks,
// condensed at order 4 as that routine condenses.
std::vector<Mat3d> StiffnessByBlocks(ElementIntegrator& e, int32_t levels)
{
    const int32_t n = e.functionCount();
    int32_t points = TetRulePoints(e.order(), e.curved(), levels);
    // The 4-point rule covers no more than the functions up to order 2. When it is chosen for a
    // higher order, order 3 moves to 15 points and order 4 to 45, as otherwise the upper functions
    // would have no values there.
    if (points == 4 && n > TET_FUNCTIONS[2])
        points = e.order() == 4 ? 45 : 15;
    std::vector<Mat3d> k(static_cast<size_t>(n * (n + 1) / 2), Mat3d{});
    const double zero[3] = {0, 0, 0};
    // Each rule has its own setter and its own weights, and the two must come from the same rule.
    // computeJacobian further down then works on the point just set.
    for (int32_t q = 0; q < points; ++q) {
        double weight;
        if (points == 4) {
            e.setIntegrationPoint4(q);
            weight = quadrature_tables.tet4.weights[q];
        } else if (points == 15) {
            e.setIntegrationPoint15(q);
            weight = quadrature_tables.tet15.weights[q];
        } else {
            e.setIntegrationPoint45(q);
            weight = quadrature_tables.tet45.weights[q];
        }
        const double w = weight * TET_VOLUME * e.computeJacobian();
        Vec3d g, d, c;
        e.elasticityAtPoint(&g, &d, &c, zero, 0.0, 0.0);
        AddStiffnessPointByBlocks(e, k.data(), {g.x * w, g.y * w, g.z * w}, {d.x * w, d.y * w, d.z * w},
                                  {c.x * w, c.y * w, c.z * w});
    }
    // Only the matrix is wanted, but the condensation also works on a list of loads, so it gets
    // one zero vector. It has to succeed, since otherwise the reference would not match a
    // condensed element.
    if (e.order() == 4) {
        std::vector<Vec3d> none(static_cast<size_t>(n), Vec3d{0, 0, 0});
        Vec3d* loads[1] = {none.data()};
        EXPECT_TRUE(e.condenseInteriorFunction(k.data(), loads, 1, false));
    }
    return k;
}

// The uncondensed order-4 system, built point by point from the same pieces.
struct FullSystem {
    FlatMatrix k;
    std::vector<std::vector<double>> loads; // thermal, then one per body load
};

// Built for order 4 alone: 35 functions and the 45-point rule are fixed. The interior function
// stays in the system, so solving it gives the result that condensation has to reproduce.
FullSystem Uncondensed(const Inputs& in, ElementIntegrator& e)
{
    const int32_t n = 35;
    std::vector<Mat3d> k(n * (n + 1) / 2, Mat3d{});
    std::vector<Vec3d> f(n, Vec3d{0, 0, 0});
    std::vector<std::vector<Vec3d>> body(in.body.size(), f);
    const material_t& m = *e.info().material;
    const double zero[3] = {0, 0, 0};
    // The density is evaluated once, at the origin and temperature 0, so the reference is meant
    // for a constant density.
    const double rho = m.density.evaluate(zero, 0.0, 0.0);
    for (int32_t q = 0; q < 45; ++q) {
        e.setIntegrationPoint45(q);
        const double w = quadrature_tables.tet45.weights[q] * TET_VOLUME * e.computeJacobian();
        Vec3d g, d, c;
        e.elasticityAtPoint(&g, &d, &c, zero, 0.0, 0.0);
        // The weight goes into the moduli. The thermal load is formed from these same scaled
        // values below and so needs no weight of its own.
        g = {g.x * w, g.y * w, g.z * w};
        d = {d.x * w, d.y * w, d.z * w};
        c = {c.x * w, c.y * w, c.z * w};
        AddStiffnessPointByBlocks(e, k.data(), g, d, c);
        if (in.thermal)
            e.addThermalLoad(f.data(), d, c, zero, 0.0);
        // Body loads do not involve the moduli and therefore take weight times density explicitly.
        for (size_t b = 0; b < in.body.size(); ++b)
            e.addBodyLoad(w * rho, in.body[b], body[b].data());
    }
    FullSystem s{Full(k, n, n), {Flat(f, n)}};
    for (const auto& b : body)
        s.loads.push_back(Flat(b, n));
    return s;
}

// Applies no supports: it cuts a solution to its first n values. Of the 105 values of the full
// system 102 remain, without the three of the interior function.
std::vector<double> Supported(const std::vector<double>& u, size_t n) { return {u.begin(), u.begin() + n}; }

// Eliminating the interior function must not change the other unknowns, provided the loads are
// reduced together with the matrix. Each load is therefore solved twice, in the condensed and in
// the full system, and the first 102 values are compared. The body is bent, so the stiffness and
// loads vary over the element.
TEST_F(SolidInputs, OrderFourLoadsAreCondensedWithTheInteriorFunction)
{
    in.thermal = true;
    material_t m = Isotropic(200.0, 0.3);
    SetConstant(m.density, 7.5);
    SetConstant(m.alpha, 1e-5);
    body_load_t gravity;
    gravity.element_ids = {101};
    gravity.has_acceleration = 1;
    gravity.acceleration = {1.0, -9.81, 2.0};
    body_load_t spin;
    spin.element_ids = {101};
    spin.has_rotation = 1;
    spin.omega = {0.5, -1.0, 2.0};
    spin.centre = {-0.5, 0.25, 1.0};
    in.body = {gravity, spin};

    ElementIntegrator e = MakeTet(SKEWED, 4, &m, BENT);
    // A temperature field with an interior variation of its own: the quadratic edge terms.
    for (int v = 0; v < 4; ++v)
        e.info().temperatures[v] = 10.0 * v - 5.0;
    for (int k = 0; k < 6; ++k)
        e.info().temperatures[4 + k] = 3.0 - k;
    const ElementResult res = Compute(in, e);
    const FullSystem full = Uncondensed(in, e);

    // The blocks are still packed for 35 functions; 34 of them are taken into the matrix.
    const FlatMatrix condensed = Full(res.k, 35, 34);
    const std::vector<const std::vector<Vec3d>*> loads = {&res.f, &res.body[0], &res.body[1]};
    for (size_t c = 0; c < loads.size(); ++c) {
        SCOPED_TRACE(c);
        // The loads here may leave reactions at the supports. That does not matter, as both
        // systems hold the same six vertex unknowns.
        const std::vector<double> reduced = SolveSupported(condensed, Flat(*loads[c], 34));
        const std::vector<double> whole = Supported(SolveSupported(full.k, full.loads[c]), 102);
        double scale = 0.0;
        for (double v : whole)
            scale = std::max(scale, std::fabs(v));
        // Ensures there is a displacement to compare. With a zero solution the tolerance would be
        // zero and two empty results would agree.
        ASSERT_GT(scale, 0.0);
        for (size_t d = 0; d < reduced.size(); ++d)
            EXPECT_NEAR(reduced[d], whole[d], 1e-9 * scale) << "dof " << d;
    }

    // Rhs only: no stiffness comes back, the condensed loads are the same.
    assembly_state_t loads_only;
    // The reduced loads depend on the interior stiffness. Their equality shows that the element
    // still accounts for it, although it hands no stiffness back.
    loads_only.rhs_only = 1;
    const ElementResult rhs = Compute(in, e, loads_only);
    for (const Mat3d& b : rhs.k)
        for (double v : b.a)
            EXPECT_EQ(v, 0.0);
    for (int32_t i = 0; i < 34; ++i)
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(At(rhs.f[i], c), At(res.f[i], c), 1e-12 * (1.0 + std::fabs(At(res.f[i], c))));
            EXPECT_NEAR(At(rhs.body[0][i], c), At(res.body[0][i], c), 1e-12 * (1.0 + std::fabs(At(res.body[0][i], c))));
        }
}

// The interior mode cannot be eliminated: the element keeps the space of the other
// functions, as integrated, and hands back no interior column.
TEST_F(SolidInputs, AnIndefiniteInteriorBlockLeavesTheInteriorModeOut)
{
    // A negative modulus makes the stiffness of the interior mode negative, and that is what the
    // elimination refuses.
    const material_t m = Isotropic(-1.0, 0.25);
    ElementIntegrator e = MakeTet(SKEWED, 4, &m);
    const ElementResult res = Compute(in, e);
    const FullSystem full = Uncondensed(in, e);
    const FlatMatrix kept = Full(res.k, 35, 34);
    // The matrices have different row lengths, 102 and 105, so each is indexed with its own.
    const size_t m34 = 3 * 34, m35 = 3 * 35;
    for (size_t i = 0; i < m34; ++i)
        for (size_t j = 0; j < m34; ++j)
            EXPECT_NEAR(kept[i * m34 + j], full.k[i * m35 + j], 1e-12 * MaxAbs(full.k));
    // Blocks (0, 34) to (34, 34) are the interior column, its diagonal block included.
    for (int32_t i = 0; i < 35; ++i)
        for (double v : res.k[BlockIndex(i, 34, 35)].a)
            EXPECT_EQ(v, 0.0);
}

// The point-gathered kernel sums the same products in another order: its matrices equal the
// block-by-block form to rounding, for every order and rule, straight and curved, isotropic
// and orthotropic, on a numbering that flips edges and turns faces.
TEST_P(SolidElement, StiffnessEqualsTheBlockByBlockFormToRounding)
{
    // Neither ascending nor descending: 7 to 2 falls, 2 to 9 rises, 9 to 4 falls. Some edges thus
    // run against the local direction.
    static const int32_t TURNED[4] = {7, 2, 9, 4};
    const material_t materials[2] = {Isotropic(210.0, 0.3), Orthotropic(WOOD)};
    for (const material_t& m : materials)
        for (const Vec3d* bend : {static_cast<const Vec3d*>(nullptr), BENT})
            for (int32_t levels : {1, 4}) {
                in.levels = levels;
                ElementIntegrator e = MakeTet(SKEWED, order(), &m, bend, TURNED);
                const ElementResult res = Compute(in, e);
                // Works on the same integrator after Compute, so both results come from the same
                // geometry, material and numbering.
                const std::vector<Mat3d> reference = StiffnessByBlocks(e, levels);
                const int32_t used = AssembledCount(order());
                const FlatMatrix a = Full(res.k, res.n, used), b = Full(reference, res.n, used);
                double difference = 0.0;
                for (size_t i = 0; i < a.size(); ++i)
                    difference = std::max(difference, std::fabs(a[i] - b[i]));
                // Measured against the largest entry and not entry by entry, since small entries
                // arise from cancelling products and carry the rounding of the larger ones.
                EXPECT_LE(difference, 1e-13 * MaxAbs(b))
                    << (&m == materials ? "isotropic" : "orthotropic") << (bend ? " curved" : " straight")
                    << " levels " << levels;
            }
}

// Temperature, expansion, density and acceleration are all non-zero, so each output would be
// filled if the element were integrated. The volume then stays 0 and the Jacobian ratio 1.
TEST_F(SolidInputs, FifthOrderIsNotIntegrated)
{
    in.thermal = true;
    material_t m = Isotropic(1.0, 0.25);
    SetConstant(m.density, 1.0);
    SetConstant(m.alpha, 1.0);
    body_load_t gravity;
    gravity.element_ids = {101};
    gravity.has_acceleration = 1;
    gravity.acceleration = {0, 0, -1};
    in.body = {gravity};
    ElementIntegrator e = MakeTet(SKEWED, 5, &m);
    e.info().temperatures[0] = 1.0;
    const ElementResult res = Compute(in, e);
    for (const Mat3d& b : res.k)
        for (double v : b.a)
            EXPECT_EQ(v, 0.0);
    for (size_t i = 0; i < res.f.size(); ++i) {
        EXPECT_EQ(Dot(res.f[i], res.f[i]), 0.0);
        EXPECT_EQ(Dot(res.body[0][i], res.body[0][i]), 0.0);
    }
    EXPECT_EQ(e.volume(), 0.0);
    EXPECT_EQ(e.storedJacobianRatio(), 1.0);
}

TEST_F(SolidInputs, FewLevelsStillIntegrateEveryFunction)
{
    // With two levels the 4-point rule would leave the cubic functions unset.
    const material_t m = Isotropic(1.0, 0.25);
    ElementIntegrator a = MakeTet(SKEWED, 3, &m);
    // Taken with the default of 4 levels. The exact comparison below requires the 2-level run to
    // use the same rule, since a different one would at least change the rounding.
    const ElementResult reference = Compute(in, a);
    in.levels = 2;
    ElementIntegrator b = MakeTet(SKEWED, 3, &m);
    const ElementResult few = Compute(in, b);
    for (size_t i = 0; i < reference.k.size(); ++i)
        for (int c = 0; c < 9; ++c)
            EXPECT_EQ(few.k[i].a[c], reference.k[i].a[c]);
}

// The reference has E = 2. The tables run linearly from 1 to 3, so their midpoint gives 2 as well,
// and the stiffness must then agree. Where a case reads another point of the table, the factor
// passed to same accounts for it.
TEST_F(SolidInputs, ModuliFollowTheTemperatureAndThePointArgument)
{
    const material_t two = Isotropic(2.0, 0.25);
    ElementIntegrator ref = MakeTet(SKEWED, 2, &two);
    const ElementResult expected = Compute(in, ref);

    auto tabled = [](uint8_t mode, std::vector<std::pair<double, double>> table) {
        material_t m = Isotropic(1.0, 0.25);
        for (AttrEntryBT* x : {&m.E1, &m.E2, &m.E3})
            SetTable(*x, mode, table);
        // Shear moduli of the same law: 0.4 E.
        for (auto& xy : table)
            xy.second *= 0.4;
        for (AttrEntryBT* x : {&m.G12, &m.G13, &m.G23})
            SetTable(*x, mode, table);
        return m;
    };
    auto same = [&expected](const ElementResult& r, double factor) {
        // A fatal GoogleTest assertion returns from this lambda alone; the test goes on with its
        // next case.
        for (size_t i = 0; i < r.k.size(); ++i)
            for (int c = 0; c < 9; ++c)
                ASSERT_NEAR(r.k[i].a[c], factor * expected.k[i].a[c], 1e-13 * (1.0 + std::fabs(expected.k[i].a[c])));
    };

    // Over the temperature: reference 20 plus a change of 30 reads E at 50.
    material_t hot = tabled(ATTR_OVER_TEMPERATURE, {{0.0, 1.0}, {100.0, 3.0}});
    SetConstant(hot.alpha_offset, 20.0);
    in.thermal = true;
    ElementIntegrator e = MakeTet(SKEWED, 2, &hot);
    for (int v = 0; v < 4; ++v)
        e.info().temperatures[v] = 30.0;
    same(Compute(in, e), 1.0);
    // Without a thermal load the temperature is 0 and E is 1.
    in.thermal = false;
    // The vertex temperatures are still 30, so the flag decides, not the stored data. E = 1
    // against the reference of 2 gives the factor 0.5.
    same(Compute(in, e), 0.5);

    // Over the per-point argument: the first component of the interpolated nodal vector.
    const material_t moving = tabled(ATTR_OVER_POINT, {{0.0, 1.0}, {1.0, 3.0}});
    ElementIntegrator f = MakeTet(SKEWED, 2, &moving);
    // The first component is 0.5 at each vertex and so inside the element too, which reads E = 2.
    // The other two vary widely, so picking the wrong component would show.
    const Vec3d displacement[4] = {{0.5, 9, 9}, {0.5, -9, 0}, {0.5, 0, 9}, {0.5, 1, 1}};
    assembly_state_t state;
    state.displacements = displacement;
    same(Compute(in, f, state), 1.0);
}

// Runs the element with and without stored stresses and takes the difference, which isolates the
// geometric stiffness. A linear field then gives closed sums over the four points for its energy
// and for the work of the internal force.
TEST_F(SolidInputs, StoredStressesGiveGeometricStiffnessAndInternalForce)
{
    in.levels = 2;
    const material_t m = Isotropic(3.0, 0.2);
    // Element 2 of the store; element 1's records must not be read.
    in.stresses.assign(8, SymMat3f{1e6f, 1e6f, 1e6f, 1e6f, 1e6f, 1e6f});
    const SymMat3f s[4] = {{1.0f, -0.5f, 0.25f, 0.3f, -0.2f, 0.1f},
                           {0.5f, 0.75f, -1.0f, 0.0f, 0.4f, -0.3f},
                           {-0.25f, 0.5f, 1.5f, -0.1f, 0.2f, 0.6f},
                           {2.0f, 0.0f, -0.5f, 0.5f, 0.0f, -0.2f}};
    // Four records per element, in element order: element 2 owns entries 4 to 7. The huge values
    // before them would swamp the sums if the offset were wrong.
    std::copy(s, s + 4, in.stresses.begin() + 4);

    for (int32_t order : {1, 2}) {
        SCOPED_TRACE(order);
        in.nonlinear_stage = 0;
        ElementIntegrator linear = MakeTet(SKEWED, order, &m, nullptr, nullptr, 2);
        const ElementResult elastic = Compute(in, linear);
        in.nonlinear_stage = 2;
        ElementIntegrator e = MakeTet(SKEWED, order, &m, nullptr, nullptr, 2);
        const ElementResult res = Compute(in, e);
        const int32_t n = res.n;

        // For u = A x: u^T Kg u = sum_g w_g tr(A S_g A^T) and r . u = sum_g w_g S_g : A.
        const std::vector<double> u = LinearField(GRADIENT, {0.2, -0.1, 0.4}, SKEWED, n);
        const FlatMatrix kg = Full(res.k, n, n), ke = Full(elastic.k, n, n);
        // Both runs share mesh, material and rule, so the elastic part cancels and the stress part
        // remains.
        FlatMatrix geometric(kg.size());
        for (size_t i = 0; i < kg.size(); ++i)
            geometric[i] = kg[i] - ke[i];
        const std::vector<double> gu = Multiply(geometric, u);
        double energy = 0.0, work = 0.0;
        for (size_t i = 0; i < u.size(); ++i)
            energy += u[i] * gu[i];
        for (int32_t i = 0; i < n; ++i)
            work += Dot(res.r[i], {u[3 * i], u[3 * i + 1], u[3 * i + 2]});
        double want_energy = 0.0, want_work = 0.0;
        // The four points share the volume equally, a quarter each. Two levels select that rule
        // for orders 1 and 2.
        const double w = 0.25 * TetVolume(SKEWED);
        for (const SymMat3f& t : s) {
            const double st[3][3] = {{t.xx, t.xy, t.xz}, {t.xy, t.yy, t.yz}, {t.xz, t.yz, t.zz}};
            // c runs over the displacement components. The geometric stiffness treats them
            // separately, and the whole gradient counts, rotation included, not just the strain.
            for (int c = 0; c < 3; ++c)
                for (int a = 0; a < 3; ++a)
                    for (int b = 0; b < 3; ++b)
                        want_energy += w * GRADIENT[c][a] * st[a][b] * GRADIENT[c][b];
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                    want_work += w * st[a][b] * GRADIENT[a][b];
        }
        EXPECT_NEAR(energy, want_energy, 1e-12);
        EXPECT_NEAR(work, want_work, 1e-12);

        // Loads only: the same internal force and no stiffness.
        assembly_state_t loads_only;
        loads_only.rhs_only = 1;
        ElementIntegrator again = MakeTet(SKEWED, order, &m, nullptr, nullptr, 2);
        const ElementResult rhs = Compute(in, again, loads_only);
        for (const Mat3d& b : rhs.k)
            for (double v : b.a)
                EXPECT_EQ(v, 0.0);
        // Exact equality: leaving out the stiffness must not alter how the internal force is
        // summed.
        for (int32_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(At(rhs.r[i], c), At(res.r[i], c));
    }
}

// Runs inside the death test. The store holds four records, enough for element 1, while element 2
// would need entries 4 to 7, so the lookup has to stop the program.
void ElementWithoutStoredStresses()
{
    // GoogleTest matches the expected message against stderr, so output written to stdout has to
    // be redirected first.
    StdoutToStderr();
    Inputs in;
    in.levels = 2;
    in.nonlinear_stage = 2;
    in.stresses.assign(4, SymMat3f{});
    const material_t m = Isotropic(1.0, 0.25);
    ElementIntegrator e = MakeTet(SKEWED, 1, &m, nullptr, nullptr, 2);
    Compute(in, e);
}

TEST(SolidElementDeath, MissingStoredStressesAreAnInternalError)
{
    EXPECT_EXIT(ElementWithoutStoredStresses(), ::testing::ExitedWithCode(FatalStatus(1)), "No stored stresses for element 2");
}

} // namespace

namespace {

// The initial values show what the element left alone: an energy of -1.0 means that none was
// computed, and zeros in gauss mean that the Gauss points were not used. thermal is read as three
// normal values per Gauss point, at 3 g + i.
struct StressResult {
    double weight = 0.0;
    int32_t distorted = 0;
    double energy = -1.0;
    std::array<SymMat3d, 11> nodal{};
    std::array<SymMat3d, 4> gauss{};
    std::array<double, 16> thermal{};
};

std::vector<Vec3d> Coefficients(const std::vector<double>& u, int32_t functions)
{
    std::vector<Vec3d> c(static_cast<size_t>(functions), Vec3d{0, 0, 0});
    // Copies what both sides have room for. The 34 solved functions of order 4 thus fill a vector
    // of 35, and the condensed interior coefficient stays zero.
    for (size_t i = 0; i < u.size() / 3 && i < c.size(); ++i)
        c[i] = Vec3d{u[3 * i], u[3 * i + 1], u[3 * i + 2]};
    return c;
}

StressResult Stresses(ElementIntegrator& e, const std::vector<Vec3d>& coefficients, bool thermal_run = false,
                      bool thermal_output = false, double aspect_ratio = 1.0)
{
    // The thermal array is passed on only when asked for. That choice also changes the meaning of
    // the stresses at the Gauss points: with it they belong to the total strain, without it to the
    // mechanical part.
    StressResult r;
    solid_stress_input_t in;
    in.coefficients = coefficients.data();
    in.aspect_ratio = aspect_ratio;
    in.first_level = true;
    in.thermal = thermal_run;
    r.weight = e.solidStress(r.nodal.data(), r.gauss.data(), thermal_output ? r.thermal.data() : nullptr, in,
                             &r.energy, &r.distorted);
    return r;
}

// The shears come out as xy, xz, yz, while the strains above are ordered xy, yz, xz. Comparing the
// two needs entries 4 and 5 exchanged.
std::array<double, 6> Components(const SymMat3d& s) { return {s.xx, s.yy, s.zz, s.xy, s.xz, s.yz}; }

// Orders 1 and 2 evaluate at the Gauss points, 3 and 4 at their output points.
bool GaussPath(int32_t order) { return order < 3; }

// One strain over the whole element must give one stress at all 11 nodal points, whichever way the
// order evaluates them. The expected stress uses the inverted compliance and not the element's own
// elasticity.
TEST_P(SolidElement, UniformStrainGivesUniformStresses)
{
    const material_t m = Orthotropic(WOOD);
    ElementIntegrator e = MakeTet(SKEWED, order(), &m);
    const std::vector<Vec3d> c =
        Coefficients(LinearField(GRADIENT, {0.1, 0.2, 0.3}, SKEWED, FunctionCount(order())), FunctionCount(order()));
    const StressResult r = Stresses(e, c);

    // sigma = C epsilon, strains in the order xx, yy, zz, xy, yz, xz.
    const FlatMatrix d = ElasticityByCompliance(WOOD);
    const std::array<double, 6> strain = StrainOf(GRADIENT);
    double s[6] = {};
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            s[i] += d[i * 6 + j] * strain[j];
    const std::array<double, 6> expected = {s[0], s[1], s[2], s[3], s[5], s[4]}; // xx yy zz xy xz yz

    EXPECT_EQ(r.weight, 1.0);
    EXPECT_EQ(r.distorted, 0);
    for (int k = 0; k < 11; ++k)
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(Components(r.nodal[k])[i], expected[i], 1e-12) << "point " << k << " component " << i;
    // Orders 3 and 4 do not fill the Gauss point stresses, so the initial zeros are expected
    // there.
    for (int g = 0; g < 4; ++g)
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(Components(r.gauss[g])[i], GaussPath(order()) ? expected[i] : 0.0, 1e-12);
    // The Gauss path gives the energy figure of the uniform stress; the output points leave
    // it alone.
    if (GaussPath(order())) {
        const SymMat3d uniform{expected[0], expected[1], expected[2], expected[3], expected[4], expected[5]};
        const double origin[3] = {0.0, 0.0, 0.0};
        const double density = StressEnergyDensity(uniform, m, origin, 0.0, 0.0);
        // A positive figure makes the relative tolerance of the next check meaningful.
        EXPECT_GT(density, 0.0);
        EXPECT_NEAR(r.energy, density, 1e-12 * density);
    } else {
        EXPECT_EQ(r.energy, -1.0);
    }
}

// The displacement of a free element under a uniform temperature rise is its free thermal
// strain: the snapped mechanical strain leaves no stress at all, and the total strain's
// stress is the negated thermal stress.
TEST_P(SolidElement, FreeThermalExpansionIsStressFree)
{
    in.thermal = true;
    material_t m = Orthotropic(WOOD);
    SetConstant(m.alpha, 2e-5);
    SetConstant(m.alpha_offset, 20.0);
    ElementIntegrator e = MakeTet(SKEWED, order(), &m);
    // Temperatures are coefficients of the same functions as the displacements, so a uniform field
    // has 30 at the vertices and 0 in the higher modes.
    for (int32_t i = 0; i < FunctionCount(order()); ++i)
        e.info().temperatures[i] = i < 4 ? 30.0 : 0.0;
    const ElementResult res = Compute(in, e);
    const int32_t used = AssembledCount(order());
    const std::vector<Vec3d> c = Coefficients(SolveSupported(Full(res.k, res.n, used), Flat(res.f, used)), res.n);

    const StressResult r = Stresses(e, c, in.thermal);
    // The comparison with zero is exact. A strain that differs from the expansion by rounding
    // alone has to be set to zero before the stress is formed.
    for (int k = 0; k < 11; ++k)
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(Components(r.nodal[k])[i], 0.0) << "point " << k << " component " << i;

    if (GaussPath(order())) {
        const StressResult t = Stresses(e, c, in.thermal, true);
        for (int g = 0; g < 4; ++g) {
            const std::array<double, 6> total = Components(t.gauss[g]);
            for (int i = 0; i < 3; ++i) {
                // The stress of the total strain must be clearly present; otherwise the sum with
                // the thermal part would vanish trivially.
                EXPECT_GT(std::fabs(total[i]), 1e-6);
                EXPECT_NEAR(total[i] + t.thermal[3 * g + i], 0.0, 1e-12 * std::fabs(total[i]));
            }
        }
    }
}

// A shear strain beside normal strains that are only the thermal expansion keeps its
// stress: each shear is judged on its own size.
TEST_P(SolidElement, PureShearWithAUniformTemperatureKeepsItsShear)
{
    in.thermal = true;
    material_t m = Isotropic(200.0, 0.3);
    SetConstant(m.alpha, 2e-5);
    SetConstant(m.alpha_offset, 20.0);
    ElementIntegrator e = MakeTet(SKEWED, order(), &m);
    for (int v = 0; v < 4; ++v)
        e.info().temperatures[v] = 30.0;
    const double et = 2e-5 * 30.0, gamma = 1e-3;
    // Only the derivative of x displacement along y is set, so the engineering shear xy is gamma
    // itself. The remaining half of that gradient is a rotation, which gives no stress.
    const double field[3][3] = {{et, gamma, 0.0}, {0.0, et, 0.0}, {0.0, 0.0, et}};
    const std::vector<Vec3d> c =
        Coefficients(LinearField(field, {0.0, 0.0, 0.0}, SKEWED, FunctionCount(order())), FunctionCount(order()));
    const StressResult r = Stresses(e, c, in.thermal);
    // G = 200 / 2.6, about 76.9, so the expected shear stress is about 0.0769, and the normal
    // stresses must vanish.
    const double g = 200.0 / (2.0 * 1.3);
    for (int k = 0; k < 11; ++k) {
        const std::array<double, 6> s = Components(r.nodal[k]);
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(s[i], i == 3 ? g * gamma : 0.0, 1e-12) << "point " << k << " component " << i;
    }
}

// The mechanical strain left after the free expansion is judged as a whole: a normal strain
// below a thousandth of the expansion in global axes, beside larger ones, keeps its stress, so
// that the element turned with its field gives the turned stresses.
TEST_P(SolidElement, ThermalStressesTurnWithTheElement)
{
    in.thermal = true;
    material_t m = Isotropic(200.0, 0.3);
    SetConstant(m.alpha, 2e-5);
    SetConstant(m.alpha_offset, 20.0);
    const double et = 2e-5 * 30.0;
    // The mechanical strain diag(2e-4, 3e-7, -1e-4) and a shear, on the free expansion.
    const double field[3][3] = {{et + 2e-4, 5e-5, 0.0}, {0.0, et + 3e-7, 0.0}, {0.0, 0.0, et - 1e-4}};
    const Mat3d q = element_fixtures::Turn();
    double turned_field[3][3] = {};
    Vec3d turned_points[4];
    // The turned field is Q F Q^T: it takes turned positions back, applies the original field and
    // turns the displacement. With the vertices turned as well, the second element moves exactly
    // like the first.
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            for (int k = 0; k < 3; ++k)
                for (int l = 0; l < 3; ++l)
                    turned_field[a][b] += q.a[3 * a + k] * field[k][l] * q.a[3 * b + l];
    for (int v = 0; v < 4; ++v)
        turned_points[v] = element_fixtures::Times(q, SKEWED[v]);

    const auto stresses = [&](const Vec3d* x, const double (&f)[3][3]) {
        ElementIntegrator e = MakeTet(x, order(), &m);
        for (int v = 0; v < 4; ++v)
            e.info().temperatures[v] = 30.0;
        return Stresses(e, Coefficients(LinearField(f, {0.0, 0.0, 0.0}, x, FunctionCount(order())),
                                        FunctionCount(order())),
                        in.thermal);
    };
    const StressResult plain = stresses(SKEWED, field);
    const StressResult turned = stresses(turned_points, turned_field);
    for (int k = 0; k < 11; ++k) {
        const std::array<double, 6> s = Components(plain.nodal[k]);
        // Rebuilds the tensor from the component order xx, yy, zz, xy, xz, yz, so that it can be
        // turned like the field above.
        const double full[3][3] = {{s[0], s[3], s[4]}, {s[3], s[1], s[5]}, {s[4], s[5], s[2]}};
        double expected[3][3] = {};
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j)
                        expected[a][b] += q.a[3 * a + i] * full[i][j] * q.a[3 * b + j];
        const std::array<double, 6> t = Components(turned.nodal[k]);
        const double got[6] = {t[0], t[1], t[2], t[3], t[4], t[5]};
        const double want[6] = {expected[0][0], expected[1][1], expected[2][2],
                                expected[0][1], expected[0][2], expected[1][2]};
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(got[i], want[i], 1e-9 * 200.0 * 2e-4) << "point " << k << " component " << i;
    }
}

// An element of order 3 distorted by its shape (aspect ratio above 20) is evaluated at its
// Gauss points with its quadratic part; a sound one at its output points.
TEST_F(SolidInputs, ShapeDistortedElementsTakeTheGaussPath)
{
    const material_t m = Isotropic(200.0, 0.3);
    ElementIntegrator e = MakeTet(SKEWED, 3, &m);
    std::vector<Vec3d> c(20, Vec3d{0, 0, 0});
    // A linear part that gives both evaluations a stress. The cubic mode below is what sets them
    // apart.
    c[1] = Vec3d{1e-3, 0, 0};
    c[10] = Vec3d{0, 2e-3, 0}; // a cubic edge mode: left out on the Gauss path
    const StressResult sound = Stresses(e, c);
    const StressResult stretched = Stresses(e, c, false, false, 25.0);
    EXPECT_EQ(sound.distorted, 0);
    EXPECT_EQ(stretched.distorted, 1);
    EXPECT_GT(stretched.energy, 0.0);
    EXPECT_EQ(sound.weight, 1.0);
    // The sound element is evaluated at its output points, so its Gauss stresses keep their
    // initial zeros.
    EXPECT_EQ(Components(sound.gauss[0]), (std::array<double, 6>{}));

    std::vector<Vec3d> quadratic = c;
    quadratic[10] = Vec3d{0, 0, 0};
    // The same stretched evaluation without the cubic coefficient. If the Gauss path really
    // ignores that coefficient, the stresses agree to the last bit.
    const StressResult reference = Stresses(e, quadratic, false, false, 25.0);
    for (int k = 0; k < 11; ++k)
        EXPECT_EQ(Components(stretched.nodal[k]), Components(reference.nodal[k])) << "point " << k;
    // Point 5 belongs to edge 0, where the cubic mode acts, so the two evaluations have to differ
    // there.
    EXPECT_NE(Components(sound.nodal[5]), Components(stretched.nodal[5]));
}

// The nodal stress of an edge of an order-3 element is that of the point along it with the
// largest tensor norm (shears on both sides of the diagonal).
TEST_F(SolidInputs, AnEdgeShowsItsLargestStressAlongIt)
{
    const material_t m = Isotropic(200.0, 0.3);
    ElementIntegrator e = MakeTet(SKEWED, 3, &m);
    std::vector<Vec3d> c(20, Vec3d{0, 0, 0});
    c[4] = Vec3d{0, 1e-3, 0};  // quadratic mode of edge 0
    c[10] = Vec3d{2e-3, 0, 0}; // cubic mode of edge 0
    const StressResult r = Stresses(e, c);
    // Starts below any norm, so the first point is accepted even if its stress is zero.
    double largest = -1.0;
    SymMat3d pick{};
    double sum = 0.0;
    for (int k = 0; k < 5; ++k) {
        // Output points 5 to 9 of order 3 lie along edge 0. As with the integration points, the
        // Jacobian has to be computed after the point is set and before the stress is taken.
        e.setOutputPoint(5 + k, 3);
        e.computeJacobian();
        SymMat3d s;
        e.stressAtPoint(&s, nullptr, c.data(), nullptr, 0.0, 0.0, false);
        const double norm =
            std::sqrt(s.xx * s.xx + s.yy * s.yy + s.zz * s.zz + 2.0 * (s.xy * s.xy + s.xz * s.xz + s.yz * s.yz));
        sum += s.xx;
        // The strict comparison keeps the first of several equal points, which matters because the
        // exact check below compares the components and not the norm.
        if (norm > largest) {
            largest = norm;
            pick = s;
        }
    }
    EXPECT_EQ(Components(r.nodal[5]), Components(pick));
    // Rules out that the edge value is the mean of the five points.
    EXPECT_NE(r.nodal[5].xx, sum / 5.0);
}

} // namespace
