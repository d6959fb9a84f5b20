#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contact/contact_library.h"
#include "control/base/fatal_error.h"
#include "control/base/solver_log.h"
#include "control/base/work_file.h"
#include "control/globals.h"
#include "control/model/body_loads.h"
#include "control/model/dof_classes.h"
#include "control/model/label_table.h"
#include "control/model/materials.h"
#include "control/model/model.h"
#include "control/model/node_fixes.h"
#include "elements/assembly.h"
#include "elements/element_loop.h"
#include "elements/integrator/element_integrator.h"
#include "sparse/globals.h"
#include "sparse/supercomponents.h"
#include "tests/support/dense_reference.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/granted_threads.h"
#include "tests/support/level_setup.h"
#include "tests/support/level_system.h"
#include "tests/support/model_loader.h"
#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/skinned_box.h"
#include "tests/support/test_math.h"

namespace {

using dense_reference::Dense;
using dense_reference::DenseK11;
using dense_reference::IsPositiveDefinite;

constexpr double GRAVITY = -9.81;
constexpr double STEEL_DENSITY = 7850.0;

// The same system summed element by element from the solid routine, straight into a
// dense matrix: what the loop and the scatter must reproduce.
Dense ReferenceK11()
{
    Dense k(3 * n_vertex_nodes, 3 * n_vertex_nodes);
    elem_t* e = elems;
    for (int32_t number = 1; number <= n_elems; ++number, NextElement(e)) {
        ElementIntegrator integrator(ET_TETRAHEDRON, number, 1, 4, 4);
        elem_info_t& info = integrator.info();
        info.clear();
        info.element_number = number;
        info.order = 1;
        info.n_functions = 4;
        info.n_geometry_nodes = 4;
        info.material = &material_table.materials[e->material_set];
        for (int v = 0; v < 4; ++v) {
            const Vec3f& x = node_xyz[e->slots[v]];
            info.geometry[v] = Vec3d{x.x, x.y, x.z};
        }
        integrator.setElementInfo(info);
        Mat3d blocks[10] = {};
        Vec3d f[4] = {}, r[4] = {};
        std::vector<std::vector<Vec3d>> body(body_loads.size(), std::vector<Vec3d>(4, Vec3d{0.0, 0.0, 0.0}));
        std::vector<Vec3d*> loads = {f, r};
        for (auto& b : body)
            loads.push_back(b.data());
        element_inputs_t inputs;
        inputs.body_loads = body_loads.data();
        inputs.n_body_loads = static_cast<int32_t>(body_loads.size());
        integrator.solidMatrices(blocks, loads.data(), assembly_state_t(), inputs);
        int32_t b = 0;
        for (int32_t i = 0; i < 4; ++i)
            for (int32_t j = i; j < 4; ++j, ++b)
                for (int p = 0; p < 3; ++p)
                    for (int q = 0; q < 3; ++q) {
                        const int32_t row = 3 * e->slots[i] + p, col = 3 * e->slots[j] + q;
                        k(row, col) += blocks[b].a[3 * p + q];
                        if (i != j)
                            k(col, row) += blocks[b].a[3 * p + q];
                    }
    }
    return k;
}

std::vector<std::vector<double>> RigidMotions()
{
    return dense_reference::RigidMotions(node_xyz, n_vertex_nodes, static_cast<size_t>(3 * n_vertex_nodes));
}


ModelFile Box(int32_t n, bool gravity)
{
    ModelFile m = BoxMesh(n, n, n, {1.0, 2.0, 3.0}).build();
    if (gravity) {
        ModelBodyLoad g;
        g.complement = true; // no element is left out
        g.acceleration = {0.0, 0.0, GRAVITY};
        m.tagged.push_back(BodyLoadRecord(g));
    }
    return m;
}

ModelFile ClampedBox(int32_t n)
{
    ModelFile m = Box(n, false);
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& x) { return x.x == 0.0; }));
    m.loads.push_back(FixedConstraint(1, 1, 0x7));
    return m;
}

class AssemblyTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        ReleaseLevelModel();
        omp = 1;
        rbm = false;
        p = 3;
    }
};

