// Stresses on a loaded face as p rises, from the command line: the elements under the load stay
// at order 2 and the nodes of that face are shared with neighbours that rise, so the face's
// stress must follow the risen neighbours, never fall back toward the p2 answer.

#include <algorithm>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"
#include "tests/support/ring_mesh.h"
#include "tests/support/test_math.h"

namespace {

struct NodeErrors {
    double mean = 0.0, worst = 0.0;
};

// Relative errors of a value over the vertex nodes that pass a test.
template <typename Where, typename Error>
NodeErrors ErrorsOver(size_t nodes, Where where, Error error)
{
    NodeErrors e;
    int count = 0;
    for (size_t i = 0; i < nodes; ++i)
        if (where(i)) {
            const double rel = std::fabs(error(i));
            e.mean += rel;
            e.worst = std::max(e.worst, rel);
            ++count;
        }
    EXPECT_GT(count, 0);
    if (count > 0)
        e.mean /= count;
    return e;
}

ModelRanges EveryElement(const ModelFile& m) { return {{1, static_cast<int32_t>(m.solids.size())}}; }

// The open-ended thick ring a = 1, b = 2 under an inner pressure of 10 MPa, 3 x 24 x 2 cells with
// curved arcs and every element observed: the hoop stress of the bore's vertex nodes against
// Lame, A (1 + b^2 / a^2) with A = p a^2 / (b^2 - a^2). Measured: mean 1.29 / 0.46 / 0.33 % and
// worst 1.84 / 0.78 / 0.65 % at p2 / p3 / p4. With the p2 stresses of the loaded elements beside
// their risen neighbours the bore was 0.41 / 0.66 % (mean) and 0.48 / 0.76 % (worst) at p3 / p4.
// The outer face (no loaded element there) as before: mean 0.43 / 0.090 / 0.045 %.
TEST(LoadedFaceStress, RingBoreConvergesWithP)
{
    const double a = 1.0, b = 2.0, pressure = 1.0e7, nu = 0.3;
    RingMesh ring = PressurisedRing(3, 24, 2, a, b, 0.5, pressure, YOUNG, nu);
    ring.model.tagged = {AdaptivityRecord(7, 1.0, {}, {}, EveryElement(ring.model), {})};
    const double A = pressure * a * a / (b * b - a * a);
    auto hoop_error = [&](const ResultsFile& f, double r) {
        return ErrorsOver(
            ring.cylindrical.size(), [&](size_t i) { return std::fabs(ring.cylindrical[i].x - r) < 1e-9; },
            [&](size_t i) {
                const double c = std::cos(ring.cylindrical[i].y), s = std::sin(ring.cylindrical[i].y);
                const auto& t = f.entities3[i].stress; // xx, xy, xz, yy, yz, zz
                return (t[0] * s * s - 2.0 * t[1] * s * c + t[3] * c * c) / (A * (1.0 + b * b / (r * r))) - 1.0;
            });
    };
    const struct {
        int32_t p;
        double bore_mean, outer_mean;
    } levels[] = {{2, 0.015, 0.005}, {3, 0.006, 0.0011}, {4, 0.0042, 0.0006}};
    NodeErrors last{1.0, 1.0};
    for (const auto& l : levels) {
        const SolvedRun r = Solve(ring.model, {"/p:" + std::to_string(l.p)});
        ASSERT_GE(r.results.entities3.size(), ring.cylindrical.size());
        const NodeErrors bore = hoop_error(r.results, a), outer = hoop_error(r.results, b);
        EXPECT_LT(bore.mean, l.bore_mean) << "p" << l.p;
        EXPECT_LT(bore.mean, last.mean) << "p" << l.p;
        EXPECT_LT(bore.worst, last.worst) << "p" << l.p;
        EXPECT_LT(outer.mean, l.outer_mean) << "p" << l.p;
        last = bore;
    }
}

// A cantilever 8 x 1 x 1 of 16 x 2 x 2 cells (nu = 0: the plane-stress field is one of the
// solid), clamped at x = 0, under a pressure q on its top face z = 1, every element observed:
// away from the ends the elasticity solution of the uniformly loaded beam gives
// sxx = 3 q s^2 / (4 c^2) - q / 5 on the loaded face and its negative on the free face below,
// s the distance from the free end and c the half depth. The mid-span nodes of the loaded face,
// measured: mean 2.16 / 0.22 / 0.17 % at p2 / p3 / p4 (with the p2 stresses of the loaded
// elements 0.29 / 0.27 % at p3 / p4). The free face is within 0.013 % at p3 and 0.032 % at p4,
// where the default tolerance of the refined level limits it.
TEST(LoadedFaceStress, PressedCantileverTopConvergesWithP)
{
    const double q = 1.0e5, length = 8.0, c = 0.5, s = 4.0;
    ModelFile m = BoxMesh(16, 2, 2, {length, 1.0, 1.0}).build();
    m.materials = {IsotropicMaterial(1, YOUNG, 0.0, 7850.0, 2.5e8)};
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.z == 1.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), PressureLoad(2, 2, q)};
    m.tagged.push_back(AdaptivityRecord(7, 1.0, {}, {}, EveryElement(m), {}));
    const double exact = 3.0 * q * s * s / (4.0 * c * c) - q / 5.0;
    const struct {
        int32_t p;
        double top_mean, bottom_mean;
    } levels[] = {{2, 0.025, 0.02}, {3, 0.0026, 0.0002}, {4, 0.0021, 0.0004}};
    double last = 1.0;
    for (const auto& l : levels) {
        const SolvedRun r = Solve(m, {"/p:" + std::to_string(l.p)});
        ASSERT_GE(r.results.entities3.size(), m.nodes.size());
        auto at = [&](double z, double sign) {
            return ErrorsOver(
                m.nodes.size(), [&](size_t i) { return m.nodes[i].xyz.x == length - s && m.nodes[i].xyz.z == z; },
                [&](size_t i) { return sign * r.results.entities3[i].stress[0] / exact - 1.0; });
        };
        const NodeErrors top = at(1.0, 1.0), bottom = at(0.0, -1.0);
        EXPECT_LT(top.mean, l.top_mean) << "p" << l.p;
        EXPECT_LT(top.mean, last) << "p" << l.p;
        EXPECT_LT(bottom.mean, l.bottom_mean) << "p" << l.p;
        last = top.mean;
    }
}

} // namespace
