#include "dynamic/response_rhs.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/model/model_queries.h"
#include "dynamic/edge_transforms.h"
#include "dynamic/eigen_driver.h"
#include "elements/assembly.h"
#include "elements/assembly_state.h"
#include "elements/integrator/shape_functions.h"
#include "sparse/globals.h"
#include "sparse/level/entity_dofs.h"
#include "tests/dynamic/free_rows_mass.h"
#include "tests/dynamic/modal_run.h"
#include "tests/support/skinned_box.h"
#include "tests/support/level_setup.h"
#include "tests/support/model_writer.h"
#include "tests/support/test_math.h"

namespace {

// A beam of rectangular section clamped at x = 0, a shell skin on its top face z = H, a
// total force spread over its end face x = L.
constexpr double L = 2.0, B = 0.25, H = 0.5;
const Vec3d FORCE = {300.0, -1000.0, 2000.0};

ModelFile LoadedSkinnedBeam()
{
    ModelFile m = SkinnedBox(4, {L, B, H});
    for (ModelThickness& t : m.thicknesses)
        t.thickness = 1e-2 * B;
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == L; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, FORCE, true)};
    return m;
}

Vec3d At(int32_t vertex) { return Vec3d{node_xyz[vertex].x, node_xyz[vertex].y, node_xyz[vertex].z}; }