// A free box: k11 is the plain sum of its element matrices, and exactly the six rigid
// motions cost no energy.
TEST_F(AssemblyTest, FreeModelIsTheSumOfItsElementsWithSixZeroEnergyModes)
{
    testing::internal::CaptureStdout();
    const bool no_load = AssembleFirstLevel(Box(2, false), 2, true).no_load;
    const std::string out = testing::internal::GetCapturedStdout();

    const Dense k = DenseK11();
    const Dense reference = ReferenceK11();
    ASSERT_EQ(k.rows, reference.rows);
    const double scale = reference.largest();
    for (size_t i = 0; i < k.v.size(); ++i)
        ASSERT_NEAR(k.v[i], reference.v[i], 1e-12 * scale) << "entry " << i;

    // The six rigid motions t + w x x cost nothing, and nothing else does: with them
    // stiffened, the matrix is positive definite.
    std::vector<std::vector<double>> modes = RigidMotions();
    for (size_t m = 0; m < modes.size(); ++m) {
        const std::vector<double> ku = k * modes[m];
        double largest = 0.0;
        for (double v : ku)
            largest = std::max(largest, std::fabs(v));
        EXPECT_LT(largest, 1e-12 * scale) << "mode " << m;
    }
    EXPECT_TRUE(dense_reference::IsPositiveDefiniteBeside(k, modes, scale));
    EXPECT_FALSE(IsPositiveDefinite(k));

    // Unloaded: the run is told so, and the assembly reports it to the level loop, which
    // keeps the first level alone.
    EXPECT_NE(out.find("----- Warning #1: 'No load is defined, producing zero solution'"), std::string::npos) << out;
    EXPECT_TRUE(no_load);
    EXPECT_NE(out.find("maxJacRatio = 0 is reached at element -1\n"), std::string::npos) << out;
    EXPECT_EQ(solver_log.num_threads, 2);
}

// A free box with a 2 mm skin on its top face run on as a fin, assembled as a run assembles
// it: the six rigid motions cost nothing, and nothing else does. The skin and fin's uniform
// turn about their normal with nothing moving, which a solid face does not hold, costs the
// shells' drilling tie, a millionth of G t A over them (once it cost nothing: on any supports
// a solid takes, the system was singular in it).
TEST_F(AssemblyTest, FreeSkinnedBoxWithAFinHasOnlyTheRigidMotionsFree)
{
    constexpr double THICKNESS = 0.002;
    ModelFile m = SkinnedBox(2, {1.0, 0.5, 0.5}, 1);
    for (ModelThickness& t : m.thicknesses)
        t.thickness = THICKNESS;
    testing::internal::CaptureStdout();
    AssembleFirstLevel(m, 2, true);
    testing::internal::GetCapturedStdout();
    // The vertex rows: the first level's edge rows hold nothing yet.
    const DenseSystem all = LevelSystem();
    ASSERT_EQ(k11.n, n_vertex_nodes + 8);
    Dense k(3 * k11.n, 3 * k11.n);
    for (int32_t i = 0; i < k.rows; ++i)
        for (int32_t j = 0; j < k.rows; ++j)
            k(i, j) = all(i, j);
    const double scale = k.largest();

    // Per vertex node its translation rows, and its rotation rows on the skin.
    std::vector<std::vector<double>> modes;
    auto motion = [&](const Vec3d& t, const Vec3d& w) {
        std::vector<double> u(static_cast<size_t>(k.rows), 0.0);
        int32_t turned = 0;
        for (int32_t node = 0; node < n_vertex_nodes; ++node) {
            const Vec3d x{node_xyz[node].x, node_xyz[node].y, node_xyz[node].z};
            const Vec3d d{t.x + w.y * x.z - w.z * x.y, t.y + w.z * x.x - w.x * x.z, t.z + w.x * x.y - w.y * x.x};
            const int32_t a = EntityToDofNode(node, false), c = EntityToDofNode(node, true);
            std::copy(&d.x, &d.x + 3, u.begin() + 3 * a);
            if (c >= 0 && c != a) {
                std::copy(&w.x, &w.x + 3, u.begin() + 3 * c);
                ++turned;
            }
        }
        EXPECT_EQ(turned, 8); // the 6 nodes of the top face and the fin's 2
        return u;
    };
    for (const Vec3d& t : {Vec3d{1, 0, 0}, Vec3d{0, 1, 0}, Vec3d{0, 0, 1}})
        modes.push_back(motion(t, {0, 0, 0}));
    for (const Vec3d& w : {Vec3d{1, 0, 0}, Vec3d{0, 1, 0}, Vec3d{0, 0, 1}})
        modes.push_back(motion({0, 0, 0}, w));
    for (size_t r = 0; r < modes.size(); ++r) {
        const std::vector<double> ku = k * modes[r];
        for (int32_t i = 0; i < k.rows; ++i)
            ASSERT_NEAR(ku[i], 0.0, 1e-12 * scale) << "mode " << r << " row " << i;
    }

    std::vector<double> drilling(static_cast<size_t>(k.rows), 0.0);
    for (int32_t node = 0; node < n_vertex_nodes; ++node) {
        const int32_t a = EntityToDofNode(node, false), c = EntityToDofNode(node, true);
        if (c >= 0 && c != a)
            drilling[3 * c + 2] = 1.0;
    }
    const double tie = 1e-6 * STEEL_YOUNG / (2.0 * (1.0 + STEEL_POISSON)) * THICKNESS * 1.5 * 0.5;
    EXPECT_NEAR(Dot(drilling, k * drilling), tie, 1e-9 * tie);

    EXPECT_TRUE(dense_reference::IsPositiveDefiniteBeside(k, modes, scale));
}

