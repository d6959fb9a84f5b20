#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/model/model.h"
#include "elements/integrator/element_integrator.h"
#include "elements/shell/shell_element.h"
#include "elements/stress/stress_states.h"
#include "tests/support/model_loader.h"
#include "tests/support/model_writer.h"

namespace {

using Map = Mat3d; // x -> F x + shift

Mat3d Rotation(Vec3d axis, double angle)
{
    const double n = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    const double x = axis.x / n, y = axis.y / n, z = axis.z / n, c = std::cos(angle), s = std::sin(angle);
    return Mat3d{{c + x * x * (1 - c), x * y * (1 - c) - z * s, x * z * (1 - c) + y * s,
                  y * x * (1 - c) + z * s, c + y * y * (1 - c), y * z * (1 - c) - x * s,
                  z * x * (1 - c) - y * s, z * y * (1 - c) + x * s, c + z * z * (1 - c)}};
}

Mat3d Inverse(const Mat3d& m)
{
    const double* a = m.a;
    const double det = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
                       a[2] * (a[3] * a[7] - a[4] * a[6]);
    return Mat3d{{(a[4] * a[8] - a[5] * a[7]) / det, (a[2] * a[7] - a[1] * a[8]) / det, (a[1] * a[5] - a[2] * a[4]) / det,
                  (a[5] * a[6] - a[3] * a[8]) / det, (a[0] * a[8] - a[2] * a[6]) / det, (a[2] * a[3] - a[0] * a[5]) / det,
                  (a[3] * a[7] - a[4] * a[6]) / det, (a[1] * a[6] - a[0] * a[7]) / det, (a[0] * a[4] - a[1] * a[3]) / det}};
}

// A^T S A with S packed.
SymMat3d Congruent(const SymMat3f& s, const Mat3d& a)
{
    const double m[9] = {s.xx, s.xy, s.xz, s.xy, s.yy, s.yz, s.xz, s.yz, s.zz};
    double r[9] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                for (int l = 0; l < 3; ++l)
                    r[3 * i + j] += a.a[3 * k + i] * m[3 * k + l] * a.a[3 * l + j];
    return SymMat3d{r[0], r[4], r[8], r[1], r[2], r[5]};
}

// Each component within tolerance x (1 + the largest wanted component).
void ExpectStress(const SymMat3f& got, const SymMat3d& want, double tolerance)
{
    const float g[6] = {got.xx, got.yy, got.zz, got.xy, got.xz, got.yz};
    const double w[6] = {want.xx, want.yy, want.zz, want.xy, want.xz, want.yz};
    double scale = 1.0;
    for (double v : w)
        scale = std::max(scale, 1.0 + std::fabs(v));
    for (int c = 0; c < 6; ++c)
        EXPECT_NEAR(g[c], w[c], tolerance * scale) << "component " << c;
}

struct MapCase {
    const char* name;
    Mat3d f;
    Vec3d shift;
};

// Six tetrahedra of a unit cube with different point stresses, and configurations made
// from it by homogeneous maps.
class StressStates : public ::testing::TestWithParam<MapCase> {
protected:
    void SetUp() override
    {
        LoadModel(BoxMesh(1, 1, 1, {1.0, 1.0, 1.0}).build());
        reference_.assign(node_xyz, node_xyz + n_entities);
        stresses_.resize(static_cast<size_t>(n_elems) * 4);
        for (size_t i = 0; i < stresses_.size(); ++i) {
            const float a = static_cast<float>(i);
            stresses_[i] = SymMat3f{1.0f + a, -2.0f + 0.5f * a, 3.0f, 0.25f * a, -1.5f, 0.75f - 0.1f * a};
        }
    }
    void TearDown() override
    {
        ReleaseStoredJacobians();
        ReleaseModel();
    }

    std::vector<Vec3f> mapped(const MapCase& c) const
    {
        std::vector<Vec3f> out(reference_.size());
        for (size_t i = 0; i < out.size(); ++i) {
            const Vec3f& p = reference_[i];
            const double* f = c.f.a;
            out[i] = Vec3f{static_cast<float>(f[0] * p.x + f[1] * p.y + f[2] * p.z + c.shift.x),
                           static_cast<float>(f[3] * p.x + f[4] * p.y + f[5] * p.z + c.shift.y),
                           static_cast<float>(f[6] * p.x + f[7] * p.y + f[8] * p.z + c.shift.z)};
        }
        return out;
    }

