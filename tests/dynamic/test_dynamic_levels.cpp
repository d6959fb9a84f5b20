#include "dynamic/dynamic_levels.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/label_table.h"
#include "control/model/model.h"
#include "control/model/model_queries.h"
#include "control/staging/level_staging.h"
#include "control/static_solution.h"
#include "dynamic/dynamic_assembly.h"
#include "dynamic/mass_diagonal.h"
#include "dynamic/modal_vectors.h"
#include "dynamic/model_reader_dyn.h"
#include "dynamic/parked_excitations.h"
#include "dynamic/response_rhs.h"
#include "elements/element_records.h"
#include "elements/integrator/shape_functions.h"
#include "sparse/globals.h"
#include "sparse/level/entity_dofs.h"
#include "tests/dynamic/free_rows_mass.h"
#include "tests/dynamic/modal_run.h"
#include "tests/support/level_setup.h"
#include "tests/support/model_writer.h"

namespace {

// The levels of a small held box set up as main does, up to the p-cycle's level.
class DynamicLevels : public ::testing::Test {
protected:
    void SetUp() override { prepare(Vec3d{0.0, 0.0, 0.0}, ST_DYNAMIC); }
    // The box held at x = 0 by one record that prescribes the translation support.
    void prepare(const Vec3d& support, int32_t analysis)
    {
        ModelFile m = BoxMesh(2, 1, 1, {2.0, 1.0, 1.0}).build();
        m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
        m.loads.push_back(FixedConstraint(1, 1, 0x7, {support.x, support.y, support.z}));
        testing::internal::CaptureStdout();
        solution_type = analysis;
        PrepareLevelModel(m, 2);
        ReadBoundaryConditionsDyn();
        mass_diag_pos = -1;
        ResetPCycleStateDyn(&entity_dofs);
        output = testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        base_excitations = nullptr;
        response_rhs.clear();
        FreeLevelMatrices();
        FreeNodeFixes();
        FreeDofMap(&dof_map);
        FreeEntityDofs(&entity_dofs);
        solution_type = ST_STRESS;
        ReleaseLevelModel();
    }

    template <class F>
    static void ForEach(F f)
    {
        elem_t* e = elems;
        for (int32_t i = 0; i < n_elems; ++i) {
            f(*e);
            if (i + 1 < n_elems)
                NextElement(e);
        }
    }

    std::string output;
};

TEST_F(DynamicLevels, TheStarterLevelMarksEveryElementAndEdgeAndRewritesK11InPlace)
{
    ForEach([](const elem_t& e) { EXPECT_EQ(e.refine_marks, 0u); });
    testing::internal::CaptureStdout();
    BuildStarterLevel();
    // The starter level of a model with 3-dof nodes adds no mass and prints no total.
    ForEach([](const elem_t& e) { EXPECT_EQ(e.refine_marks & 7u, 1u); });
    FinishStarterLevel();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("tot_mass"), std::string::npos) << out;
    EXPECT_EQ(p_cycle, 1);
    EXPECT_EQ(p_stage, 0);
    EXPECT_EQ(starter_nodes, n_vertex_nodes);
    EXPECT_EQ(entity_dofs.level_end[1], n_vertex_nodes + n_edges);

    // The structure in memory is the upper triangle, and the stored one is the same.
    ASSERT_TRUE(k11.half);
    const std::vector<int32_t> xadj(k11.xadj, k11.xadj + k11.n + 1), adjncy(k11.adjncy, k11.adjncy + k11.n_adj);
    for (int32_t r = 0; r < k11.n; ++r)
        for (int32_t k = xadj[r]; k < xadj[r + 1]; ++k)
            EXPECT_GT(adjncy[k], r);
    k11.freeStructure();
    RestoreK11Structure();
    EXPECT_EQ(std::vector<int32_t>(k11.xadj, k11.xadj + k11.n + 1), xadj);
    EXPECT_EQ(std::vector<int32_t>(k11.adjncy, k11.adjncy + k11.n_adj), adjncy);

    // The p-cycle level adds the masses of every function: rho V, printed once.
    testing::internal::CaptureStdout();
    EnterPCycle();
    BuildPCycleLevel();
    const std::string cycle = testing::internal::GetCapturedStdout();
    EXPECT_EQ(n_unknown_nodes, n_vertex_nodes + n_edges);
    const double mass = 7850.0 * 2.0;
    EXPECT_NEAR(TotalMass(), mass, 1e-9 * mass);
    EXPECT_EQ(cycle.find("tot_mass"), cycle.rfind("tot_mass")) << cycle;
    EXPECT_NE(cycle.find("tot_mass 15700\n"), std::string::npos) << cycle;
    ASSERT_EQ(mass_diag.size(), static_cast<size_t>(DofNodeCount(true)));
    EXPECT_TRUE(mass_diag6.empty());
}