TEST_F(AssemblyTest, ClampedModelIsPositiveDefiniteAndKeepsItsUnconstrainedCopy)
{
    testing::internal::CaptureStdout();
    AssembleFirstLevel(Box(2, false), 1, true);
    const int32_t n = k11.n, n_adj = k11.n_adj;
    std::vector<Mat3d> free_offdiag(k11.offdiag, k11.offdiag + n_adj);
    std::vector<SymMat3d> free_diag(k11.diag, k11.diag + n);
    TearDown();

    AssembleFirstLevel(ClampedBox(2), 1, false);
    testing::internal::GetCapturedStdout();
    int32_t clamped = 0;
    for (int32_t i = 0; i < n_vertex_nodes; ++i)
        if (node_xyz[i].x == 0.0f) {
            ASSERT_EQ(NodeFixMask(node_fixes[i].flags), FIX_TRANSLATIONS);
            EXPECT_EQ(k11.diag[i].xy, 0.0); // the penalty alone
            ++clamped;
        }
    EXPECT_EQ(clamped, 9);
    EXPECT_TRUE(IsPositiveDefinite(DenseK11()));

    // The copy for the reaction forces holds the system before the fixes, in double.
    ASSERT_GE(label_table->stiffness_pos, 0);
    ASSERT_EQ(k11.n, n);
    ASSERT_EQ(k11.n_adj, n_adj);
    work_file.seekStored(label_table->stiffness_pos);
    std::vector<int32_t> xadj(n + 1), adjncy(n_adj);
    std::vector<Mat3d> offdiag(n_adj);
    std::vector<SymMat3d> diag(n);
    std::vector<Vec3d> rhs(n);
    work_file.read(xadj.data(), sizeof(int32_t), xadj.size());
    work_file.read(adjncy.data(), sizeof(int32_t), adjncy.size());
    work_file.read(offdiag.data(), sizeof(Mat3d), offdiag.size());
    work_file.read(diag.data(), sizeof(SymMat3d), diag.size());
    work_file.read(rhs.data(), sizeof(Vec3d), rhs.size());
    EXPECT_TRUE(std::equal(xadj.begin(), xadj.end(), k11.xadj));
    EXPECT_TRUE(std::equal(adjncy.begin(), adjncy.end(), k11.adjncy));
    for (int32_t e = 0; e < n_adj; ++e)
        for (int c = 0; c < 9; ++c)
            ASSERT_EQ(offdiag[e].a[c], free_offdiag[e].a[c]) << "entry " << e;
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_EQ(diag[i].xx, free_diag[i].xx);
        EXPECT_EQ(diag[i].yz, free_diag[i].yz);
        EXPECT_EQ(rhs[i].z, 0.0);
    }
}

