#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/dynamic/marrun_child.h"
#include "tests/support/child_process.h"
#include "tests/support/model_writer.h"
#include "tests/support/test_math.h"

namespace {

constexpr double LENGTH = 2.0, SIDE = 0.1;

// A steel cantilever of 2 x 0.1 x 0.1 m in 40 x 2 x 2 boxes clamped at x = 0, with a point
// mass carried by the faces that satisfy the test (none when mass is 0).
ModelFile Cantilever(double mass, Vec3d point, bool (*carrier)(const Vec3d&))
{
    ModelFile m = BoxMesh(40, 2, 2, {LENGTH, SIDE, SIDE}).build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7)};
    if (mass > 0.0) {
        std::vector<int32_t> ids;
        for (int32_t f : m.facesWhere(carrier))
            ids.push_back(m.faces[f].file_id);
        m.tagged.push_back(ConcentratedMassRecord(point, mass, ids));
    }
    return m;
}

std::vector<double> Frequencies(const ModelFile& m, const std::string& name, int32_t modes)
{
    ScratchDir dir;
    m.write(dir.file(name + ".msh"));
    const ChildResult r = RunMarrun({"/in:" + name + ".msh", "/f:" + std::to_string(modes)}, dir.path());
    EXPECT_EQ(r.status, 0) << r.output;
    return ResultModeValues(dir.file(name + ".out"));
}

// 50 kg carried by the clamped face, at x = 1 on the axis: the face cannot move, and the
// beam keeps its own first five modes (a spurious mode at 127 Hz came before its 356 Hz).
TEST(ConcentratedMassRun, MassOnAClampedFaceAddsNoMode)
{
    const std::vector<double> bare = Frequencies(Cantilever(0.0, {}, nullptr), "bare", 5);
    const std::vector<double> held = Frequencies(
        Cantilever(50.0, {1.0, 0.5 * SIDE, 0.5 * SIDE}, [](const Vec3d& p) { return p.x == 0.0; }), "held", 5);
    ASSERT_EQ(bare.size(), 5u);
    ASSERT_EQ(held.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_NEAR(held[i] / bare[i], 1.0, 1e-3) << "mode " << i;
}

// 10 kg on the free end's face: the first bending pair against Euler-Bernoulli with a tip
// mass, the root b of 1 + cos b cosh b + r b (cos b sinh b - sin b cosh b) = 0 for the mass
// ratio r to the beam (18.64 Hz; 20.89 Hz without the mass).
TEST(ConcentratedMassRun, TipMassLowersTheFirstPairAsBeamTheory)
{
    const double tip = 10.0, beam = STEEL_DENSITY * SIDE * SIDE * LENGTH, r = tip / beam;
    auto f = [r](double b) {
        return 1.0 + std::cos(b) * std::cosh(b) + r * b * (std::cos(b) * std::sinh(b) - std::sin(b) * std::cosh(b));
    };
    double lo = 1.0, hi = 1.8751040687;
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (f(lo) * f(mid) <= 0.0 ? hi : lo) = mid;
    }
    const double inertia = SIDE * SIDE * SIDE * SIDE / 12.0;
    const double theory = lo * lo / (2.0 * PI * LENGTH * LENGTH) *
                          std::sqrt(STEEL_YOUNG * inertia / (STEEL_DENSITY * SIDE * SIDE));
    const std::vector<double> freq = Frequencies(
        Cantilever(tip, {LENGTH, 0.5 * SIDE, 0.5 * SIDE}, [](const Vec3d& p) { return p.x == LENGTH; }), "tip", 2);
    ASSERT_EQ(freq.size(), 2u);
    for (double v : freq)
        EXPECT_NEAR(v / theory, 1.0, 5e-3);
}

} // namespace