TEST_F(DynamicLevels, ThePCycleKeepsTheStarterVertexMasses)
{
    p_stage = 0;
    AllocMassDiagonal();
    const int32_t all = DofNodeCount(true), vertices = DofNodeCount(false);
    for (int32_t i = 0; i < all; ++i)
        mass_diag[i] = SymMat3d{1.0 + i, 2.0, 3.0, 0.5, 0.0, 0.0};
    StoreMassDiagonal();
    for (SymMat3d& m : mass_diag)
        m.xx = -1.0;
    p_stage = -1;
    ClearMassDiagonal();
    for (int32_t i = 0; i < all; ++i) {
        if (i < vertices) {
            EXPECT_EQ(mass_diag[i].xx, 1.0 + i);
            EXPECT_EQ(mass_diag[i].xy, 0.5);
        } else {
            EXPECT_EQ(mass_diag[i].xx, 0.0);
            EXPECT_EQ(mass_diag[i].yy, 0.0);
        }
    }
    p_stage = 0;
    ClearMassDiagonal();
    for (const SymMat3d& m : mass_diag)
        EXPECT_EQ(m.xx, 0.0);
    FreeMassDiagonal();
    FreeMassDiagonal();
    EXPECT_TRUE(mass_diag.empty());
    p_stage = 1;
}

TEST_F(DynamicLevels, AddToStiffnessMatrixStoresTheBlockInTheLowerRow)
{
    AllocGraphValues(&k11);
    for (int32_t i = 0; i < k11.n_adj; ++i)
        k11.offdiag[i] = Mat3d{};
    // The first stored pair (0, c), given the other way round.
    ASSERT_GT(k11.xadj[1], k11.xadj[0]);
    const int32_t pos = k11.xadj[0], c = k11.adjncy[pos];
    const Mat3d b{{1, 2, 3, 4, 5, 6, 7, 8, 9}};
    const auto classes = AddToStiffnessMatrix(c, 0, b);
    EXPECT_EQ(classes.first, 0);
    EXPECT_EQ(classes.second, 0);
    const Mat3d t{{1, 4, 7, 2, 5, 8, 3, 6, 9}};
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(k11.offdiag[pos].a[k], t.a[k]) << k;
    EXPECT_EQ(BlockOfIndex(k11.n - 1), 0);
    EXPECT_EQ(BlockOfIndex(k11.n + k22.n), 2);
}

// One base excitation whose static field moves every 3-dof entity by (1, 2, 3).
class UniformMotion : public BaseExcitations {
public:
    int32_t count() const override { return 1; }
    void displacements3(int32_t, std::vector<Vec3d>* out) const override
    {
        out->assign(static_cast<size_t>(n_entities), Vec3d{1.0, 2.0, 3.0});
    }
    void motions6(int32_t, std::vector<Vec6d>* out) const override { out->clear(); }
    void results(int32_t, NodalResults*) const override {}
};

// A frequency response without force loads: its one right-hand side is built on the
// p-cycle level only, minus the lumped mass times the static field on the free rows, with
// the edge rows in the hierarchic form of the unknowns.
TEST_F(DynamicLevels, TheBaseExcitationRightHandSideIsMinusTheMassTimesTheStaticField)
{
    const UniformMotion motion;
    base_excitations = &motion;
    solution_type = ST_FREQUENCY_RESPONSE;
    testing::internal::CaptureStdout();
    BuildStarterLevel();
    FinishStarterLevel();
    const std::string starter = testing::internal::GetCapturedStdout();
    EXPECT_EQ(starter.find("right hand sides"), std::string::npos) << starter;
    EXPECT_TRUE(response_rhs.empty());
    testing::internal::CaptureStdout();
    EnterPCycle();
    BuildPCycleLevel();
    const std::string cycle = testing::internal::GetCapturedStdout();
    base_excitations = nullptr;
    EXPECT_NE(cycle.find("1 right hand sides: 0 forces, 1 base excitations\n"), std::string::npos) << cycle;
    ASSERT_EQ(response_rhs.size(), 1u);
    WorkFileArray<Vec3f>& rhs = response_rhs[0];
    EXPECT_TRUE(rhs.items.empty());
    ASSERT_GE(rhs.stored_pos, 0);
    rhs.restore();
    ASSERT_EQ(rhs.items.size(), static_cast<size_t>(DofNodeCount(true)));
    // A uniform motion has no quadratic part: in hierarchic form it is (1, 2, 3) on the
    // vertex rows alone, and the right-hand side is minus its lumped mass on the free rows.
    std::vector<Vec3d> uniform(rhs.items.size(), Vec3d{0.0, 0.0, 0.0});
    for (int32_t i = 0; i < n_vertex_nodes; ++i)
        uniform[i] = Vec3d{1.0, 2.0, 3.0};
    const std::vector<Vec3d> mass_times = FreeRowsOfTheMassImage(uniform);
    const double total = TotalMass();
    for (size_t d = 0; d < rhs.items.size(); ++d) {
        EXPECT_NEAR(rhs.items[d].x, -mass_times[d].x, 1e-6 * total) << d;
        EXPECT_NEAR(rhs.items[d].y, -mass_times[d].y, 1e-6 * total) << d;
        EXPECT_NEAR(rhs.items[d].z, -mass_times[d].z, 1e-6 * total) << d;
    }
    // The mid-edge masses move half to each end: the free vertex rows carry the free share of
    // the mass, less than the whole.
    double vertex_sum = 0.0;
    for (int32_t i = 0; i < n_vertex_nodes; ++i)
        vertex_sum += rhs.items[i].x;
    EXPECT_LT(-vertex_sum, total);
    EXPECT_GT(-vertex_sum, 0.5 * total);
    response_rhs.clear();
}