// Gravity reaches every vertex as a quarter of the weight of each of its tetrahedra.
TEST_F(AssemblyTest, GravityGivesEachNodeAQuarterOfItsElementsWeight)
{
    testing::internal::CaptureStdout();
    AssembleFirstLevel(Box(2, true), 3, true);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(p, 1); // not lowered: the model is loaded

    std::vector<double> expected(n_vertex_nodes, 0.0);
    elem_t* e = elems;
    for (int32_t k = 0; k < n_elems; ++k, NextElement(e)) {
        Vec3d x[4];
        for (int v = 0; v < 4; ++v) {
            const Vec3f& p = node_xyz[e->slots[v]];
            x[v] = Vec3d{p.x, p.y, p.z};
        }
        const Vec3d a{x[1].x - x[0].x, x[1].y - x[0].y, x[1].z - x[0].z};
        const Vec3d b{x[2].x - x[0].x, x[2].y - x[0].y, x[2].z - x[0].z};
        const Vec3d c{x[3].x - x[0].x, x[3].y - x[0].y, x[3].z - x[0].z};
        const double volume =
            std::fabs(a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) + a.z * (b.x * c.y - b.y * c.x)) /
            6.0;
        for (int v = 0; v < 4; ++v)
            expected[e->slots[v]] += STEEL_DENSITY * GRAVITY * volume / 4.0;
    }
    double total = 0.0;
    for (int32_t i = 0; i < n_vertex_nodes; ++i) {
        EXPECT_EQ(k11.rhs[i].x, 0.0f);
        EXPECT_EQ(k11.rhs[i].y, 0.0f);
        EXPECT_NEAR(k11.rhs[i].z, expected[i], 1e-6 * std::fabs(expected[i])) << "node " << i;
        total += k11.rhs[i].z;
    }
    EXPECT_NEAR(total, STEEL_DENSITY * 6.0 * GRAVITY, 1e-5 * STEEL_DENSITY * 6.0 * 9.81);
}

// The example's total force on its end face reaches the right-hand side whole, on that
// face's nodes alone, and marks the elements that carry it.
TEST_F(AssemblyTest, FaceLoadOfTheExampleReachesItsFaceNodes)
{
    testing::internal::CaptureStdout();
    AssembleFirstLevel(CantileverExample(), 4, false);
    testing::internal::GetCapturedStdout();
    double total = 0.0;
    for (int32_t i = 0; i < n_vertex_nodes; ++i) {
        EXPECT_EQ(k11.rhs[i].x, 0.0f);
        EXPECT_EQ(k11.rhs[i].y, 0.0f);
        if (node_xyz[i].x != 4.0f) {
            EXPECT_EQ(k11.rhs[i].z, 0.0f) << "node " << i;
        }
        total += k11.rhs[i].z;
    }
    EXPECT_NEAR(total, -1.0e5, 1e-6 * 1.0e5);
    int32_t marked = 0;
    elem_t* e = elems;
    for (int32_t k = 0; k < n_elems; ++k, NextElement(e))
        marked += e->face_load_mark;
    EXPECT_GT(marked, 0);
    EXPECT_LT(marked, n_elems);
}

TEST_F(AssemblyTest, OneAndEightThreadsGiveTheSameSystem)
{
    SKIP_UNLESS_GRANTED(8);
    testing::internal::CaptureStdout();
    AssembleFirstLevel(Box(3, true), 1, true);
    const std::vector<Mat3d> offdiag(k11.offdiag, k11.offdiag + k11.n_adj);
    const std::vector<SymMat3d> diag(k11.diag, k11.diag + k11.n);
    const std::vector<Vec3d> rhs(k11.rhs, k11.rhs + k11.n);
    TearDown();
    AssembleFirstLevel(Box(3, true), 8, true);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(solver_log.num_threads, 8);

    ASSERT_EQ(static_cast<size_t>(k11.n_adj), offdiag.size());
    const double scale = DenseK11().largest();
    for (int32_t e = 0; e < k11.n_adj; ++e)
        for (int c = 0; c < 9; ++c)
            ASSERT_NEAR(k11.offdiag[e].a[c], offdiag[e].a[c], 1e-13 * scale) << "entry " << e;
    for (int32_t i = 0; i < k11.n; ++i) {
        EXPECT_NEAR(k11.diag[i].xx, diag[i].xx, 1e-13 * scale);
        EXPECT_NEAR(k11.diag[i].yy, diag[i].yy, 1e-13 * scale);
        EXPECT_NEAR(k11.diag[i].xz, diag[i].xz, 1e-13 * scale);
        EXPECT_NEAR(k11.rhs[i].z, rhs[i].z, 1e-6 * std::fabs(rhs[i].z));
    }
}