    std::vector<Vec3f> reference_;
    std::vector<SymMat3f> stresses_;
};

const Mat3d IDENTITY{{1, 0, 0, 0, 1, 0, 0, 0, 1}};

// From a to b = F a + c every point stress S becomes F^-T S F^-1: a rigid turn R gives
// R S R^T, equal coordinates leave S unchanged, and the way back restores it.
TEST_P(StressStates, TransformFollowsTheMap)
{
    const MapCase& c = GetParam();
    const std::vector<Vec3f> b = mapped(c);
    std::vector<SymMat3f> s = stresses_;
    TransformPointStresses(s.data(), reference_.data(), b.data());
    // The coordinates are floats: a map that shifts the unit cube by a few units keeps its
    // Jacobians to about 1e-6.
    const Mat3d q = Inverse(c.f);
    for (size_t i = 0; i < s.size(); ++i)
        ExpectStress(s[i], Congruent(stresses_[i], q), 2e-6);
    TransformPointStresses(s.data(), b.data(), reference_.data());
    for (size_t i = 0; i < s.size(); ++i)
        ExpectStress(s[i], Congruent(stresses_[i], IDENTITY), 2e-6);
}

// The stored variant keeps the configuration of its first call, which changes nothing;
// later calls move the stresses from it (or back to it) as the direct transformation does.
TEST_P(StressStates, StoredVariantMeasuresFromItsFirstCall)
{
    const MapCase& c = GetParam();
    const std::vector<Vec3f> b = mapped(c);
    std::vector<SymMat3f> s = stresses_;
    TransformPointStressesStored(s.data(), reference_.data(), true);
    for (size_t i = 0; i < s.size(); ++i)
        ExpectStress(s[i], Congruent(stresses_[i], IDENTITY), 0.0);

    std::vector<SymMat3f> direct = stresses_;
    TransformPointStresses(direct.data(), reference_.data(), b.data());
    TransformPointStressesStored(s.data(), b.data(), false);
    for (size_t i = 0; i < s.size(); ++i)
        ExpectStress(s[i], Congruent(direct[i], IDENTITY), 2e-6);
    TransformPointStressesStored(s.data(), b.data(), true);
    for (size_t i = 0; i < s.size(); ++i)
        ExpectStress(s[i], Congruent(stresses_[i], IDENTITY), 2e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Maps, StressStates,
    ::testing::Values(MapCase{"Identity", IDENTITY, {0.0, 0.0, 0.0}},
                      MapCase{"QuarterTurnAboutZ", Rotation({0, 0, 1}, M_PI / 2), {0.0, 0.0, 0.0}},
                      MapCase{"TurnAndShift", Rotation({1, 2, 3}, 0.7), {5.0, -2.0, 1.0}},
                      MapCase{"StretchAndShear", Mat3d{{2.0, 0.3, 0.0, 0.0, 1.0, 0.0, 0.1, 0.0, 0.5}}, {0.0, 1.0, 0.0}}),
    [](const ::testing::TestParamInfo<MapCase>& i) { return std::string(i.param.name); });

class Averaging : public ::testing::Test {
protected:
    void TearDown() override { ReleaseModel(); }
};

// Point stresses taken from one linear field everywhere are extrapolated to that field's
// value at every vertex and edge mid-point.
TEST_F(Averaging, SolidStressesOfALinearFieldAreItsNodalValues)
{
    LoadModel(BoxMesh(2, 1, 1, {2.0, 1.0, 1.0}).build());
    auto field = [](const Vec3d& x) {
        return SymMat3d{1.0 + 2.0 * x.x, 3.0 * x.y - x.z, 0.5, x.x - x.y, 2.0 * x.z, -1.0 + x.y};
    };
    std::vector<SymMat3f> points(static_cast<size_t>(n_elems) * 4);
    ElementIntegrator integrator(ET_TETRAHEDRON, 0, 2, 10, 10);
    elem_t* e = elems;
    for (int32_t k = 0; k < n_elems; ++k, NextElement(e)) {
        MakeElementIntegrator(&integrator, e, k + 1, node_xyz);
        for (int32_t i = 0; i < 4; ++i) {
            integrator.setIntegrationPoint4(i);
            Vec3d x{0.0, 0.0, 0.0};
            for (int32_t v = 0; v < 4; ++v) {
                const Vec3f& p = node_xyz[e->slots[v]];
                const double w = integrator.values()[v];
                x = Vec3d{x.x + w * p.x, x.y + w * p.y, x.z + w * p.z};
            }
            const SymMat3d s = field(x);
            points[static_cast<size_t>(k) * 4 + i].assign(&s);
        }
    }
    std::vector<SymMat3f> nodal;
    AverageSolidStresses(nodal, points.data());
    ASSERT_EQ(nodal.size(), static_cast<size_t>(n_entities));
    // The extrapolation's constants are given to five digits.
    for (int32_t i = 0; i < n_entities; ++i) {
        const Vec3f& p = node_xyz[i];
        ExpectStress(nodal[i], field(Vec3d{p.x, p.y, p.z}), 5e-5);
    }
}

// An in-plane isotropic membrane stress s with an isotropic moment m looks the same in every
// element's frame: both surfaces carry s +- 6 m / t^2 in x and y at every vertex and edge.
TEST_F(Averaging, ShellStatesGiveBothSurfaces)
{
    LoadModel(PlateMesh(2, 3, 1.0, 1.5).build());
    const float s = 2.0f, m = 1e-4f;
    std::vector<SymMat3f> states(static_cast<size_t>(n_elems) * 4, SymMat3f{s, s, 0.0f, m, m, 0.0f});
    std::vector<SymMat3f> upper, lower;
    AverageShellStresses(upper, lower, states.data());
    ASSERT_EQ(upper.size(), static_cast<size_t>(n_entities));
    ASSERT_EQ(lower.size(), static_cast<size_t>(n_entities));
    const double t = DEFAULT_SHELL_THICKNESS, bending = 6.0 * m / (t * t);
    for (int32_t i = 0; i < n_entities; ++i) {
        ExpectStress(upper[i], SymMat3d{s + bending, s + bending, 0.0, 0.0, 0.0, 0.0}, 1e-4);
        ExpectStress(lower[i], SymMat3d{s - bending, s - bending, 0.0, 0.0, 0.0, 0.0}, 1e-4);
    }
}

} // namespace
