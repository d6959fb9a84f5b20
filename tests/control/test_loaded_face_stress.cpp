// Stresses on loaded faces as p rises, from the command line: an element under a face load is
// refined by the same rule as any other, so the stress at the loaded face converges with p
// like the stress at a free face.

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/pressed_cantilever.h"
#include "tests/support/results_reader.h"
#include "tests/support/ring_mesh.h"
#include "tests/support/test_math.h"

namespace {

// Relative errors of a value over the vertex nodes that pass a test.
template <typename Where, typename Error>
ErrorSpread ErrorsOver(size_t nodes, Where where, Error error)
{
    ErrorSpread e;
    for (size_t i = 0; i < nodes; ++i)
        if (where(i))
            e.add(error(i));
    EXPECT_GT(e.count, 0);
    return e;
}

ModelRanges EveryElement(const ModelFile& m) { return {{1, static_cast<int32_t>(m.solids.size())}}; }

// Solved this tightly, the iteration leaves errors of a few 1e-8 of the stresses (the runs at
// 1e-10 and 1e-12 differ by that), far below the bounds below.
const std::string TIGHT = "/epsCG:1e-12";

// The open-ended thick ring a = 1, b = 2 under an inner pressure of 10 MPa, 5 x 24 x 1 cells with
// curved arcs and every element observed: the hoop and radial stresses of the bore's vertex
// nodes and the hoop stress of the outer face against Lame. Measured, worst over the bore:
// hoop 0.51 / 0.19 / 0.031 %, radial 0.79 / 0.36 / 0.007 % at p2 / p3 / p4; outer hoop mean
// 0.92 / 0.065 / 0.024 %. With the loaded elements kept at order 2 the bore's hoop stress was
// 0.40 / 0.26 % off at p3 / p4.
TEST(LoadedFaceStress, RingBoreConvergesWithP)
{
    const double a = 1.0, b = 2.0, pressure = 1.0e7, nu = 0.3;
    RingMesh ring = PressurisedRing(5, 24, 1, a, b, 0.5, pressure, YOUNG, nu);
    ring.model.tagged = {AdaptivityRecord(7, 1.0, {}, {}, EveryElement(ring.model), {})};
    auto errors = [&](const ResultsFile& f, double r, double PolarStress::*part) {
        const double exact = LameStress(r, a, b, pressure).*part;
        return ErrorsOver(
            ring.cylindrical.size(), [&](size_t i) { return std::fabs(ring.cylindrical[i].x - r) < 1e-9; },
            [&](size_t i) { return PolarStressAt(f.entities3[i].stress, ring.cylindrical[i].y).*part / exact - 1.0; });
    };
    const struct {
        int32_t p;
        double bore_worst, outer_mean;
    } levels[] = {{2, 0.01, 0.011}, {3, 0.005, 0.001}, {4, 0.0005, 0.0003}};
    ErrorSpread last_hoop{1.0, 1.0, 1}, last_radial{1.0, 1.0, 1};
    for (const auto& l : levels) {
        const SolvedRun r = Solve(ring.model, {"/p:" + std::to_string(l.p), TIGHT});
        ASSERT_GE(r.results.entities3.size(), ring.cylindrical.size());
        const ErrorSpread hoop = errors(r.results, a, &PolarStress::hoop);
        const ErrorSpread radial = errors(r.results, a, &PolarStress::radial);
        const ErrorSpread outer = errors(r.results, b, &PolarStress::hoop);
        EXPECT_LT(hoop.worst, l.bore_worst) << "p" << l.p;
        EXPECT_LT(radial.worst, l.bore_worst) << "p" << l.p;
        EXPECT_LT(hoop.worst, last_hoop.worst) << "p" << l.p;
        EXPECT_LT(hoop.mean(), last_hoop.mean()) << "p" << l.p;
        EXPECT_LT(radial.worst, last_radial.worst) << "p" << l.p;
        EXPECT_LT(outer.mean(), l.outer_mean) << "p" << l.p;
        last_hoop = hoop;
        last_radial = radial;
    }
}

// The cantilever 8 x 1 x 1 of 16 x 2 x 2 cells under a pressure on its top face: the mid-span
// nodes' bending stress on the loaded face against the elasticity solution converges as on
// the free face below. Measured (mean): top 2.2 / 0.0075 / 0 %, bottom 1.7 / 0.0075 / 0 % at
// p2 / p3 / p4 (p4 holds the polynomial solution); with the loaded elements kept at order 2
// the top was 0.22 / 0.17 % at p3 / p4.
TEST(LoadedFaceStress, PressedCantileverTopConvergesWithP)
{
    const PressedCantilever beam;
    const ModelFile m = beam.model();
    const double s = 4.0, exact = beam.topStress(s);
    const struct {
        int32_t p;
        double top_mean, bottom_mean;
    } levels[] = {{2, 0.025, 0.02}, {3, 0.00015, 0.00015}, {4, 1e-5, 1e-5}};
    for (const auto& l : levels) {
        const SolvedRun r = Solve(m, {"/p:" + std::to_string(l.p), TIGHT});
        ASSERT_GE(r.results.entities3.size(), m.nodes.size());
        auto at = [&](double z, double sign) {
            return ErrorsOver(
                m.nodes.size(),
                [&](size_t i) { return m.nodes[i].xyz.x == beam.length - s && m.nodes[i].xyz.z == z; },
                [&](size_t i) { return sign * r.results.entities3[i].stress[0] / exact - 1.0; });
        };
        const ErrorSpread top = at(beam.side, 1.0), bottom = at(0.0, -1.0);
        EXPECT_LT(top.mean(), l.top_mean) << "p" << l.p;
        EXPECT_LT(bottom.mean(), l.bottom_mean) << "p" << l.p;
        // The single-precision records resolve a few 1e-7 of the stress.
        EXPECT_LT(top.mean(), 1.5 * bottom.mean() + 1e-6) << "p" << l.p;
    }
}

// The ring of 1 x 12 x 1 cells pressed on all its faces, curved or flat: every element carries a
// face load, and its stress is -p I and its displacement -p (1 - 2 nu) x / E, which the refined
// levels represent on the curved geometry, so their consistent face loads, higher modes
// included, must give that state. Uniform stresses exceed the share of their extreme at every
// node: every element is refined at each cycle. The bounds are what the quadrature of the
// curved elements leaves (a few 1e-7); /p:2 integrates with the 4-point rule and is 0.3 % off.
class PressedRing : public ::testing::TestWithParam<int32_t> {};

TEST_P(PressedRing, HoldsTheUniformStress)
{
    const double a = 1.0, b = 2.0, h = 0.5, pressure = 1.0e7, nu = 0.3;
    RingMesh ring = PressurisedRing(1, 12, 1, a, b, h, pressure, YOUNG, nu);
    ModelFile& m = ring.model;
    const size_t n_faces = m.faces.size();
    std::vector<int32_t> surface;
    for (const auto& on : std::vector<std::function<bool(const Vec3d&)>>{
             [&](const Vec3d& p) { return std::fabs(std::hypot(p.x, p.y) - a) < 1e-9; },
             [&](const Vec3d& p) { return std::fabs(std::hypot(p.x, p.y) - b) < 1e-9; },
             [](const Vec3d& p) { return p.z == 0.0; }, [&](const Vec3d& p) { return p.z == h; }})
        for (int32_t f : m.facesWhere(on))
            surface.push_back(f);
    std::sort(surface.begin(), surface.end());
    ASSERT_LT(surface.size(), n_faces);
    m.face_groups.clear();
    m.addFaceGroup(1, surface);
    m.tagged = {AdaptivityRecord(7, 1.0, {}, {}, EveryElement(m), {})};

    const int32_t p = GetParam();
    const SolvedRun r = Solve(m, {"/p:" + std::to_string(p), TIGHT});
    const std::string n = std::to_string(m.solids.size());
    for (int32_t k = 2; k <= std::min(p, 3); ++k)
        EXPECT_NE(r.child.output.find("order = " + std::to_string(k) + ": " + n +
                                      " elements selected for refinement, ratio = 1\n"),
                  std::string::npos)
            << r.child.output;
    ASSERT_GE(r.results.entities3.size(), ring.cylindrical.size());
    double worst_stress = 0.0, worst_motion = 0.0;
    const double scale = pressure * (1.0 - 2.0 * nu) / YOUNG;
    for (size_t i = 0; i < r.results.entities3.size(); ++i) {
        const auto& t = r.results.entities3[i].stress; // xx, xy, xz, yy, yz, zz
        const double want[6] = {-pressure, 0.0, 0.0, -pressure, 0.0, -pressure};
        for (int c = 0; c < 6; ++c)
            worst_stress = std::max(worst_stress, std::fabs(t[c] - want[c]) / pressure);
    }
    const std::vector<Vec3d> x = EntityPoints(m);
    for (size_t i = 0; i < m.nodes.size(); ++i) {
        const auto& u = r.results.entities3[i].displacement;
        const Vec3d want{-scale * x[i].x, -scale * x[i].y, -scale * x[i].z};
        worst_motion = std::max({worst_motion, std::fabs(u[0] - want.x), std::fabs(u[1] - want.y),
                                 std::fabs(u[2] - want.z)});
    }
    EXPECT_LT(worst_stress, 3e-6);
    EXPECT_LT(worst_motion, 1e-6 * scale * b);
}

INSTANTIATE_TEST_SUITE_P(Orders, PressedRing, ::testing::Values(3, 4),
                         [](const ::testing::TestParamInfo<int32_t>& info) { return "p" + std::to_string(info.param); });

} // namespace