// The same box whose support moves by (0.5, -1, 2): read for a frequency response, its one
// record is the rigid motion of the whole box, and the right-hand side built on the p-cycle
// level is minus the lumped mass applied to that motion (vertex unknowns moved, edge modes
// still), on the free rows only; the results see the motion and no stress.
class MovingSupportLevels : public DynamicLevels {
protected:
    void SetUp() override { prepare(SUPPORT_MOTION, ST_FREQUENCY_RESPONSE); }
    static constexpr Vec3d SUPPORT_MOTION{0.5, -1.0, 2.0};
};

TEST_F(MovingSupportLevels, TheRightHandSideIsMinusTheMassOfTheRigidMotionOnTheFreeRows)
{
    EXPECT_NE(output.find("One base excitation condition\n"), std::string::npos) << output;
    ASSERT_EQ(base_excitations, ParkedBaseExcitations());
    ASSERT_EQ(base_excitations->count(), 1);
    testing::internal::CaptureStdout();
    BuildStarterLevel();
    FinishStarterLevel();
    EnterPCycle();
    BuildPCycleLevel();
    const std::string cycle = testing::internal::GetCapturedStdout();
    EXPECT_NE(cycle.find("1 right hand sides: 0 forces, 1 base excitations\n"), std::string::npos) << cycle;
    ASSERT_EQ(response_rhs.size(), 1u);
    WorkFileArray<Vec3f>& rhs = response_rhs[0];
    rhs.restore();
    const int32_t n = DofNodeCount(true);
    ASSERT_EQ(rhs.items.size(), static_cast<size_t>(n));
    ASSERT_GT(n, n_vertex_nodes) << "the level must carry edge modes";
    std::vector<Vec3d> motion(static_cast<size_t>(n), Vec3d{0.0, 0.0, 0.0});
    for (int32_t i = 0; i < n_vertex_nodes; ++i)
        motion[i] = SUPPORT_MOTION;
    const std::vector<Vec3d> mass_times = FreeRowsOfTheMassImage(motion);
    double largest = 0.0;
    for (const Vec3d& f : mass_times)
        largest = std::max({largest, std::abs(f.x), std::abs(f.y), std::abs(f.z)});
    ASSERT_GT(largest, 0.0);
    for (int32_t d = 0; d < n; ++d) {
        EXPECT_NEAR(rhs.items[d].x, -mass_times[d].x, 1e-6 * largest) << d;
        EXPECT_NEAR(rhs.items[d].y, -mass_times[d].y, 1e-6 * largest) << d;
        EXPECT_NEAR(rhs.items[d].z, -mass_times[d].z, 1e-6 * largest) << d;
    }

    NodalResults r;
    base_excitations->results(0, &r);
    ASSERT_EQ(r.displacements.size(), static_cast<size_t>(num3Dnodes + num3Dedges));
    ASSERT_EQ(r.stresses.size(), static_cast<size_t>(n_entities));
    EXPECT_TRUE(r.displacements6.empty());
    for (const Vec3d& u : r.displacements) {
        EXPECT_FLOAT_EQ(u.x, 0.5f);
        EXPECT_FLOAT_EQ(u.y, -1.0f);
        EXPECT_FLOAT_EQ(u.z, 2.0f);
    }
    for (const SymMat3f& t : r.stresses)
        EXPECT_EQ(t.xx, 0.0f);
    // The table's record stays parked for the next reader.
    EXPECT_TRUE(label_table->solutions[0].results3.items.empty());
}

} // namespace