// A box whose edges all bend off their chords, with gravity: every element takes the rule
// of curved elements, and each entry of k11 sums the blocks of many elements.
ModelFile CurvedBox(int32_t n)
{
    ModelFile m = Box(n, true);
    for (size_t e = 0; e < m.edges.size(); ++e) {
        const Vec3d& a = m.nodes[m.edges[e].first - 1].xyz;
        const Vec3d& b = m.nodes[m.edges[e].second - 1].xyz;
        const Vec3d mid{0.5 * (a.x + b.x), 0.5 * (a.y + b.y), 0.5 * (a.z + b.z)};
        m.curveEdge(static_cast<int32_t>(e), {mid.x + 0.01 * std::sin(3.0 * mid.y), mid.y,
                                              mid.z + 0.02 * std::sin(2.0 * mid.x + mid.y)});
    }
    return m;
}

// The scatter adds into each entry in the same order on every run: the same bytes.
TEST_F(AssemblyTest, EightThreadsGiveTheSameBytesOnEveryRun)
{
    testing::internal::CaptureStdout();
    const ModelFile m = CurvedBox(4);
    AssembleFirstLevel(m, 8, true);
    const std::vector<Mat3d> offdiag(k11.offdiag, k11.offdiag + k11.n_adj);
    const std::vector<SymMat3d> diag(k11.diag, k11.diag + k11.n);
    const std::vector<Vec3d> rhs(k11.rhs, k11.rhs + k11.n);
    for (int run = 0; run < 6; ++run) {
        TearDown();
        AssembleFirstLevel(m, 8, true);
        ASSERT_EQ(static_cast<size_t>(k11.n_adj), offdiag.size());
        EXPECT_EQ(std::memcmp(k11.offdiag, offdiag.data(), offdiag.size() * sizeof(Mat3d)), 0) << "run " << run;
        EXPECT_EQ(std::memcmp(k11.diag, diag.data(), diag.size() * sizeof(SymMat3d)), 0) << "run " << run;
        EXPECT_EQ(std::memcmp(k11.rhs, rhs.data(), rhs.size() * sizeof(Vec3d)), 0) << "run " << run;
    }
    testing::internal::GetCapturedStdout();
}

struct SpringCase {
    const char* name;
    int32_t slave;     // -1: the first edge
    int8_t base_type;
    double given;      // NaN: to be set
    bool tangential;
};

class ReplacementSpring : public AssemblyTest, public ::testing::WithParamInterface<SpringCase> {};

