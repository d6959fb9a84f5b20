#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/dynamic/marrun_child.h"
#include "tests/dynamic/modal_results_file.h"
#include "tests/support/child_process.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/test_math.h"

namespace {

constexpr double LENGTH = 2.0, SIDE = 0.1;

// A steel cantilever of 2 x 0.1 x 0.1 m in 40 x 2 x 2 boxes clamped at x = 0, with a point
// mass carried by the faces that satisfy the test (none when mass is 0).
ModelFile Cantilever(double mass, Vec3d point, bool (*carrier)(const Vec3d&), std::array<double, 6> clamp = {})
{
    ModelFile m = BoxMesh(40, 2, 2, {LENGTH, SIDE, SIDE}).build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7, clamp)};
    if (mass != 0.0) {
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

bool OnTheFreeEnd(const Vec3d& p) { return p.x == LENGTH; }

// A tip mass as heavy as the beam (157 kg), the clamp moved by 1 mm in y: the support's
// motion carries the mass with it, so each mode's projection of the base excitation is
// -phi' (M + Mc) e_y delta, whose square is delta^2 P_y M_total with the participation P_y of
// the modal run and the total mass of beam and tip. (The projection and the participation
// once left the tip mass out: 3.6 times too small a projection for a tip of half this.)
TEST(ConcentratedMassRun, TipMassEntersTheBaseExcitationAndTheParticipation)
{
    constexpr double delta = 1e-3;
    const double beam = STEEL_DENSITY * SIDE * SIDE * LENGTH, total = 2.0 * beam;
    const Vec3d tip{LENGTH, 0.5 * SIDE, 0.5 * SIDE};
    ScratchDir dir;
    Cantilever(beam, tip, OnTheFreeEnd).write(dir.file("modal.msh"));
    Cantilever(beam, tip, OnTheFreeEnd, {0.0, delta, 0.0}).write(dir.file("shaken.msh"));
    // /ea: the modal run takes the tolerances of the frequency response, and the same modes.
    const ChildResult modal = RunMarrun({"/in:modal.msh", "/f:2", "/ea"}, dir.path());
    ASSERT_EQ(modal.status, 0) << modal.output;
    const ChildResult shaken = RunMarrun({"/in:shaken.msh", "/f:2", "/FR"}, dir.path());
    ASSERT_EQ(shaken.status, 0) << shaken.output;

    const std::vector<double> printed = PrintedValues(modal.output, "Total Mass = ");
    ASSERT_FALSE(printed.empty()) << modal.output;
    EXPECT_NEAR(printed[0] / total, 1.0, 5e-3) << modal.output;
    // The assembly's total is the same figure (it once showed the beam's mass alone).
    const std::vector<double> assembled = PrintedValues(modal.output, "tot_mass ");
    ASSERT_EQ(assembled.size(), 1u) << modal.output;
    EXPECT_NEAR(assembled[0] / printed[0], 1.0, 1e-3) << modal.output;
    const ResponseResults m = ReadResponseResults(dir.file("modal.out"));
    const ResponseResults fr = ReadResponseResults(dir.file("shaken.out"));
    ASSERT_TRUE(m.ok && fr.ok);
    ASSERT_EQ(m.participation.size(), 2u);
    ASSERT_EQ(fr.projections.size(), 1u);
    ASSERT_EQ(fr.projections[0].size(), 2u);
    double pair = 0.0;
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_NEAR(fr.frequencies[k] / m.frequencies[k], 1.0, 1e-6) << "mode " << k;
        const double p = fr.projections[0][k];
        EXPECT_NEAR(p * p, delta * delta * m.participation[k][1] * total, 1e-3 * delta * delta * total)
            << "mode " << k << ": " << shaken.output;
        pair += m.participation[k][1];
    }
    // The first bending pair moves most of the tip with it: over half the mass in y (0.11
    // with the beam's mass alone in the participation).
    EXPECT_GT(pair, 0.5) << modal.output;
}

