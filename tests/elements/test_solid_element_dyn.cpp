#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "control/materials.h"
#include "elements/assembly_state.h"
#include "elements/element_integrator.h"
#include "elements/prestress_inputs.h"
#include "elements/shape_functions.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/test_math.h"
#include "tests/support/tet_integrators.h"

namespace {

constexpr double RHO = 7.5;

// The volume of the straight tetrahedron x.
double Volume(const Vec3d* x)
{
    const Vec3d a{x[1].x - x[0].x, x[1].y - x[0].y, x[1].z - x[0].z};
    const Vec3d b{x[2].x - x[0].x, x[2].y - x[0].y, x[2].z - x[0].z};
    const Vec3d c{x[3].x - x[0].x, x[3].y - x[0].y, x[3].z - x[0].z};
    return std::fabs(a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) + a.z * (b.x * c.y - b.y * c.x)) /
           6.0;
}

struct DynTet {
    material_t material = Isotropic(2.0e3, 0.25);
    ElementIntegrator e;
    int32_t n;
    std::vector<Mat3d> k, kg;
    std::vector<double> lumped;

    DynTet(int32_t order, const Vec3d* bend = nullptr) : e(Make(order, bend)), n(e.functionCount())
    {
        for (int32_t f = 0; f < n; ++f)
            e.entityMap()[f] = f;
    }
    ElementIntegrator Make(int32_t order, const Vec3d* bend)
    {
        SetConstant(material.density, RHO);
        return MakeTet(SKEWED, order, &material, bend);
    }
    void run(const solid_prestress_t* prestress, bool buckling)
    {
        k.assign(static_cast<size_t>(n) * (n + 1) / 2, Mat3d{});
        kg.assign(k.size(), Mat3d{});
        lumped.assign(static_cast<size_t>(n), -1.0);
        e.solidMatricesDyn(k.data(), buckling ? kg.data() : nullptr, lumped.data(), nullptr, assembly_state_t(),
                           element_inputs_t(), prestress);
    }
    // u^T K u of the packed blocks for one value per function.
    static double Energy(const std::vector<Mat3d>& blocks, const std::vector<Vec3d>& u, int32_t n)
    {
        double s = 0.0;
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = i; j < n; ++j) {
                const double* b = blocks[BlockIndex(i, j, n)].a;
                const double* a = &u[i].x;
                const double* c = &u[j].x;
                double q = 0.0;
                for (int r = 0; r < 3; ++r)
                    for (int col = 0; col < 3; ++col)
                        q += a[r] * b[3 * r + col] * c[col];
                s += i == j ? q : 2.0 * q;
            }
        return s;
    }
};

class LumpedMass : public ::testing::TestWithParam<int32_t> {};