TEST_P(ReplacementSpring, TakesTheVertexStiffnessAtItsSlave)
{
    const SpringCase c = GetParam();
    testing::internal::CaptureStdout();
    AssembleFirstLevel(Box(1, false), 1, true);
    testing::internal::GetCapturedStdout();
    replSpring = 10.0;

    lib3::TContact spring;
    spring._type = 7;
    spring.baseType = c.base_type;
    spring._sDof = c.slave >= 0 ? c.slave : n_vertex_nodes;
    spring.stiffness[0] = c.given;
    spring.stiffness[1] = -1.0;
    lib3::contactManager->springContacts.push_back(spring);
    lib3::TContact other_type = spring;
    other_type._type = 6;
    other_type.stiffness[0] = std::nan("");
    lib3::contactManager->springContacts.push_back(other_type);

    SetReplacementSpringStiffness();

    auto trace = [](int32_t node) {
        const SymMat3d& d = k11.diag[node];
        return d.xx + d.yy + d.zz;
    };
    const double t = c.slave >= 0 ? trace(c.slave) : 0.5 * (trace(edge_nodes[0][0]) + trace(edge_nodes[0][1]));
    const lib3::TContact& set = lib3::contactManager->springContacts[0];
    if (std::isnan(c.given)) {
        EXPECT_DOUBLE_EQ(set.stiffness[0], t * 10.0 / 3.0);
        EXPECT_DOUBLE_EQ(set.stiffness[1], c.tangential ? t * 10.0 / 3.0 : 0.0);
    } else {
        EXPECT_EQ(set.stiffness[0], c.given);
        EXPECT_EQ(set.stiffness[1], -1.0);
    }
    EXPECT_TRUE(std::isnan(lib3::contactManager->springContacts[1].stiffness[0]));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplacementSpring,
    ::testing::Values(SpringCase{"NodeOfBaseType0", 3, 0, std::nan(""), true},
                      SpringCase{"NodeOfBaseType5", 5, 5, std::nan(""), true},
                      SpringCase{"NodeOfBaseType1", 2, 1, std::nan(""), false},
                      SpringCase{"EdgeTakesTheMeanOfItsEnds", -1, 3, std::nan(""), true},
                      SpringCase{"GivenStiffnessIsKept", 4, 0, 123.0, true}),
    [](const ::testing::TestParamInfo<SpringCase>& info) { return std::string(info.param.name); });

void AssembleUnconstrained()
{
    StdoutToStderr();
    AssembleFirstLevel(Box(1, true), 1, false);
}

void AssembleAtTheHandOverStage()
{
    StdoutToStderr();
    p_cycle = 1;
    p_stage = 0;
    assembly_state_t state;
    AssembleSystem(1, &state);
}

// Only the first shell's face has a thickness.
void AssembleAShellWithoutThickness()
{
    StdoutToStderr();
    ModelFile m = PlateMesh(2, 1, 1.0, 1.0).build();
    m.thicknesses = {{1, 1, DEFAULT_SHELL_THICKNESS}};
    AssembleFirstLevel(m, 2, true);
}

TEST(AssemblyDeathTest, UnconstrainedModelWrongStageAndShellsWithoutThicknessAreFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(AssembleUnconstrained(), ::testing::ExitedWithCode(FatalStatus(17)),
                "Fatal error #17: 'Rigid Body mode exists'");
    EXPECT_EXIT(AssembleAtTheHandOverStage(), ::testing::ExitedWithCode(FatalStatus(1)),
                "Fatal error #1: 'elements_strater and p_cycle don't match'");
    EXPECT_EXIT(AssembleAShellWithoutThickness(), ::testing::ExitedWithCode(FatalStatus(13)),
                "Fatal error #13: 'Shell element [2-4] has no thickness'");
}

// /rbm lets a free body past the rigid-mode check; the box's weight has no balance then,
// and the solve cannot reach its tolerance: the run fails instead of writing what it left.
TEST(AssemblyRun, UnconstrainedModelEndsTheRunUnlessRigidModesAreAllowed)
{
    const std::string bytes = Box(1, true).bytes();
    const ChildResult plain = RunModelBytes(bytes);
    EXPECT_EQ(plain.status, FatalStatus(17)) << plain.output;
    EXPECT_TRUE(PrintedFatal(plain.output, 17, "Rigid Body mode exists")) << plain.output;

    const ChildResult allowed = RunModelBytes(bytes, {"/rbm"});
    EXPECT_EQ(allowed.output.find("Rigid Body mode exists"), std::string::npos) << allowed.output;
    EXPECT_NE(allowed.output.find("Component 0, found 6 rigid body modes"), std::string::npos) << allowed.output;
    EXPECT_EQ(allowed.status, FatalStatus(16)) << allowed.output;
    EXPECT_NE(allowed.output.find("Fatal error #16: '1 solves stopped on stagnation above their tolerance"),
              std::string::npos)
        << allowed.output;
}

