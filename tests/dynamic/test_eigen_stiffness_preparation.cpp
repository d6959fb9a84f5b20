#include "dynamic/eigen_stiffness_preparation.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contact/contact_library.h"
#include "control/globals.h"
#include "control/model/model.h"
#include "control/run_frame.h"
#include "dynamic/eigen_state.h"
#include "dynamic/mass_diagonal.h"
#include "sparse/coarse/coarse_model.h"
#include "sparse/globals.h"
#include "sparse/iterations/soft_spring.h"
#include "tests/support/dense_reference.h"
#include "tests/support/fatal_exit.h"

namespace {

using dense_reference::Dense;

constexpr double MASS = 2.0;

// Chains of unit springs between consecutive nodes, three components each with its own
// stiffness scale, one chain per entry of lengths; held at both ends or free.
Dense Chains(const std::vector<int32_t>& lengths, bool held)
{
    int32_t nodes = 0;
    for (int32_t l : lengths)
        nodes += l;
    Dense K(3 * nodes, 3 * nodes);
    int32_t first = 0;
    for (int32_t l : lengths) {
        for (int32_t i = first; i + 1 < first + l; ++i)
            for (int c = 0; c < 3; ++c) {
                const double k = 1.0 + 0.5 * c;
                const int32_t p = 3 * i + c, q = p + 3;
                K(p, p) += k, K(q, q) += k, K(p, q) -= k, K(q, p) -= k;
            }
        if (held)
            for (int c = 0; c < 3; ++c) {
                K(3 * first + c, 3 * first + c) += 1.0;
                K(3 * (first + l - 1) + c, 3 * (first + l - 1) + c) += 1.0;
            }
        first += l;
    }
    return K;
}

// The ratio kScale / mScale the preparation shifts by, from the diagonal of K.
double StiffnessToMass(const Dense& K)
{
    double k2 = 0.0;
    for (int32_t r = 0; r < K.rows; ++r)
        k2 += K(r, r) * K(r, r);
    return std::sqrt(k2 / K.rows) / MASS;
}

class Preparation : public ::testing::Test {
protected:
    void SetUp() override
    {
        six_dof_model = false;
        model_type = MT_3D;
        solution_type = ST_DYNAMIC;
        solver = 2;
        p_stage = 0;
        p_cycle = 0;
        prestress = 0;
        info = 0;
        spring = SoftSpring();
        lib3::rigidModes.nModes = 0;
        node_components.component_count = 1;
    }
    void TearDown() override
    {
        DiscardCourseFactor();
        k11.freeArrays();
        mass_diag.clear();
        lib3::rigidModes.nModes = -1;
        lib3::rigidModes.useVectors = 0;
        node_components.component_count = -1;
        spring = SoftSpring();
    }

    // k11 from K (upper triangle), a lumped mass MASS per node; the diagonal kept to compare.
    void Load(const Dense& K, int32_t supercomponents, int32_t rigid_modes)
    {
        dense_reference::GraphFromDense(k11, K, 3, true);
        n_vertex_nodes = k11.n;
        n_edges = 0;
        mass_diag.assign(static_cast<size_t>(k11.n), SymMat3d{MASS, MASS, MASS, 0.0, 0.0, 0.0});
        before.assign(k11.diag, k11.diag + k11.n);
        node_components.component_count = supercomponents;
        lib3::rigidModes.nModes = rigid_modes;
    }

    // Two free parts with every eigenvalue lowered by depth times the shift ratio, so that
    // their rigid motions have a small negative eigenvalue; returns the ratio.
    double LoadTwoIndefiniteParts(double depth)
    {
        Dense K = Chains({4, 3}, false);
        const double ratio = StiffnessToMass(K);
        for (int32_t r = 0; r < K.rows; ++r)
            K(r, r) -= depth * ratio * MASS;
        Load(K, 2, 6);
        return ratio;
    }

    std::string Prepare(bool* analytic = nullptr)
    {
        testing::internal::CaptureStdout();
        const bool a = PrepareStiffnessForEigen();
        if (analytic)
            *analytic = a;
        return testing::internal::GetCapturedStdout();
    }

    // Every k11 diagonal block grew by exactly k_shift times its mass.
    void ExpectStiffnessShiftedBy(double shift)
    {
        for (int32_t i = 0; i < k11.n; ++i) {
            EXPECT_NEAR(k11.diag[i].xx - before[i].xx, shift * MASS, 1e-12 * (1.0 + before[i].xx)) << i;
            EXPECT_NEAR(k11.diag[i].zz - before[i].zz, shift * MASS, 1e-12 * (1.0 + before[i].zz)) << i;
            EXPECT_EQ(k11.diag[i].xy, before[i].xy);
        }
    }

