#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "control/staging/level_staging.h"
#include "elements/assembly.h"
#include "elements/integrator/shape_functions.h"
#include "sparse/globals.h"
#include "sparse/level/entity_dofs.h"
#include "sparse/level/level_graphs.h"
#include "sparse/supercomponents.h"
#include "tests/support/dense_reference.h"
#include "tests/support/level_setup.h"
#include "tests/support/level_system.h"
#include "tests/support/model_loader.h"
#include "tests/support/test_math.h"

namespace {


// A quadratic field with shear that is in equilibrium without loads (harmonic and free of
// divergence): u = (x^2 - y^2, -2 x y, x y). Its strains are linear, and the interior mode
// that the quartic element condenses out takes no part in it.
std::array<double, 3> Field(const Vec3d& x) { return {x.x * x.x - x.y * x.y, -2 * x.x * x.y, x.x * x.y}; }

// The field's hierarchic coefficients: vertex values and the quadratic edge modes from the
// edge midpoints; every higher mode of a quadratic field is zero.
std::vector<double> FieldCoefficients()
{
    std::vector<double> x(static_cast<size_t>(3 * n_unknown_nodes), 0.0);
    for (int32_t v = 0; v < n_vertex_nodes; ++v) {
        const std::array<double, 3> u = Field(NodePoint(v));
        for (int c = 0; c < 3; ++c)
            x[3 * v + c] = u[c];
    }
    for (int32_t e = 0; e < n_edges; ++e) {
        int32_t dofs[4];
        GetEdgeDofs(&entity_dofs, e, dofs);
        const Vec3d a = NodePoint(edge_nodes[e][0]), b = NodePoint(edge_nodes[e][1]);
        const Vec3d m = {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
        const std::array<double, 3> ua = Field(a), ub = Field(b), um = Field(m);
        for (int c = 0; c < 3; ++c)
            x[3 * dofs[1] + c] = (um[c] - 0.5 * (ua[c] + ub[c])) / edge_mode_mid;
    }
    return x;
}

// Twice the strain energy of the field, integrated element by element with the 4-point rule
// that is exact for its quadratic energy density.
double FieldEnergy()
{
    const double lambda = STEEL_YOUNG * STEEL_POISSON / ((1 + STEEL_POISSON) * (1 - 2 * STEEL_POISSON));
    const double mu = STEEL_YOUNG / (2 * (1 + STEEL_POISSON));
    const double alpha = 0.5854101966249685, beta = 0.1381966011250105;
    double total = 0.0;
    elem_t* e = elems;
    for (int32_t k = 0; k < n_elems; ++k, NextElement(e)) {
        Vec3d v[4];
        for (int i = 0; i < 4; ++i)
            v[i] = NodePoint(e->slots[i]);
        const Vec3d a{v[1].x - v[0].x, v[1].y - v[0].y, v[1].z - v[0].z};
        const Vec3d b{v[2].x - v[0].x, v[2].y - v[0].y, v[2].z - v[0].z};
        const Vec3d c{v[3].x - v[0].x, v[3].y - v[0].y, v[3].z - v[0].z};
        const double volume = std::fabs(a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) +
                                        a.z * (b.x * c.y - b.y * c.x)) / 6.0;
        for (int q = 0; q < 4; ++q) {
            Vec3d x{0, 0, 0};
            for (int i = 0; i < 4; ++i) {
                const double w = i == q ? alpha : beta;
                x = {x.x + w * v[i].x, x.y + w * v[i].y, x.z + w * v[i].z};
            }
            const double exx = 2 * x.x, eyy = -2 * x.x, ezz = 0.0;
            const double gxy = -4 * x.y, gxz = x.y, gyz = x.x;
            const double tr = exx + eyy + ezz;
            const double ee = exx * exx + eyy * eyy + ezz * ezz + 0.5 * (gxy * gxy + gxz * gxz + gyz * gyz);
            total += volume / 4 * (lambda * tr * tr + 2 * mu * ee);
        }
    }
    return total;
}

// Three translations and three rotations, with every hierarchic coefficient zero.
std::vector<std::vector<double>> LevelRigidMotions()
{
    return dense_reference::RigidMotions(node_xyz, n_vertex_nodes, static_cast<size_t>(3 * n_unknown_nodes));
}

ModelFile LoadedTetrahedra()
{
    ModelFile m = TwoTetrahedra();
    ModelBodyLoad g;
    g.complement = true;
    g.acceleration = {0.0, 0.0, -9.81};
    m.tagged.push_back(BodyLoadRecord(g));
    return m;
}

// The same with mid-side points moved off the chords by (y z, x z, x y) / 5 at the chord's
// middle: the edges that leave the coordinate axes curve, and so does every element, whose
// interior mode then couples to its linear functions too.
ModelFile CurvedLoadedTetrahedra()
{
    ModelFile m = LoadedTetrahedra();
    for (int32_t e = 0; e < static_cast<int32_t>(m.edges.size()); ++e) {
        const Vec3d a = m.nodes[m.edges[e].first - 1].xyz, b = m.nodes[m.edges[e].second - 1].xyz;
        const Vec3d c{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
        const Vec3d bend{c.y * c.z / 5, c.x * c.z / 5, c.x * c.y / 5};
        if (bend.x != 0.0 || bend.y != 0.0 || bend.z != 0.0)
            m.curveEdge(e, {c.x + bend.x, c.y + bend.y, c.z + bend.z});
    }
    return m;
}

struct LoadedModelCase {
    const char* name;
    ModelFile (*model)();
};

class LevelAssemblyTest : public ::testing::Test {
protected:
    void Prepare(const ModelFile& model, int32_t threads = 2)
    {
        PrepareLevelModel(model, 4);
        rbm = true;
        omp = threads;
        SetAllMarks(1);
    }
    void TearDown() override
    {
        ReleaseLevelModel();
        rbm = false;
        omp = 1;
        p = 3;
    }
    // The full assembly of every level up to cycle.
    DenseSystem FullSystem(const ModelFile& model, int32_t cycle, int32_t threads = 2)
    {
        Prepare(model, threads);
        EXPECT_EQ(NumberLevelsUpTo(cycle), 0);
        assembly_state_t state;
        AssembleSystem(1, &state);
        return LevelSystem();
    }
};

class FullLevelAssembly : public LevelAssemblyTest, public ::testing::WithParamInterface<int32_t> {};

// The records of every level together are the stiffness of the p-version elements: rigid
// motions cost nothing at any level, the energy of a quadratic field is exact, and nothing
// else is free.
TEST_P(FullLevelAssembly, LevelsTogetherAreTheElementStiffness)
{
    const int32_t cycle = GetParam();
    testing::internal::CaptureStdout();
    const DenseSystem k = FullSystem(TwoTetrahedra(), cycle);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(k.rows, 3 * n_unknown_nodes);
    const double scale = k.largest();

    std::vector<std::vector<double>> modes = LevelRigidMotions();
    for (size_t m = 0; m < modes.size(); ++m) {
        const std::vector<double> ku = k * modes[m];
        double largest = 0.0;
        for (double v : ku)
            largest = std::max(largest, std::fabs(v));
        EXPECT_LT(largest, 1e-5 * scale) << "mode " << m << " at p_cycle " << cycle;
    }

    const std::vector<double> x = FieldCoefficients();
    const double energy = Dot(x, k * x);
    EXPECT_NEAR(energy, FieldEnergy(), 1e-6 * FieldEnergy()) << "p_cycle " << cycle;

    // With the rigid motions stiffened the system of all levels is positive definite.
    EXPECT_TRUE(dense_reference::IsPositiveDefiniteBeside(k, modes, scale)) << "p_cycle " << cycle;
}

INSTANTIATE_TEST_SUITE_P(PCycles, FullLevelAssembly, ::testing::Values(1, 2, 3));

// Every record of the highest level, with its right-hand sides, as 1, 2 and 8 threads
// assemble it: the same to rounding; two runs with 8 threads the same in every bit.
TEST_F(LevelAssemblyTest, ThreadCountsGiveTheSameLevelsAndEightThreadsTheSameBits)
{
    ModelFile model = BoxMesh(2, 1, 1, {1.0, 0.5, 0.5}).build();
    ModelBodyLoad g;
    g.complement = true;
    g.acceleration = {0.0, 0.0, -9.81};
    model.tagged.push_back(BodyLoadRecord(g));
    testing::internal::CaptureStdout();
    std::vector<DenseSystem> runs;
    for (int32_t threads : {1, 2, 8, 8}) {
        runs.push_back(FullSystem(model, 3, threads));
        TearDown();
    }
    testing::internal::GetCapturedStdout();
    const DenseSystem& serial = runs[0];
    const double scale = serial.largest();
    double load = 0.0;
    for (double v : serial.rhs)
        load = std::max(load, std::fabs(v));
    ASSERT_GT(scale, 0.0);
    ASSERT_GT(load, 0.0);
    for (size_t r = 1; r < runs.size(); ++r) {
        ASSERT_EQ(runs[r].rows, serial.rows);
        double difference = 0.0, load_difference = 0.0;
        for (size_t i = 0; i < serial.v.size(); ++i)
            difference = std::max(difference, std::fabs(runs[r].v[i] - serial.v[i]));
        for (size_t i = 0; i < serial.rhs.size(); ++i)
            load_difference = std::max(load_difference, std::fabs(runs[r].rhs[i] - serial.rhs[i]));
        // The level records hold single precision.
        EXPECT_LE(difference, 1e-6 * scale) << "run " << r;
        EXPECT_LE(load_difference, 1e-6 * load) << "run " << r;
    }
    EXPECT_TRUE(runs[2].v == runs[3].v);
    EXPECT_TRUE(runs[2].rhs == runs[3].rhs);
}

class IncrementalLevelAssembly : public LevelAssemblyTest,
                                 public ::testing::WithParamInterface<LoadedModelCase> {};

// The p-cycles as the run driver takes them: the first level assembled and parked, then each
// cycle assembles only its own level onto the lower levels read back from the work file.
TEST_P(IncrementalLevelAssembly, CyclesOnParkedLevelsEqualTheFullAssembly)
{
    const ModelFile model = GetParam().model();
    testing::internal::CaptureStdout();
    std::vector<DenseSystem> full;
    for (int32_t cycle = 1; cycle <= 3; ++cycle) {
        full.push_back(FullSystem(model, cycle));
        TearDown();
    }

    Prepare(model);
    assembly_state_t state;
    AllocGraphValues(&k11);
    AssembleSystem(0, &state);
    StoreK11Structure();
    StoreK11Values();
    NumberP2Preparation();
    for (int32_t cycle = 1; cycle <= 3; ++cycle) {
        ASSERT_EQ(NumberCycle(cycle), 0);
        RestoreK11Structure();
        InitLevelMatrices();
        BuildLevelGraphs();
        AllocLevelMatrices();
        RestoreK11Values();
        ZeroLevelMatrices();
        RestoreLevelMatrices(cycle);
        LoadDofMap(&dof_map);
        AssembleSystem(0, &state);
        if (cycle < 3)
            StoreLevelMatrices();

        // At p4 the element condenses its interior mode into all its functions: the cycle
        // adds the blocks of the quartic modes and what the condensation changed in the
        // lower levels' blocks and loads, so that the level is the p4 system. (Once the lower
        // levels kept their p3 values, up to 9 % of the largest entry off. On the curved
        // elements the vertex system then kept its first-level blocks and loads, and the lower
        // levels' blocks came from the 15-point rule of their own order: 1.6e-3 of the largest
        // entry and 1.1 % of the largest load off.)
        const DenseSystem k = LevelSystem();
        const DenseSystem& reference = full[cycle - 1];
        const double scale = reference.largest();
        double load = 0.0;
        for (double v : reference.rhs)
            load = std::max(load, std::fabs(v));
        ASSERT_GT(load, 0.0);
        ASSERT_EQ(k.rows, reference.rows);
        for (int32_t i = 0; i < k.rows; ++i) {
            ASSERT_NEAR(k.rhs[i], reference.rhs[i], 1e-6 * load) << "load " << i << " at p_cycle " << cycle;
            for (int32_t j = 0; j < k.rows; ++j)
                ASSERT_NEAR(k(i, j), reference(i, j), 1e-6 * scale) << "entry " << i << ", " << j << " at p_cycle " << cycle;
        }
        ReleaseLevelMatrices();
        EndCycle();
    }
    testing::internal::GetCapturedStdout();
}

INSTANTIATE_TEST_SUITE_P(Models, IncrementalLevelAssembly,
                         ::testing::Values(LoadedModelCase{"straight", LoadedTetrahedra},
                                           LoadedModelCase{"curved", CurvedLoadedTetrahedra}),
                         [](const ::testing::TestParamInfo<LoadedModelCase>& info) { return info.param.name; });

} // namespace