// The loop machinery: contiguous blocks per thread, each index once; an Error reaches the
// caller after the region, anything else is fatal with the element's number.
TEST(ElementLoop, RunsEveryIndexOnceInContiguousBlocks)
{
    SKIP_UNLESS_GRANTED(8);
    for (int32_t threads : {1, 3, 8}) {
        std::vector<int32_t> owner(100, -1);
        RunElementLoop(
            100, threads, [&owner](int32_t i, int32_t t) { owner[i] = t; }, [](int32_t i) { return i + 1; });
        EXPECT_TRUE(std::is_sorted(owner.begin(), owner.end())) << threads << " threads";
        EXPECT_EQ(owner.front(), 0);
        EXPECT_EQ(owner.back(), threads - 1);
        EXPECT_EQ(solver_log.num_threads, threads);
    }
    RunElementLoop(0, 4, [](int32_t, int32_t) { FAIL(); }, [](int32_t i) { return i; });
}

TEST(ElementLoop, AnErrorReachesTheCallerAfterTheRegion)
{
    try {
        RunElementLoop(
            64, 4,
            [](int32_t i, int32_t) {
                if (i == 40 || i == 17)
                    throw Error(21, "element %d", i);
            },
            [](int32_t i) { return i + 1; });
        FAIL() << "no Error";
    } catch (const Error& e) {
        EXPECT_EQ(e.code, 21);
    }
}

void FailWithAStandardException()
{
    StdoutToStderr();
    RunElementLoop(
        30, 3,
        [](int32_t i, int32_t) {
            if (i == 12)
                throw std::runtime_error("no convergence");
        },
        [](int32_t i) { return 100 + i; });
}

TEST(ElementLoopDeathTest, AnyOtherFailureIsFatalWithTheElementNumber)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(FailWithAStandardException(), ::testing::ExitedWithCode(FatalStatus(1)),
                "Fatal error #1: 'Evaluation of element 112 failed: no convergence'");
}


// Two boxes joined by a spring pair: every spring is a contact pair element of k11, so
// moving the upper box rigidly stores the springs' energy, their normal stiffness along the
// normal and their tangential one across it, and moving both boxes together stores none.
TEST_F(AssemblyTest, SpringPairElementsStoreTheSpringEnergy)
{
    ModelContactPair pair;
    pair.type = 6;
    pair.normals = {Vec3d{0, 0, 1}, Vec3d{0, 0, -1}};
    pair.stiffness = {3e9, 2e8};
    pair.distance = 0.1;
    int32_t lower_nodes = 0;
    const ModelFile model = TwoBoxesWithPair(1, 2, pair, &lower_nodes);
    for (int32_t threads : {1, 3}) {
        SCOPED_TRACE(threads);
        testing::internal::CaptureStdout();
        AssembleFirstLevel(model, threads, true);
        testing::internal::GetCapturedStdout();
        const std::vector<lib3::TContact>& springs = lib3::contactManager->springContacts;
        ASSERT_FALSE(springs.empty());
        double kn = 0.0, kt = 0.0;
        for (const lib3::TContact& c : springs) {
            kn += c.stiffness[0];
            kt += c.stiffness[1];
        }
        EXPECT_NEAR(kn, pair.stiffness[0], 1e-9 * pair.stiffness[0]);
        EXPECT_NEAR(kt, pair.stiffness[1], 1e-9 * pair.stiffness[0]);
        const Dense k = DenseK11();
        auto energy = [&](int axis, int32_t first_moved) {
            std::vector<double> u(static_cast<size_t>(k.rows), 0.0);
            for (int32_t i = first_moved; i < k11.n; ++i)
                u[3 * i + axis] = 1.0;
            double e = 0.0;
            for (int32_t r = 0; r < k.rows; ++r)
                for (int32_t c = 0; c < k.rows; ++c)
                    e += u[r] * k(r, c) * u[c];
            return e;
        };
        EXPECT_NEAR(energy(2, lower_nodes), kn, 1e-9 * kn);
        EXPECT_NEAR(energy(0, lower_nodes), kt, 1e-9 * kn);
        EXPECT_NEAR(energy(1, lower_nodes), kt, 1e-9 * kn);
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_NEAR(energy(axis, 0), 0.0, 1e-9 * kn);
        ReleaseLevelModel();
    }
}

} // namespace