// The masses add up to rho V at every order, on a straight and on a curved element, and none
// is negative or zero.
TEST_P(LumpedMass, AddsUpToTheElementMassWithEveryEntryPositive)
{
    const int32_t order = GetParam();
    for (const Vec3d* bend : {static_cast<const Vec3d*>(nullptr), BENT}) {
        DynTet t(order, bend);
        t.run(nullptr, false);
        double sum = 0.0;
        for (double m : t.lumped) {
            EXPECT_GT(m, 0.0);
            sum += m;
        }
        EXPECT_NEAR(sum, RHO * t.e.volume(), 1e-12 * RHO * t.e.volume());
        if (!bend) {
            EXPECT_NEAR(t.e.volume(), Volume(SKEWED), 1e-13);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, LumpedMass, ::testing::Values(1, 2, 3, 4));

TEST(LumpedMassValues, LinearAndQuadraticTetrahedra)
{
    const double m = RHO * Volume(SKEWED);
    DynTet linear(1);
    linear.run(nullptr, false);
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_NEAR(linear.lumped[i], m / 4.0, 1e-13 * m);

    // The closed forms belong to the exact 4-point rule; the system's rule has its points to
    // 7 digits (0.5854102, 0.1381966), which the masses follow to about 2e-8 of m.
    DynTet quadratic(2);
    quadratic.run(nullptr, false);
    const double root5 = std::sqrt(5.0), d = 64.0 - 12.0 * root5;
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_NEAR(quadratic.lumped[i], m / d, 1e-7 * m);
    for (int32_t i = 4; i < 10; ++i)
        EXPECT_NEAR(quadratic.lumped[i], (10.0 - 2.0 * root5) / d * m, 1e-7 * m);
    EXPECT_NEAR(quadratic.lumped[4], quadratic.lumped[9], 1e-14 * m);
    EXPECT_NEAR(1.0 / d, 0.0269055, 1e-7);
    EXPECT_NEAR((10.0 - 2.0 * root5) / d, 0.1487297, 1e-7);
}

void MasslessTetrahedron()
{
    StdoutToStderr();
    DynTet t(2);
    SetConstant(t.material.density, 0.0);
    t.run(nullptr, false);
}

TEST(LumpedMassValues, NoMassIsFatal4)
{
    EXPECT_EXIT(MasslessTetrahedron(), ::testing::ExitedWithCode(FatalStatus(4)), "");
}

// A uniform stress sigma along x: the prestress at every vertex, no edge parts.
struct UniaxialStress {
    std::vector<SymMat3f> state;
    solid_prestress_t prestress;
    explicit UniaxialStress(float sigma) : state(10, SymMat3f{0, 0, 0, 0, 0, 0})
    {
        for (int i = 0; i < 4; ++i)
            state[i].xx = sigma;
        prestress.stress_state3 = state.data();
        prestress.count = state.size();
        prestress.n_vertex_nodes = 4;
    }
};

// A linear field: every function's value at the vertices, none on the edge modes.
std::vector<Vec3d> LinearField(int32_t n, const Vec3d& gradient_x)
{
    std::vector<Vec3d> u(static_cast<size_t>(n), Vec3d{0.0, 0.0, 0.0});
    for (int32_t v = 0; v < 4; ++v) {
        const Vec3d& p = SKEWED[v];
        const double s = 0.3 * p.y - 0.2 * p.z + 1.0; // no slope along x
        u[v] = Vec3d{gradient_x.x * p.x + s, gradient_x.y * p.x - 0.5 * s, gradient_x.z * p.x + 0.25 * s};
    }
    return u;
}

class GeometricStiffness : public ::testing::TestWithParam<int32_t> {};

// u^T Kg u = sigma times the integral of |du/dx|^2 for a uniaxial stress, a rigid
// translation has none, and in buckling it lands negated in the second matrix alone.
TEST_P(GeometricStiffness, StiffensAlongTheStressAndLeavesTranslationsFree)
{
    const int32_t order = GetParam();
    const float sigma = 40.0f;
    UniaxialStress stress(sigma);
    DynTet plain(order), stressed(order), buckling(order);
    plain.run(nullptr, false);
    stressed.run(&stress.prestress, false);
    buckling.run(&stress.prestress, true);
    const int32_t n = plain.n;
    std::vector<Mat3d> g(plain.k.size());
    for (size_t b = 0; b < g.size(); ++b)
        for (int i = 0; i < 9; ++i) {
            g[b].a[i] = stressed.k[b].a[i] - plain.k[b].a[i];
            EXPECT_EQ(buckling.k[b].a[i], plain.k[b].a[i]);
            EXPECT_NEAR(buckling.kg[b].a[i], -g[b].a[i], 1e-9 * (1.0 + std::fabs(g[b].a[i])));
        }

    const Vec3d grad{0.7, -0.4, 1.3};
    const double expected = sigma * Volume(SKEWED) * (grad.x * grad.x + grad.y * grad.y + grad.z * grad.z);
    // The point stress is summed in single precision, as the stored stresses are.
    EXPECT_NEAR(DynTet::Energy(g, LinearField(n, grad), n), expected, 1e-6 * expected);

    std::vector<Vec3d> translation(static_cast<size_t>(n), Vec3d{0.0, 0.0, 0.0});
    for (int32_t v = 0; v < 4; ++v)
        translation[v] = Vec3d{0.3, -1.0, 0.8};
    EXPECT_NEAR(DynTet::Energy(buckling.kg, translation, n), 0.0, 1e-12 * expected);
    for (int32_t i = 0; i < n; ++i) {
        double row = 0.0;
        for (int32_t j = 0; j < 4; ++j)
            row += buckling.kg[BlockIndex(std::min(i, j), std::max(i, j), n)].a[0];
        EXPECT_NEAR(row, 0.0, 1e-12 * expected) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, GeometricStiffness, ::testing::Values(1, 2));

TEST(GeometricStiffnessOrders, CubicAndQuarticElementsGetMassButNoGeometricStiffness)
{
    UniaxialStress stress(40.0f);
    for (int32_t order : {3, 4}) {
        DynTet plain(order), stressed(order);
        plain.run(nullptr, false);
        stressed.run(&stress.prestress, true);
        for (size_t b = 0; b < plain.k.size(); ++b)
            for (int i = 0; i < 9; ++i) {
                EXPECT_EQ(stressed.k[b].a[i], plain.k[b].a[i]);
                EXPECT_EQ(stressed.kg[b].a[i], 0.0);
            }
        EXPECT_EQ(stressed.lumped, plain.lumped);
    }
}

TEST(GeometricStiffnessOrders, MixedModelsFindTheStressOfEachFunctionByClass)
{
    std::vector<SymMat3f> state(8, SymMat3f{0, 0, 0, 0, 0, 0});
    const std::vector<int32_t> map = {3, 0, 1, 2, 2, 6};
    solid_prestress_t p;
    p.stress_state3 = state.data();
    p.count = state.size();
    p.class_index_map = map.data();
    p.map_count = map.size();
    p.n6_nodes = 1;
    p.n_vertex_nodes = 4;
    p.mixed = true;
    EXPECT_EQ(&p.of(0, true), &state[3]);
    // Dof 5 of a further function: class place map[5 - 1] = 2, less the 6-dof nodes, after the
    // model's vertex nodes.
    EXPECT_EQ(&p.of(5, false), &state[2 - 1 + 4]);
    p.mixed = false;
    EXPECT_EQ(&p.of(6, false), &state[4]);
}

} // namespace