// The mid-point of a vertex is the vertex, of an edge the mean of its ends.
Vec3d PointOf(int32_t entity)
{
    if (entity < n_vertex_nodes)
        return At(entity);
    const int32_t* ends = edge_nodes[entity - n_vertex_nodes];
    const Vec3d a = At(ends[0]), b = At(ends[1]);
    return Vec3d{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
}

// The support's static field is the rigid motion a + theta x p of the whole model.
const Vec3d SHIFT = {1e-3, -2e-3, 5e-4}, TURN = {2e-4, 1e-3, -3e-4};

Vec3d Rigid(const Vec3d& p)
{
    const Vec3d t = Cross(TURN, p);
    return Vec3d{SHIFT.x + t.x, SHIFT.y + t.y, SHIFT.z + t.z};
}

class RigidBase final : public BaseExcitations {
public:
    int32_t count() const override { return 1; }
    void displacements3(int32_t, std::vector<Vec3d>* out) const override
    {
        out->clear();
        for (int32_t k = 0; k < num3Dnodes + num3Dedges; ++k)
            out->push_back(Rigid(PointOf(EntityOfClassIndex(k, false))));
    }
    void motions6(int32_t, std::vector<Vec6d>* out) const override
    {
        out->clear();
        for (int32_t k = 0; k < num6Dnodes + num6Dedges; ++k) {
            const Vec3d u = Rigid(PointOf(EntityOfClassIndex(k, true)));
            out->push_back(Vec6d{u.x, u.y, u.z, TURN.x, TURN.y, TURN.z});
        }
    }
    void results(int32_t, NodalResults* out) const override { *out = NodalResults(); }
};

// The frequency response of the loaded skinned beam with the rigid base motion, its first
// two modes. Before the eigen solve, while the level's masses are in memory, the mass
// image of the motion is taken with the eigen solver's own operator.
class MixedResponseRhs : public ::testing::Test {
protected:
    void SetUp() override
    {
        base_excitations = &base;
        modal_settings_t s;
        s.type = ST_FREQUENCY_RESPONSE;
        s.modes = 2;
        s.eps = 1e-6;
        s.solve = false;
        output = RunModal(LoadedSkinnedBeam(), s);
        AllocModelArrays();
        RestoreModelArrays();
        motion = Hierarchic(Rigid, TURN);
        image = FreeRowsOfTheMassImage(motion);
        testing::internal::CaptureStdout();
        level_solution_t level;
        SolveEigenProblem(level);
        output += testing::internal::GetCapturedStdout();
        AllocModelArrays();
        RestoreModelArrays();
        if (p_cycle > 0 && !entity_dofs.edge_dofs) {
            AllocEntityDofs(&entity_dofs);
            RestoreEntityDofs(&entity_dofs, false, -1);
        }
    }
    void TearDown() override
    {
        base_excitations = nullptr;
        rhs_projections.clear();
        response_rhs.clear();
        ReleaseModalRun();
    }

    // A field of the level in hierarchic form: f at every vertex row (rotation rows from
    // turn), the quadratic mode of every solid edge from f at its mid-point.
    static std::vector<Vec3d> Hierarchic(const std::function<Vec3d(const Vec3d&)>& f, const Vec3d& turn)
    {
        std::vector<Vec3d> u(static_cast<size_t>(LevelFieldLength()), Vec3d{0.0, 0.0, 0.0});
        for (int32_t v = 0; v < n_vertex_nodes; ++v) {
            u[EntityToDofNode(v, false)] = f(At(v));
            if (EntityDofClass(v).six_dof)
                u[EntityToDofNode(v, true)] = turn;
        }
        for (int32_t e = 0; e < n_edges; ++e) {
            const int32_t row = lib3::EdgeModeRow(e);
            if (row < 0)
                continue;
            const Vec3d m = f(PointOf(n_vertex_nodes + e));
            const Vec3d a = f(At(edge_nodes[e][0])), b = f(At(edge_nodes[e][1]));
            u[row] = Vec3d{(m.x - (a.x + b.x) / 2) / edge_mode_mid, (m.y - (a.y + b.y) / 2) / edge_mode_mid,
                           (m.z - (a.z + b.z) / 2) / edge_mode_mid};
        }
        return u;
    }

    static double Dot(const std::vector<Vec3f>& a, const std::vector<Vec3d>& b)
    {
        double s = 0.0;
        for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
            s += a[i].x * b[i].x + a[i].y * b[i].y + a[i].z * b[i].z;
        return s;
    }

    RigidBase base;
    std::string output;
    std::vector<Vec3d> motion, image; // the rigid motion in hierarchic form, Q M times it
};

// The base excitation's projections are minus the modes' mass product with the rigid motion,
// the lumped mass on the motion in hierarchic form (zero quadratic modes) taken to the free
// rows: every vertex, rotation and edge row in its place, the solid edges under the skin
// included.
TEST_F(MixedResponseRhs, BaseExcitationProjectsMinusTheMassTimesTheRigidMotion)
{
    ASSERT_EQ(model_type, MT_MIXED);
    ASSERT_EQ(nModesOutput, 2) << output;
    ASSERT_EQ(rhs_projections.size(), 2u) << output;
    ASSERT_GT(LevelFieldLength(), DofNodeCount(true));
    const int32_t n = LevelFieldLength();
    ASSERT_EQ(image.size(), static_cast<size_t>(n));
    for (int32_t k = 0; k < 2; ++k) {
        double want = 0.0, scale = 0.0;
        for (int32_t i = 0; i < n; ++i) {
            const Vec3d& x = output_modes[k].x[i];
            const double term = x.x * image[i].x + x.y * image[i].y + x.z * image[i].z;
            want -= term;
            scale += std::fabs(term);
        }
        ASSERT_GT(std::fabs(want), 1e-3 * scale) << k;
        EXPECT_NEAR(rhs_projections[1][k], want, 1e-6 * scale) << "mode " << k;
    }
}

// The force load's right-hand side does on every p2 field the work of the traction F / A of
// the end face (0 <= y <= B, 0 <= z <= H): on a translation t it is F . t, on the quadratic
// field (y^2, y z, z^2) it is Fx B^2 / 3 + Fy B H / 4 + Fz H^2 / 3. Both hold only when the
// edge rows of the face, the one under the skin included, are where the level has them.
TEST_F(MixedResponseRhs, ForceLoadDoesTheWorkOfItsTractionOnQuadraticFields)
{
    ASSERT_EQ(model_type, MT_MIXED);
    ASSERT_FALSE(response_rhs.empty()) << output;
    WorkFileArray<Vec3f>& rhs = response_rhs[0];
    rhs.restore();
    ASSERT_EQ(rhs.items.size(), static_cast<size_t>(LevelFieldLength()));
    const Vec3d none{0.0, 0.0, 0.0};
    struct Case {
        const char* name;
        std::function<Vec3d(const Vec3d&)> field;
        double work;
    };
    const Case cases[] = {
        {"x translation", [](const Vec3d&) { return Vec3d{1.0, 0.0, 0.0}; }, FORCE.x},
        {"z translation", [](const Vec3d&) { return Vec3d{0.0, 0.0, 1.0}; }, FORCE.z},
        {"quadratic", [](const Vec3d& p) { return Vec3d{p.y * p.y, p.y * p.z, p.z * p.z}; },
         FORCE.x * B * B / 3 + FORCE.y * B * H / 4 + FORCE.z * H * H / 3},
    };
    const double size = std::fabs(FORCE.x) + std::fabs(FORCE.y) + std::fabs(FORCE.z);
    for (const Case& c : cases)
        EXPECT_NEAR(Dot(rhs.items, Hierarchic(c.field, none)), c.work, 1e-6 * size) << c.name;
}

// Per entity its load rows: 2 e the translation (an edge's quadratic mode), 2 e + 1 the
// rotation of a shell vertex; rows is the level's load at row i.
template <class Row>
std::vector<Vec3d> LoadsByEntity(Row row)
{
    std::vector<Vec3d> loads(2 * static_cast<size_t>(n_entities), Vec3d{0.0, 0.0, 0.0});
    for (int32_t v = 0; v < n_vertex_nodes; ++v) {
        loads[2 * v] = row(EntityToDofNode(v, false));
        if (EntityDofClass(v).six_dof)
            loads[2 * v + 1] = row(EntityToDofNode(v, true));
    }
    for (int32_t e = 0; e < n_edges; ++e)
        if (EdgeLevelDof(e, 0) >= 0)
            loads[2 * (n_vertex_nodes + e)] = row(EdgeLevelDof(e, 0));
    return loads;
}

Vec3d ToVec3d(const Vec3f& v) { return Vec3d{v.x, v.y, v.z}; }

// The force load's right-hand side of the frequency response holds at every entity's rows
// what the static solver's full assembly of the same p2 level puts there.
TEST_F(MixedResponseRhs, ForceLoadIsTheStaticAssemblysLoadVector)
{
    ASSERT_FALSE(response_rhs.empty()) << output;
    WorkFileArray<Vec3f>& rhs = response_rhs[0];
    rhs.restore();
    const std::vector<Vec3d> response = LoadsByEntity([&](int32_t i) { return ToVec3d(rhs.items.at(i)); });
    base_excitations = nullptr;
    rhs_projections.clear();
    response_rhs.clear();
    ReleaseModalRun();

    testing::internal::CaptureStdout();
    solution_type = ST_STRESS;
    PrepareLevelModel(LoadedSkinnedBeam(), 2);
    SetAllMarks(1);
    ASSERT_EQ(NumberLevelsUpTo(1), 0);
    assembly_state_t state;
    AssembleSystem(1, &state);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(model_type, MT_MIXED);
    const std::vector<Vec3d> assembled = LoadsByEntity(
        [](int32_t i) { return i < k11.n ? k11.rhs[i] : k22.rhs[i - k11.n]; });

    const double size = std::fabs(FORCE.x) + std::fabs(FORCE.y) + std::fabs(FORCE.z);
    int32_t loaded_modes = 0;
    for (size_t i = 0; i < assembled.size(); ++i) {
        EXPECT_NEAR(response[i].x, assembled[i].x, 1e-6 * size) << "row of entity " << i / 2;
        EXPECT_NEAR(response[i].y, assembled[i].y, 1e-6 * size) << "row of entity " << i / 2;
        EXPECT_NEAR(response[i].z, assembled[i].z, 1e-6 * size) << "row of entity " << i / 2;
        loaded_modes += i / 2 >= static_cast<size_t>(n_vertex_nodes) && assembled[i].x != 0.0;
    }
    EXPECT_GT(loaded_modes, 0);
}

} // namespace