    static size_t Count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    std::vector<SymMat3d> before;
    // The contact managers of a run: the preparation works with the model's library.
    RunFrame frame;
};

TEST_F(Preparation, HeldPartFactorsWithoutShift)
{
    Load(Chains({6}, true), 1, 0);
    bool analytic = true;
    const std::string out = Prepare(&analytic);
    EXPECT_NE(out.find("kMin = 2  kMax = 4  kRatio = 0.5  kScale = "), std::string::npos) << out;
    EXPECT_NE(out.find("  mScale = 2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("First try to invert without the spring\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Warning #3"), std::string::npos) << out;
    EXPECT_EQ(k_shift, 0.0);
    EXPECT_FALSE(analytic);
    ExpectStiffnessShiftedBy(0.0);
    ASSERT_NE(direct_solver, nullptr);
}

// Two free parts whose stiffness is a little indefinite (as rounding leaves it): no first
// try, the record, and three escalation steps until it factorises. The stiffness then
// carries the sum of the three shifts, and so must k_shift, or every eigenvalue is biased.
TEST_F(Preparation, TwoPartsEscalateAndTheShiftIsTheSum)
{
    const double ratio = LoadTwoIndefiniteParts(1e-10);
    const std::string out = Prepare();
    EXPECT_EQ(out.find("First try"), std::string::npos) << out;
    EXPECT_NE(out.find("AddLogRecord: SOFT_SPRING_ADDED"), std::string::npos) << out;
    EXPECT_EQ(Count(out, "----- Warning #3: 'Shifting the K matrix by "), 3u) << out;
    EXPECT_NE(out.find("relative shift = 1e-12'.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("relative shift = 5e-11'.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("relative shift = 5e-09'.\n"), std::string::npos) << out;
    EXPECT_EQ(spring.step(), 2);
    EXPECT_NEAR(k_shift, (1e-12 + 5e-11 + 5e-9) * ratio, 1e-9 * k_shift);
    ExpectStiffnessShiftedBy(k_shift);
}

// A single free part: its rigid modes are taken analytically, only the coarse model is
// shifted, the stiffness and k_shift stay as they were.
TEST_F(Preparation, SoleFreePartHandlesRigidModesAnalytically)
{
    Load(Chains({5}, false), 1, 3);
    bool analytic = false;
    const std::string out = Prepare(&analytic);
    EXPECT_NE(out.find("Sole supercomponent with RBMs, handle the RBMs analytically\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Warning #3"), std::string::npos) << out;
    EXPECT_TRUE(analytic);
    EXPECT_EQ(lib3::rigidModes.useVectors, 1);
    EXPECT_EQ(k_shift, 0.0);
    ExpectStiffnessShiftedBy(0.0);
}

TEST_F(Preparation, UserSpringValueShiftsOnce)
{
    Load(Chains({4, 3}, false), 2, 6);
    spring.setValue(1e-6);
    const std::string out = Prepare();
    EXPECT_EQ(Count(out, "Warning #3"), 1u) << out;
    EXPECT_NEAR(k_shift, 1e-6 * StiffnessToMass(Chains({4, 3}, false)), 1e-15);
    ExpectStiffnessShiftedBy(k_shift);
}

struct BucklingCase {
    bool held;
    int32_t rigid_modes;
    bool tries_without_spring;
};

class BucklingPreparation : public Preparation, public ::testing::WithParamInterface<BucklingCase> {};

// A buckling run never shifts the stiffness: the coarse model gets its diagonal shift when
// the plain factorisation fails or rigid modes exist, and rigid modes are deflated.
TEST_P(BucklingPreparation, ShiftsOnlyTheCoarseModel)
{
    const BucklingCase c = GetParam();
    solution_type = ST_BUCKLING;
    Load(Chains({5}, c.held), 1, c.rigid_modes);
    bool analytic = true;
    const std::string out = Prepare(&analytic);
    EXPECT_EQ(out.find("No analytical RBMs, try to invert without the spring\n") != std::string::npos,
              c.tries_without_spring)
        << out;
    EXPECT_EQ(out.find("Add spring to the preconditioner\n") != std::string::npos, !c.held || c.rigid_modes > 0)
        << out;
    EXPECT_EQ(analytic, c.rigid_modes > 0);
    EXPECT_EQ(k_shift, 0.0);
    ExpectStiffnessShiftedBy(0.0);
}

INSTANTIATE_TEST_SUITE_P(Eigen, BucklingPreparation,
                         ::testing::Values(BucklingCase{true, 0, true}, BucklingCase{false, 0, true},
                                           BucklingCase{false, 3, false}));

struct FailureCase {
    double user_spring; // 0: none
    int32_t prestress;
    int code;
};

class PreparationFailure : public Preparation, public ::testing::WithParamInterface<FailureCase> {};

// Strongly indefinite: the last escalation step or a single user value does not help.
TEST_P(PreparationFailure, EndsWithNonPositiveDefinitePreconditioner)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const FailureCase c = GetParam();
    EXPECT_EXIT(
        {
            StdoutToStderr();
            LoadTwoIndefiniteParts(1e-3);
            prestress = c.prestress;
            if (c.user_spring > 0.0)
                spring.setValue(c.user_spring);
            PrepareStiffnessForEigen();
        },
        ::testing::ExitedWithCode(FatalStatus(c.code)), "Non positive definite preconditioner");
}

INSTANTIATE_TEST_SUITE_P(Eigen, PreparationFailure,
                         ::testing::Values(FailureCase{0.0, 0, 16}, FailureCase{1e-6, 0, 16},
                                           FailureCase{0.0, 1, 40}));

TEST(ShiftDiagonal, BlocksOfEachKind)
{
    six_dof_model = false;
    model_type = MT_3D;
    // Two translational 3x3 blocks: RMS of 1, 2, 2, 4, 4, 8 on their diagonals.
    std::vector<double> b{1, 2, 2, 0.5, 0.5, 0.5, 4, 4, 8, 0.5, 0.5, 0.5};
    testing::internal::CaptureStdout();
    ShiftDiag(b.data(), 2);
    const std::string out = testing::internal::GetCapturedStdout();
    const double shift = 1e-6 * std::sqrt((1 + 4 + 4 + 16 + 16 + 64) / 6.0);
    char expected[96];
    std::snprintf(expected, sizeof expected, "ShiftDiag: shiftU = %.4g  shiftR = 0\n", shift);
    EXPECT_EQ(out, expected);
    EXPECT_DOUBLE_EQ(b[0], 1 + shift);
    EXPECT_DOUBLE_EQ(b[8], 8 + shift);
    EXPECT_EQ(b[3], 0.5);

    // One 6x6 block: translations 1, 1, 1 and rotations 100, 100, 100 get shifts of their own.
    std::vector<double> s(21, 0.25);
    for (int d = 0; d < 6; ++d)
        s[SYM6_INDEX[d][d]] = d < 3 ? 1.0 : 100.0;
    testing::internal::CaptureStdout();
    ShiftDiag6(s.data(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ShiftDiag: shiftU = 1e-06  shiftR = 0.0001\n");
    EXPECT_DOUBLE_EQ(s[0], 1.0 + 1e-6);
    EXPECT_DOUBLE_EQ(s[20], 100.0 + 1e-4);
    EXPECT_EQ(s[1], 0.25);
}

// A shell row: rotations stiffened by 1 + 20 r, then sigma times the translational mass and
// the rotary inertia on the two halves of the diagonal block.
TEST(ShiftStiffness, ShellRowTakesBothMassesAndStiffensItsRotations)
{
    six_dof_model = true;
    k11.freeArrays();
    k11.n = 1;
    SymMat6d block{};
    for (int d = 0; d < 6; ++d)
        block.a[SYM6_INDEX[d][d]] = 10.0;
    block.a[SYM6_INDEX[0][1]] = 1.0;
    k11.diag6 = &block;
    const SymMat3d mass{2, 2, 2, 0, 0, 0}, inertia{3, 4, 5, 0.5, 0, 0};
    ShiftStiffnessMatrix(0.1, 1e-3, &mass, &inertia);
    EXPECT_DOUBLE_EQ(block.a[SYM6_INDEX[0][0]], 10.2);
    EXPECT_DOUBLE_EQ(block.a[SYM6_INDEX[0][1]], 1.0);
    EXPECT_DOUBLE_EQ(block.a[SYM6_INDEX[3][3]], 10.0 * 1.02 + 0.3);
    EXPECT_DOUBLE_EQ(block.a[SYM6_INDEX[5][5]], 10.0 * 1.02 + 0.5);
    EXPECT_DOUBLE_EQ(block.a[SYM6_INDEX[3][4]], 0.05);
    k11.diag6 = nullptr;
    k11.n = 0;
    six_dof_model = false;
}

} // namespace
