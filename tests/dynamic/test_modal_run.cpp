#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dynamic/dynamic_assembly.h"
#include "dynamic/prestress_state.h"
#include "tests/dynamic/modal_run.h"
#include "tests/support/skinned_box.h"
#include "tests/support/model_writer.h"
#include "tests/support/test_math.h"

namespace {

constexpr double BEAM_LENGTH = 2.0, BEAM_SIDE = 0.25;

// Steel beam along x of square section, n x m x m cells of six tetrahedra, fixed at x = 0
// when held.
ModelFile Beam(int32_t n, int32_t m, bool held)
{
    ModelFile f = BoxMesh(n, m, m, {BEAM_LENGTH, BEAM_SIDE, BEAM_SIDE}).build();
    if (held) {
        f.addFaceGroup(1, f.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
        f.loads.push_back(FixedConstraint(1, 1, 0x7));
    }
    return f;
}

// First bending frequency of a cantilever by Euler-Bernoulli: (1.8751^2 / 2 pi) sqrt(EI / (rho A L^4)).
double CantileverFrequency(double young, double density, double length, double inertia, double area)
{
    const double b = 1.875104068711961;
    return b * b / (2.0 * PI) * std::sqrt(young * inertia / (density * area * std::pow(length, 4)));
}

class ModalRun : public ::testing::Test {
protected:
    void TearDown() override { ReleaseModalRun(); }
};

// The two bending modes of a square cantilever at p2 match Euler-Bernoulli within the
// discretisation error, and a finer mesh comes closer; the lumped masses add up to rho V,
// printed once, on the p-cycle level.
TEST_F(ModalRun, CantileverBendingMatchesEulerBernoulli)
{
    const double side = BEAM_SIDE;
    const double exact = CantileverFrequency(STEEL_YOUNG, STEEL_DENSITY, BEAM_LENGTH, side * side * side * side / 12.0, side * side);
    double error[2];
    int32_t meshes[2][2] = {{4, 1}, {8, 2}};
    for (int k = 0; k < 2; ++k) {
        modal_settings_t s;
        s.modes = 2;
        s.eps = 1e-6;
        const std::string out = RunModal(Beam(meshes[k][0], meshes[k][1], true), s);
        ASSERT_EQ(nModesOutput, 2) << out;
        const std::vector<double> f = OutputValues();
        // The two bending directions of the square section.
        EXPECT_NEAR(f[0] / f[1], 1.0, 2e-2) << out;
        error[k] = std::fabs(f[0] - exact) / exact;
        EXPECT_LT(error[k], 0.08) << f[0] << " Hz against " << exact;
        EXPECT_EQ(CountOccurrences(out, "tot_mass "), 1u) << out;
        const size_t at = out.find("tot_mass ");
        EXPECT_NEAR(std::stod(out.substr(at + 9)), STEEL_DENSITY * BEAM_LENGTH * side * side,
                    1e-5 * STEEL_DENSITY * BEAM_LENGTH * side * side);
        EXPECT_NE(out.find("nRigidTotal = 0\n"), std::string::npos);
        ReleaseModalRun();
    }
    EXPECT_LT(error[1], error[0]);
}

// The internal coarse factorisation (option solver 1) prepares the same stiffness as the
// direct solver: the same modes.
TEST_F(ModalRun, SolverChoicesGiveTheSameModes)
{
    std::vector<double> reference;
    for (int32_t choice : {2, 1}) {
        modal_settings_t s;
        s.modes = 3;
        s.eps = 1e-7;
        s.solver_choice = choice;
        RunModal(Beam(4, 1, true), s);
        const std::vector<double> f = OutputValues();
        if (reference.empty())
            reference = f;
        ASSERT_EQ(f.size(), reference.size());
        for (size_t i = 0; i < f.size(); ++i)
            EXPECT_NEAR(f[i], reference[i], 1e-4 * reference[i]) << "solver " << choice;
        ReleaseModalRun();
    }
}

// A free body: its six rigid motions are taken analytically as modes of 0 Hz and come
// first; the elastic modes follow, all positive. With the default five output modes every
// one of them is a rigid mode.
TEST_F(ModalRun, FreeBodyGivesSixRigidModesFirst)
{
    modal_settings_t s;
    s.modes = 8;
    const std::string out = RunModal(Beam(4, 1, false), s);
    EXPECT_NE(out.find("nRigidTotal = 6\n"), std::string::npos) << out;
    ASSERT_EQ(nModesOutput, 8) << out;
    const std::vector<double> f = OutputValues();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(f[i], 0.0) << i;
    EXPECT_GT(f[6], 10.0);
    EXPECT_GE(f[7], f[6]);
    ReleaseModalRun();

    s.modes = 5;
    RunModal(Beam(4, 1, false), s);
    ASSERT_EQ(nModesOutput, 5);
    for (double v : OutputValues())
        EXPECT_EQ(v, 0.0);
}

constexpr double COLUMN_STRESS = 1.0e6; // compression along the column

// Every 3-dof entity carries the uniform compression: the vertices its value, the edges a
// zero quadratic coefficient.
void CompressColumn()
{
    prestress = 1;
    stress_state3.items.assign(static_cast<size_t>(n_entities), SymMat3f{0, 0, 0, 0, 0, 0});
    for (int32_t i = 0; i < n_vertex_nodes; ++i)
        stress_state3.items[i].xx = static_cast<float>(-COLUMN_STRESS);
}

float axial_stress = 0.0f;
void StressAxially()
{
    prestress = 1;
    stress_state3.items.assign(static_cast<size_t>(n_entities), SymMat3f{0, 0, 0, 0, 0, 0});
    for (int32_t i = 0; i < n_vertex_nodes; ++i)
        stress_state3.items[i].xx = axial_stress;
}

// A prestressed modal run: the geometric stiffness of an axial tension enters the
// stiffness and raises the bending frequency, a compression as large lowers it as much to
// first order (the square of the frequency is linear in the stress for a fixed shape).
TEST_F(ModalRun, AxialPrestressStiffensInTensionAndSoftensInCompression)
{
    modal_settings_t s;
    s.modes = 1;
    s.eps = 1e-6;
    double f2[3];
    const float stresses[3] = {0.0f, 1.0e8f, -1.0e8f};
    for (int k = 0; k < 3; ++k) {
        axial_stress = stresses[k];
        RunModal(Beam(4, 1, true), s, StressAxially);
        f2[k] = OutputValues()[0] * OutputValues()[0];
        ReleaseModalRun();
    }
    std::vector<SymMat3f>().swap(stress_state3.items);
    const double up = f2[1] - f2[0], down = f2[0] - f2[2];
    EXPECT_GT(up, 0.02 * f2[0]);
    EXPECT_NEAR(up / down, 1.0, 0.02);
}

// A column fixed at its foot and compressed along its axis buckles at Euler's load
// pi^2 EI / (4 L^2): the first load factors (both directions of the square section) match it
// within the discretisation error.
TEST_F(ModalRun, ColumnBucklesAtTheEulerLoad)
{
    modal_settings_t s;
    s.type = ST_BUCKLING;
    s.modes = 2;
    const std::string out = RunModal(Beam(8, 1, true), s, CompressColumn);
    const double side = BEAM_SIDE, inertia = side * side * side * side / 12.0;
    const double euler = PI * PI * STEEL_YOUNG * inertia / (4.0 * BEAM_LENGTH * BEAM_LENGTH);
    const double factor = euler / (COLUMN_STRESS * side * side);
    ASSERT_EQ(nModesOutput, 2) << out;
    const std::vector<double> f = OutputValues();
    EXPECT_NEAR(f[0] / factor, 1.0, 0.08) << out;
    EXPECT_NEAR(f[1] / f[0], 1.0, 2e-2);
    std::vector<SymMat3f>().swap(stress_state3.items);
}

// A box clamped at x = 0, bare or with a shell skin of the given thickness on its top face
// (on the solids' own nodes), and the frequencies of its first two modes at the tolerance
// eps. A skinned run finds both modes, none cut as rigid; its stiffness stays unshifted (the
// skin's drilling rotations are held in the coarse model only), and no rotation of a mode is
// larger than its largest translation over the box's side: the uniform drilling turn of the
// skin, which costs nothing and weighs nothing, stays out of the modes.
std::vector<double> ClampedBoxModes(double skin, double eps)
{
    const Vec3d size = {BEAM_LENGTH, BEAM_SIDE, BEAM_SIDE};
    ModelFile f = skin > 0.0 ? SkinnedBox(4, size) : BoxMesh(4, 1, 1, size).build();
    for (ModelThickness& t : f.thicknesses)
        t.thickness = skin;
    f.addFaceGroup(1, f.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    f.loads.push_back(FixedConstraint(1, 1, 0x7));
    modal_settings_t s;
    s.modes = 2;
    s.eps = eps;
    const std::string out = RunModal(f, s);
    EXPECT_EQ(nModesOutput, 2) << out;
    const std::vector<double> modes = OutputValues();
    if (skin > 0.0) {
        EXPECT_EQ(model_type, MT_MIXED);
        EXPECT_NE(out.find("nRigidTotal = 0\n"), std::string::npos) << out;
        EXPECT_NE(out.find("Add spring to the preconditioner\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("Warning #3"), std::string::npos) << out;
        for (int32_t m = 0; m < nModesOutput; ++m) {
            const Vec3d* x = output_modes[m].x;
            double translation = 0.0, rotation = 0.0;
            for (int32_t i = 0; i < static_cast<int32_t>(dof_node_entities.size()); ++i) {
                const double largest = std::max({std::fabs(x[i].x), std::fabs(x[i].y), std::fabs(x[i].z)});
                double& kind = DofNodeToEntity(i).rotational ? rotation : translation;
                kind = std::max(kind, largest);
            }
            EXPECT_LT(rotation, translation / BEAM_SIDE) << "mode " << m << ", skin " << skin;
        }
    }
    ReleaseModalRun();
    return modes;
}

// The largest relative deviation of the skinned box's two frequencies from the bare box's.
double SkinDeviation(const std::vector<double>& bare, double skin, double eps)
{
    const std::vector<double> f = ClampedBoxModes(skin, eps);
    double deviation = 0.0;
    for (size_t i = 0; i < std::min(f.size(), bare.size()); ++i) {
        EXPECT_GT(f[i], 0.0);
        deviation = std::max(deviation, std::fabs(f[i] - bare[i]) / bare[i]);
    }
    return deviation;
}

// The skin adds mass and stiffness in proportion to its thickness, so the first two bending
// frequencies tend to the bare box's as it thins. The quadratic modes of the solid edges under
// the skin are part of the p2 level.
TEST_F(ModalRun, ThinSkinnedBoxBendsAsTheBareBox)
{
    const std::vector<double> bare = ClampedBoxModes(0.0, 1e-6);
    ASSERT_EQ(bare.size(), 2u);
    double deviation[2] = {};
    const double skins[2] = {4e-2 * BEAM_SIDE, 1e-2 * BEAM_SIDE};
    for (int k = 0; k < 2; ++k)
        deviation[k] = SkinDeviation(bare, skins[k], 1e-6);
    // The skin's share is below its thickness over the side and falls with it linearly.
    for (int k = 0; k < 2; ++k)
        EXPECT_LT(deviation[k], skins[k] / BEAM_SIDE) << k;
    EXPECT_NEAR(deviation[1] / deviation[0], skins[1] / skins[0], 0.05);
}

// Skins of 1e-3 and 1e-4 of the side: the drilling turn of the skin leaves the stiffness
// singular and its coarse factor failed or divided by a rounding error; at the tight
// tolerance the gradient of every massed unknown decides where the iteration stops. The bare
// box at that tolerance converges too, its nearly equal bending pair included. The deviations
// are first order in the thickness: a tenth of the thickness, a tenth of the deviation.
TEST_F(ModalRun, VeryThinSkinDeviatesFromTheBareBoxInProportionToItsThickness)
{
    const std::vector<double> bare = ClampedBoxModes(0.0, 1e-8);
    ASSERT_EQ(bare.size(), 2u);
    const double skins[2] = {1e-3 * BEAM_SIDE, 1e-4 * BEAM_SIDE};
    double deviation[2] = {};
    for (int k = 0; k < 2; ++k) {
        deviation[k] = SkinDeviation(bare, skins[k], 1e-8);
        EXPECT_LT(deviation[k], skins[k] / BEAM_SIDE) << k;
        EXPECT_GT(deviation[k], 0.0) << k;
    }
    EXPECT_NEAR(deviation[1] / deviation[0], skins[1] / skins[0], 0.01);
}

// The shell-only path: a cantilever strip of shell triangles bends at the Euler-Bernoulli
// frequency of its section, the plate effect and the coarse mesh within the tolerance.
TEST_F(ModalRun, ShellStripBendingMatchesEulerBernoulli)
{
    const double length = 1.0, width = 0.2, t = DEFAULT_SHELL_THICKNESS;
    ModelFile m = PlateMesh(10, 2, length, width).build();
    m.addNodeGroup(1, m.nodesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.loads.push_back(FixedConstraint(1, 1, 0x3F));
    modal_settings_t s;
    s.modes = 1;
    const std::string out = RunModal(m, s);
    ASSERT_EQ(nModesOutput, 1) << out;
    const double exact = CantileverFrequency(STEEL_YOUNG, STEEL_DENSITY, length, width * t * t * t / 12.0, width * t);
    EXPECT_NEAR(OutputValues()[0] / exact, 1.0, 0.08) << out;
    // A shell-only level prints no total mass.
    EXPECT_EQ(out.find("tot_mass"), std::string::npos);
}

// The shell-only path of a free strip: six analytic rigid modes of 0 Hz, then its bending.
TEST_F(ModalRun, FreeShellStripGivesSixRigidModesFirst)
{
    modal_settings_t s;
    s.modes = 7;
    const std::string out = RunModal(PlateMesh(6, 1, 1.0, 0.2).build(), s);
    EXPECT_NE(out.find("nRigidTotal = 6\n"), std::string::npos) << out;
    ASSERT_EQ(nModesOutput, 7) << out;
    const std::vector<double> f = OutputValues();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(f[i], 0.0) << i;
    EXPECT_GT(f[6], 1.0);
}

} // namespace