struct BadMassCase {
    const char* name;
    double mass;
    Vec3d point;
    const char* fatal; // the text of fatal 13
};

class ConcentratedMassRecords : public ::testing::TestWithParam<BadMassCase> {};

// Both solvers read record 13: a mass that is not finite and positive, or a point that is not
// finite, ends either with fatal 13 naming the record (a negative mass once gave three modes
// of 0 Hz with exit 0, a NaN one "Diverging CGM").
TEST_P(ConcentratedMassRecords, AreCheckedAtTheReadByBothSolvers)
{
    const BadMassCase& c = GetParam();
    ModelFile m = Cantilever(10.0, {LENGTH, 0.05, 0.05}, OnTheFreeEnd);
    m.tagged.insert(m.tagged.begin(), ConcentratedMassRecord({LENGTH, 0.05, 0.05}, 5.0, {m.faces[0].file_id}));
    std::vector<int32_t> ids;
    for (int32_t f : m.facesWhere(OnTheFreeEnd))
        ids.push_back(m.faces[f].file_id);
    m.tagged.push_back(ConcentratedMassRecord(c.point, c.mass, ids));
    ScratchDir dir;
    m.write(dir.file("m.msh"));
    for (const char* exe : {MARRUN_EXE, KORVATH_EXE}) {
        const ChildResult r = RunChild(exe, {"/in:m.msh"}, dir.path());
        EXPECT_EQ(r.status, FatalStatus(13)) << exe << ": " << r.output;
        EXPECT_TRUE(PrintedFatal(r.output, 13, c.fatal)) << exe << ": " << r.output;
    }
}

constexpr Vec3d ON_THE_END{LENGTH, 0.05, 0.05};

INSTANTIATE_TEST_SUITE_P(
    Cases, ConcentratedMassRecords,
    ::testing::Values(
        BadMassCase{"negative", -157.0, ON_THE_END, "Concentrated mass 2: the mass -157 is not finite and positive"},
        BadMassCase{"zero", 0.0, ON_THE_END, "Concentrated mass 2: the mass 0 is not finite and positive"},
        BadMassCase{"nan", NaN, ON_THE_END, "Concentrated mass 2: the mass nan is not finite and positive"},
        BadMassCase{"infinite", INF, ON_THE_END, "Concentrated mass 2: the mass inf is not finite and positive"},
        BadMassCase{"nan_point", 10.0, {LENGTH, NaN, 0.05}, "Concentrated mass 2: its point is not finite"}),
    [](const ::testing::TestParamInfo<BadMassCase>& info) { return std::string(info.param.name); });

// A mass whose faces name no face of the model carries nothing: both solvers say so and go
// on without it; Marrun's modes are those of the beam with its other mass alone.
TEST(ConcentratedMassRun, MassOnNoFaceIsSaidAndLeftOut)
{
    const ModelFile alone = Cantilever(10.0, {LENGTH, 0.05, 0.05}, OnTheFreeEnd);
    ModelFile m = alone;
    m.tagged.push_back(ConcentratedMassRecord({LENGTH, 0.05, 0.05}, 500.0, {999999}));
    ScratchDir dir;
    alone.write(dir.file("alone.msh"));
    m.write(dir.file("m.msh"));
    const ChildResult k = RunChild(KORVATH_EXE, {"/in:m.msh"}, dir.path());
    const std::string left_out = "Concentrated mass 1 attaches to no face of the model and is left out\n";
    EXPECT_NE(k.output.find(left_out), std::string::npos) << k.output;
    const ChildResult a = RunMarrun({"/in:alone.msh", "/f:2"}, dir.path());
    const ChildResult r = RunMarrun({"/in:m.msh", "/f:2"}, dir.path());
    ASSERT_EQ(a.status, 0) << a.output;
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(left_out), std::string::npos) << r.output;
    EXPECT_EQ(ResultModeValues(dir.file("m.out")), ResultModeValues(dir.file("alone.out")));
}

} // namespace
