#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "control/model/materials.h"
#include "elements/assembly_state.h"
#include "elements/integrator/element_integrator.h"
#include "elements/integrator/shape_functions.h"
#include "elements/prestress_inputs.h"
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
    std::vector<int32_t> entities; // the element's vertex, then edge entities

    DynTet(int32_t order, const Vec3d* bend = nullptr) : e(Make(order, bend)), n(e.functionCount())
    {
        for (int32_t f = 0; f < n; ++f) {
            e.entityMap()[f] = f;
            entities.push_back(f);
        }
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
                           element_inputs_t(), prestress, entities.data());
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

// A tetrahedron of a mixed model whose vertices 1 and 2 and edges 4 and 6 lie on shells:
// those are 6-dof entities, the rest 3-dof, each class numbered in entity order.
struct MixedTetState {
    static constexpr uint32_t SIX = 1u << 31;
    const std::vector<uint32_t> classes = {0, SIX | 0, SIX | 1, 1, SIX | 2, 2, SIX | 3, 3, 4, 5};
    std::vector<SymMat3f> state3, state6;
    solid_prestress_t p;
    MixedTetState()
    {
        // A distinct value per entry: 3-dof entries 0 .. 5, 6-dof entries 10 .. 13.
        for (int32_t i = 0; i < 6; ++i)
            state3.push_back(SymMat3f{static_cast<float>(i), 0, 0, 0, 0, 0});
        for (int32_t i = 0; i < 4; ++i)
            state6.push_back(SymMat3f{static_cast<float>(10 + i), 0, 0, 0, 0, 0});
        p.stress_state3 = state3.data();
        p.count = state3.size();
        p.stress_state6 = state6.data();
        p.count6 = state6.size();
        p.entity_class = classes.data();
        p.entity_count = classes.size();
        p.n6_nodes = 2;
        p.n_vertex_nodes = 4;
        p.mixed = true;
    }
};

// Every function finds the stress of its own entity: a vertex or an edge on a shell in the
// 6-dof state at its class place, the others in the 3-dof state, whatever the order of the
// classes among the edges.
TEST(GeometricStiffnessOrders, MixedModelsFindTheStressOfEachEntityInItsClass)
{
    const MixedTetState m;
    const float expected[10] = {0, 10, 11, 1, 12, 2, 13, 3, 4, 5};
    for (int32_t e = 0; e < 10; ++e)
        EXPECT_EQ(m.p.of(e).xx, expected[e]) << "entity " << e;
}

// A pure model: a vertex at its entity number, an edge behind the file's 3-dof vertices.
TEST(GeometricStiffnessOrders, PureModelsFindTheStressByEntity)
{
    std::vector<SymMat3f> state(9, SymMat3f{0, 0, 0, 0, 0, 0});
    for (size_t i = 0; i < state.size(); ++i)
        state[i].xx = static_cast<float>(i);
    solid_prestress_t p;
    p.stress_state3 = state.data();
    p.count = state.size();
    p.n_vertex_nodes = 4;
    struct Case {
        int32_t n6_nodes, entity;
        float xx;
    };
    for (const Case& c : {Case{0, 2, 2.0f}, Case{0, 8, 8.0f}, Case{1, 3, 3.0f}, Case{1, 9, 8.0f}, Case{1, 4, 3.0f}}) {
        p.n6_nodes = c.n6_nodes;
        EXPECT_EQ(p.of(c.entity).xx, c.xx) << c.n6_nodes << " " << c.entity;
    }
}

void LookUpEntity(int32_t e, bool drop_six)
{
    StdoutToStderr();
    MixedTetState m;
    if (drop_six)
        m.p.count6 = 2; // the edges of the 6-dof state missing
    m.p.of(e);
}

TEST(GeometricStiffnessOrders, AnEntityOutsideTheStateIsFatal1)
{
    EXPECT_EXIT(LookUpEntity(10, false), ::testing::ExitedWithCode(FatalStatus(1)), "Entity 10 has no place");
    EXPECT_EXIT(LookUpEntity(-1, false), ::testing::ExitedWithCode(FatalStatus(1)), "Entity -1 has no place");
    EXPECT_EXIT(LookUpEntity(6, true), ::testing::ExitedWithCode(FatalStatus(1)), "Entity 6 has no place");
}

// The mixed tetrahedron under a stress linear in x, s(x) = 1e3 (1 + x), every entity holding
// its value in its class's state (edges the quadratic coefficient 0): the geometric energy
// of a field v = a x along y is a^2 times the integral of s, as for a pure tetrahedron.
TEST(GeometricStiffnessOrders, MixedTetrahedronIntegratesTheStressOfItsEntities)
{
    MixedTetState m;
    auto stress = [](const Vec3d& x) { return static_cast<float>(1.0e3 * (1.0 + x.x)); };
    const uint32_t SIX = MixedTetState::SIX;
    for (int32_t v = 0; v < 4; ++v) {
        const uint32_t w = m.classes[v];
        (w & SIX ? m.state6 : m.state3)[w & ~SIX] = SymMat3f{stress(SKEWED[v]), 0, 0, 0, 0, 0};
    }
    for (int32_t e = 4; e < 10; ++e) {
        const uint32_t w = m.classes[e];
        (w & SIX ? m.state6 : m.state3)[w & ~SIX] = SymMat3f{0, 0, 0, 0, 0, 0};
    }
    DynTet plain(2), stressed(2);
    plain.run(nullptr, false);
    stressed.run(&m.p, false);
    const int32_t n = plain.n;
    std::vector<Mat3d> g(plain.k.size());
    for (size_t b = 0; b < g.size(); ++b)
        for (int i = 0; i < 9; ++i)
            g[b].a[i] = stressed.k[b].a[i] - plain.k[b].a[i];
    std::vector<Vec3d> u(static_cast<size_t>(n), Vec3d{0.0, 0.0, 0.0});
    const double a = 0.3;
    double mean_x = 0.0;
    for (int32_t v = 0; v < 4; ++v) {
        u[v].y = a * SKEWED[v].x;
        mean_x += 0.25 * SKEWED[v].x;
    }
    // The integral of a linear stress is its value at the centroid times the volume.
    const double expected = a * a * 1.0e3 * (1.0 + mean_x) * Volume(SKEWED);
    EXPECT_NEAR(DynTet::Energy(g, u, n), expected, 1e-6 * expected);
}

} // namespace
