#include "sparse/iterations/soft_spring.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "elements/assembly.h"
#include "elements/integrator/shape_functions.h"
#include "sparse/coarse/coarse_model.h"
#include "sparse/level/entity_dofs.h"
#include "tests/support/dense_reference.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/level_setup.h"
#include "tests/support/level_system.h"

namespace {

class FatalPath : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

struct PreconditionerFailureCase {
    int32_t solution_type;
    int32_t solve_mode;
    int32_t prestress;
    int32_t nonlinear_stage;
    int code;
};

class PreconditionerFailureCodes : public FatalPath,
                                   public ::testing::WithParamInterface<PreconditionerFailureCase> {};

// Code 40 belongs to a prestressed modal run alone; a nonlinear stage is not prestress.
TEST_P(PreconditionerFailureCodes, FollowTheRunKind)
{
    const PreconditionerFailureCase c = GetParam();
    EXPECT_EXIT(
        {
            StdoutToStderr();
            solution_type = c.solution_type;
            solve_mode = c.solve_mode;
            prestress = c.prestress;
            nonlinear_stage = c.nonlinear_stage;
            PreconditionerFailure();
        },
        ::testing::ExitedWithCode(FatalStatus(c.code)),
        "Fatal error #" + std::to_string(c.code) + ": 'Non positive definite preconditioner'");
}

INSTANTIATE_TEST_SUITE_P(SoftSpring, PreconditionerFailureCodes,
                         ::testing::Values(PreconditionerFailureCase{ST_STRESS, 0, 0, 0, 16},
                                           PreconditionerFailureCase{ST_STRESS, 3, 0, 1, 43},
                                           PreconditionerFailureCase{ST_DYNAMIC, 0, 1, 0, 40},
                                           PreconditionerFailureCase{ST_DYNAMIC, 0, 0, 1, 16},
                                           PreconditionerFailureCase{ST_BUCKLING, 0, 1, 0, 16},
                                           PreconditionerFailureCase{ST_FREQUENCY_RESPONSE, 0, 1, 0, 16}));

// A model that needed a spring to be factorised raises it at every divergence up to its
// last step; in the model of more than one supercomponent the first divergence raises it.
TEST_F(FatalPath, DivergingCgmRaisesASpringTheModelMayNeedUpToItsLastStep)
{
    EXPECT_EXIT(
        {
            StdoutToStderr();
            spring.escalate();
            for (int i = 0; i < 3; ++i)
                if (DivergingCGM() != 0x10000)
                    std::exit(3);
            if (spring.step() != 3)
                std::exit(4);
            DivergingCGM();
        },
        ::testing::ExitedWithCode(FatalStatus(16)), "Fatal error #16: 'Diverging CGM'");
    EXPECT_EXIT(
        {
            StdoutToStderr();
            node_components.component_count = 2;
            if (DivergingCGM() != 0x10000 || spring.step() != 0)
                std::exit(3);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            StdoutToStderr();
            spring.setValue(1e-6);
            DivergingCGM();
        },
        ::testing::ExitedWithCode(FatalStatus(16)), "Diverging CGM");
}

// A supported model in one piece, factorised without a spring, diverges from numerical
// trouble: a spring would only carry its load, so the first divergence ends the run.
TEST_F(FatalPath, DivergingCgmOfASupportedModelInOnePieceEndsTheRun)
{
    EXPECT_EXIT(
        {
            StdoutToStderr();
            node_components.component_count = 1;
            DivergingCGM();
        },
        ::testing::ExitedWithCode(FatalStatus(16)), "Fatal error #16: 'Diverging CGM'");
}

// The spring a refined level must hold: sigma on the value at every free vertex and at the
// midpoint of every edge, 0.5 (u_a + u_b) + edge_mode_mid c_e, with the fixed vertex's
// value left out; the higher modes take none.
DenseSystem NodalValueSpring(double sigma, int32_t fixed_vertex)
{
    DenseSystem s(3 * n_unknown_nodes);
    auto add = [&](const std::vector<std::pair<int32_t, double>>& value) {
        for (const auto& [i, ci] : value)
            for (const auto& [j, cj] : value)
                for (int c = 0; c < 3; ++c)
                    if (i != fixed_vertex && j != fixed_vertex)
                        s(3 * i + c, 3 * j + c) += sigma * ci * cj;
    };
    for (int32_t v = 0; v < n_vertex_nodes; ++v)
        add({{v, 1.0}});
    for (int32_t e = 0; e < n_edges; ++e) {
        int32_t dofs[4];
        GetEdgeDofs(&entity_dofs, e, dofs);
        add({{edge_nodes[e][0], 0.5}, {edge_nodes[e][1], 0.5}, {dofs[1], edge_mode_mid}});
    }
    return s;
}

struct spring_case_t {
    int32_t cycle;        // the level assembled: p2, or p3 with the p2 level below it
    int32_t fixed_vertex; // a vertex held in x alone, -1 for the free body
};

// Two tetrahedra under gravity assembled up to the cycle of the case.
class RefinedLevelSpring : public ::testing::TestWithParam<spring_case_t> {
protected:
    void SetUp() override
    {
        ModelFile model = TwoTetrahedra();
        ModelBodyLoad g;
        g.complement = true;
        g.acceleration = {0.0, 0.0, -9.81};
        model.tagged.push_back(BodyLoadRecord(g));
        if (GetParam().fixed_vertex >= 0) {
            model.addNodeGroup(1, {GetParam().fixed_vertex});
            model.loads = {FixedConstraint(1, 1, 0x1)};
        }
        testing::internal::CaptureStdout();
        PrepareLevelModel(model, 4);
        rbm = true; // a free body is assembled only when its rigid modes are asked for
        SetAllMarks(1);
        const int32_t numbered = NumberLevelsUpTo(GetParam().cycle);
        assembly_state_t state;
        AssembleSystem(1, &state);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(numbered, 0);
    }
    void TearDown() override
    {
        ReleaseLevelModel();
        rbm = false;
        spring = SoftSpring{};
        soft_spring_anchor = -1;
        soft_spring_stamp = std::numeric_limits<double>::quiet_NaN();
        p = 3;
    }
};

// The spring is the square of the free nodal values (so symmetric and positive
// semi-definite), on the p2 level only whatever the level assembled, with nothing on or
// across a fixed vertex; a 3-dof run then keeps two levels.
TEST_P(RefinedLevelSpring, HoldsTheFreeValuesAtTheVerticesAndEdgeMidpoints)
{
    const spring_case_t c = GetParam();
    const DenseSystem k = LevelSystem();
    const double factor = 0.01;
    const double sigma = factor * K11DiagonalRms();
    AddSoftSpring(factor);
    const DenseSystem with_spring = LevelSystem();
    EXPECT_EQ(p, 2);

    // The level records hold single precision.
    const double tolerance = 1e-6 * k.largest();
    const DenseSystem expected = NodalValueSpring(sigma, c.fixed_vertex);
    ASSERT_GT(expected.largest(), 1e3 * tolerance);
    double worst = 0.0;
    for (size_t i = 0; i < k.v.size(); ++i)
        worst = std::max(worst, std::fabs(with_spring.v[i] - k.v[i] - expected.v[i]));
    EXPECT_LE(worst, tolerance) << "p_cycle " << c.cycle;
    if (c.fixed_vertex >= 0)
        return;
    // The free body's rigid motions now cost energy, and the system is positive definite.
    EXPECT_TRUE(dense_reference::IsPositiveDefinite(with_spring));
    for (const std::vector<double>& r :
         dense_reference::RigidMotions(node_xyz, n_vertex_nodes, static_cast<size_t>(k.rows))) {
        EXPECT_LT(Dot(r, k * r), 1e-5 * k.largest() * Dot(r, r));
        EXPECT_GT(Dot(r, with_spring * r), 0.5 * sigma * Dot(r, r));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RefinedLevelSpring,
                         ::testing::Values(spring_case_t{1, -1}, spring_case_t{2, -1}, spring_case_t{1, 4},
                                           spring_case_t{2, 0}));

} // namespace
