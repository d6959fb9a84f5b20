#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"
#include "tests/support/test_math.h"

namespace {

// A cantilever 8 x 1 x 1 clamped at x = 0 and loaded at its tip, and its half y <= 0.5 held on
// the symmetry plane y = 0.5; the full beam is the half and its mirror image. Both are turned
// about the z axis by `turn` radians, the plane's fix given in the turned axes.
constexpr double LENGTH = 8.0, FORCE = 1.0e3;

enum class PlaneFix { GLOBAL_AXES, TURNED_AXES, NORMAL };

struct SymmetryCase {
    const char* name;
    PlaneFix fix;
    double turn;
};

ModelFile Beam(bool half, const SymmetryCase& c)
{
    ModelBuilder b = BoxMesh(4, 1, 1, {LENGTH, 0.5, 1.0});
    if (!half)
        b.addMirrorImage(1, 0.5);
    ModelFile m = b.build();
    m.materials = {IsotropicMaterial(1, YOUNG, 0.3, 7850.0, 2.5e8)};
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == LENGTH; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 0.0, -(half ? 0.5 : 1.0) * FORCE}, true)};
    if (half) {
        m.addFaceGroup(3, m.facesWhere([](const Vec3d& p) { return p.y == 0.5; }));
        ModelLoad plane = c.fix == PlaneFix::NORMAL ? NormalConstraint(3, 3) : FixedConstraint(3, 3, 0x2);
        if (c.fix == PlaneFix::TURNED_AXES) {
            plane.cs.code = 3;
            plane.cs.axis1 = {std::cos(c.turn), std::sin(c.turn), 0.0};
            plane.cs.axis2 = {-std::sin(c.turn), std::cos(c.turn), 0.0};
        }
        m.loads.push_back(plane);
    }
    for (ModelNode& n : m.nodes)
        n.xyz = Vec3d{std::cos(c.turn) * n.xyz.x - std::sin(c.turn) * n.xyz.y,
                      std::sin(c.turn) * n.xyz.x + std::cos(c.turn) * n.xyz.y, n.xyz.z};
    m.tagged.push_back(AdaptivityRecord(7, 1.0, {}, {}, {}, {}));
    return m;
}

// The mean deflection of the tip nodes of the half (the first nodes of both models).
double Tip(const ModelFile& half, const ResultsFile& f)
{
    double sum = 0.0;
    int count = 0;
    const ModelFile plain = BoxMesh(4, 1, 1, {LENGTH, 0.5, 1.0}).build();
    for (size_t i = 0; i < plain.nodes.size(); ++i)
        if (plain.nodes[i].xyz.x == LENGTH) {
            sum += f.entities3[i].displacement[2];
            ++count;
        }
    EXPECT_EQ(half.nodes.size(), plain.nodes.size());
    return sum / count;
}

// How far the full beam's solution is from mirror-symmetric: the largest difference of a
// node's displacement from the mirror image of its image node's.
double Asymmetry(const ModelFile& full, const ResultsFile& f, double turn)
{
    auto unturned = [turn](const Vec3d& x) {
        return Vec3d{std::cos(turn) * x.x + std::sin(turn) * x.y, -std::sin(turn) * x.x + std::cos(turn) * x.y, x.z};
    };
    double largest = 0.0;
    for (size_t i = 0; i < full.nodes.size(); ++i) {
        const Vec3d a = unturned(full.nodes[i].xyz);
        for (size_t j = 0; j < full.nodes.size(); ++j) {
            const Vec3d b = unturned(full.nodes[j].xyz);
            if (std::fabs(a.x - b.x) > 1e-9 || std::fabs(a.z - b.z) > 1e-9 || std::fabs(a.y + b.y - 1.0) > 1e-9)
                continue;
            const std::array<float, 6>& u = f.entities3[i].displacement;
            const std::array<float, 6>& v = f.entities3[j].displacement;
            const Vec3d du = unturned(Vec3d{u[0], u[1], u[2]}), dv = unturned(Vec3d{v[0], v[1], v[2]});
            largest = std::max({largest, std::fabs(du.x - dv.x), std::fabs(du.y + dv.y), std::fabs(du.z - dv.z)});
        }
    }
    return largest;
}

class SymmetryPlane : public ::testing::TestWithParam<SymmetryCase> {};

// The half on its symmetry plane and the full beam agree at every order: the plane holds the
// higher edge and face modes only across itself. (At p4 the full beam was once symmetric only
// to 1e-4: the p4 level kept the lower levels' blocks from before the elements condensed
// their interior modes, and what it kept depended on the faces' vertex order.)
TEST_P(SymmetryPlane, HalfBeamAgreesWithTheFullBeam)
{
    const SymmetryCase& c = GetParam();
    const ModelFile half = Beam(true, c), full = Beam(false, c);
    // Solved tightly: at the default tolerance the iteration leaves the full beam's answer
    // asymmetric by up to 1e-5 of the tip, and the refined levels stop at the tolerance to
    // the power 0.6 (at 1e-9, 2e-6 of the tip at p4).
    for (int32_t p = 2; p <= 4; ++p) {
        const std::vector<std::string> options = {"/p:" + std::to_string(p), "/epsCG:1e-13"};
        const SolvedRun h = Solve(half, options);
        const SolvedRun f = Solve(full, options);
        ASSERT_TRUE(h.results.ok && f.results.ok);
        const double tip = Tip(half, f.results);
        const double asymmetry = Asymmetry(full, f.results, c.turn) / std::fabs(tip);
        EXPECT_LT(asymmetry, 1e-6) << "p = " << p;
        EXPECT_NEAR(Tip(half, h.results), tip, 1e-6 * std::fabs(tip)) << "p = " << p;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixes, SymmetryPlane,
                         ::testing::Values(SymmetryCase{"GlobalAxes", PlaneFix::GLOBAL_AXES, 0.0},
                                           SymmetryCase{"TurnedAxes", PlaneFix::TURNED_AXES, 0.5 * PI},
                                           SymmetryCase{"Normal", PlaneFix::NORMAL, 0.0}),
                         [](const ::testing::TestParamInfo<SymmetryCase>& info) { return info.param.name; });

} // namespace
