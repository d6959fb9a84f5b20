#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "dynamic/geometric_stiffness_product.h"
#include "dynamic/marrun_options.h"
#include "dynamic/prestress_input.h"
#include "dynamic/prestress_state.h"
#include "elements/block_scatter.h"
#include "sparse/level/topology_storage.h"
#include "tests/dynamic/modal_run.h"
#include "tests/support/skinned_box.h"
#include "tests/dynamic/static_results_bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/model_loader.h"
#include "tests/support/model_writer.h"
#include "tests/support/test_math.h"

namespace {

const Vec3d BOX = {2.0, 1.0, 1.0};
constexpr double STRESS0 = -1.0e6, STRAIN = -1.0e-4;

// A compression along x that grows linearly over the box, so that no two layers of nodes
// share their values.
double LinearStress(const Vec3d& x) { return STRESS0 * (1.0 + x.x + 0.5 * x.y + 2.0 * x.z); }
// One whose edges carry quadratic coefficients of their own.
double QuadraticStress(const Vec3d& x) { return LinearStress(x) + STRESS0 * (x.x * x.x - 3.0 * x.y * x.z); }

// What the prestress file written for the next run holds: the solid stress xx at every
// vertex and edge (the mid-point's for edges), and the shortening along x of the shells.
double (*solid_stress)(const Vec3d&) = LinearStress;
double shell_strain = 0.0;
ScratchDir* scratch = nullptr;

// The point of an entity: a vertex's, an edge's mid-point.
Vec3d EntityPoint(int32_t e)
{
    if (e < n_vertex_nodes)
        return PointOf(e);
    const int32_t* ends = edge_nodes[e - n_vertex_nodes];
    const Vec3d a = PointOf(ends[0]), b = PointOf(ends[1]);
    return Vec3d{0.5 * (a.x + b.x), 0.5 * (a.y + b.y), 0.5 * (a.z + b.z)};
}

// The field of the test per entity, and the level's dof of each, kept from the run while
// the model arrays are in memory.
struct level_field_t {
    std::vector<Vec3d> points;
    std::vector<int32_t> dofs;
};
level_field_t level_field;

// A static results file of the model read, its records in class order, read as Marrun
// reads its prestress.
void ReadWrittenPrestress()
{
    TopologyArraysGuard topology(TOPOLOGY_EDGE_NODES);
    std::vector<Vec3d> points3, points6;
    for (int32_t j = 0; j < num3Dnodes + num3Dedges; ++j)
        points3.push_back(EntityPoint(EntityOfClassIndex(j, false)));
    for (int32_t j = 0; j < num6Dnodes + num6Dedges; ++j)
        points6.push_back(EntityPoint(EntityOfClassIndex(j, true)));
    StaticResultsBytes file;
    file.counts[0] = num3Dnodes;
    file.counts[1] = num3Dedges;
    file.counts[2] = num6Dnodes;
    file.counts[3] = num6Dedges;
    file.value = [&](bool six_dof, int32_t j, int32_t k) {
        const Vec3d& x = (six_dof ? points6 : points3)[j];
        if (k == 0) // xx
            return static_cast<float>(solid_stress(x));
        return six_dof && k == 12 ? static_cast<float>(shell_strain * x.x) : 0.0f;
    };
    const std::string path = scratch->file("prestress.out");
    WriteTextFile(path, file.bytes());
    level_field.points.clear();
    for (int32_t e = 0; e < n_entities; ++e)
        level_field.points.push_back(EntityPoint(e));
    prestress = 1;
    prestress_path = path;
    ReadPrestress();
    ReadMixedPrestress();
}

// The model's buckling level assembled with the written prestress; the translation dof of
// every entity on it (vertices' dof nodes, edges' quadratic modes) kept.
void AssembleBucklingLevel(const ModelFile& m)
{
    modal_settings_t s;
    s.type = ST_BUCKLING;
    s.solve = false;
    RunModal(m, s, ReadWrittenPrestress);
    ASSERT_EQ(p_cycle, 1);
    level_field.dofs.clear();
    for (int32_t e = 0; e < n_entities; ++e)
        level_field.dofs.push_back(e < n_vertex_nodes ? EntityToDofNode(e, false) : GetEdgeDof(0, e));
}

// x^T G x of the buckling operator for the field u(entity point, edge) on the entities'
// dofs: a vertex's value, an edge's quadratic coefficient.
double SecondOperatorEnergy(Vec3d (*u)(const Vec3d&, bool))
{
    std::vector<Vec3d> x(static_cast<size_t>(n_unknown_nodes), Vec3d{0.0, 0.0, 0.0});
    for (int32_t e = 0; e < n_entities; ++e)
        x.at(static_cast<size_t>(level_field.dofs.at(e))) = u(level_field.points[e], e >= n_vertex_nodes);
    std::vector<Vec3d> y(x.size());
    MatrixVectorMulRM_g(y.data(), x.data());
    double energy = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
        energy += x[i].x * y[i].x + x[i].y * y[i].y + x[i].z * y[i].z;
    return energy;
}

constexpr double SLOPE = 0.01;
// v = a x along y: no quadratic mode, zero at x = 0.
Vec3d Sliding(const Vec3d& p, bool edge) { return Vec3d{0.0, edge ? 0.0 : SLOPE * p.x, 0.0}; }
// Values without a pattern at the vertices and on the edges' quadratic modes.
Vec3d Scattered(const Vec3d& p, bool)
{
    return Vec3d{std::sin(3.1 * p.x + 1.7 * p.y), std::cos(2.3 * p.z - 0.9 * p.x), std::sin(1.3 * p.y * p.z + p.x)};
}

class MixedPrestressAssembly : public ::testing::Test {
protected:
    void SetUp() override { scratch = &dir; }
    void TearDown() override
    {
        release();
        scratch = nullptr;
        solid_stress = LinearStress;
        shell_strain = 0.0;
    }
    static void release()
    {
        ReleaseModalRun();
        stress_state3 = WorkFileArray<SymMat3f>();
        motion_state6 = WorkFileArray<Vec6f>();
        stress_state6 = WorkFileArray<SymMat3f>();
        std::vector<int32_t>().swap(class_index_map);
    }
    ScratchDir dir;
};

// A buckling run's second operator is minus the geometric stiffness. For the field v = a x
// along y the solids give a^2 times the integral of their stress, where the vertices on the
// shells carry the stress of their 6-dof records, and the shells a^2 t A times their
// membrane stress along x, E strain / (1 - nu^2).
TEST_F(MixedPrestressAssembly, BucklingOperatorHoldsTheGeometricStiffnessOfBothClasses)
{
    ModelFile m = SkinnedBox(2, BOX);
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7)};
    shell_strain = STRAIN;
    AssembleBucklingLevel(m);
    ASSERT_EQ(model_type, MT_MIXED);
    ASSERT_GT(num6Dnodes, 0);
    const double energy = SecondOperatorEnergy(Sliding);

    const Vec3d centroid = {0.5 * BOX.x, 0.5 * BOX.y, 0.5 * BOX.z};
    const double solids = SLOPE * SLOPE * LinearStress(centroid) * BOX.x * BOX.y * BOX.z; // linear: its centroid value
    const double membrane = STEEL_YOUNG * STRAIN / (1.0 - STEEL_POISSON * STEEL_POISSON);
    const double shells = SLOPE * SLOPE * DEFAULT_SHELL_THICKNESS * BOX.x * BOX.y * membrane;
    EXPECT_NEAR(energy, -(solids + shells), 1e-5 * std::fabs(solids + shells));
}

// Shells without a motion add no geometric stiffness, so the skinned box under a stress
// with quadratic edge parts must hold the geometric stiffness of the bare box of the same
// tetrahedra, on the quadratic modes too, where the solid edges on the shells (6-dof
// entities) have quadratic modes of the solids.
TEST_F(MixedPrestressAssembly, SkinnedBoxHoldsTheGeometricStiffnessOfTheBareBox)
{
    solid_stress = QuadraticStress;
    AssembleBucklingLevel(SkinnedBox(2, BOX));
    ASSERT_EQ(model_type, MT_MIXED);
    int32_t solid_edges_on_shells = 0;
    for (int32_t e = n_vertex_nodes; e < n_entities; ++e)
        solid_edges_on_shells += EntityDofClass(e).six_dof && GetEdgeDof(0, e) >= 0;
    EXPECT_GT(solid_edges_on_shells, 0);
    const double skinned = SecondOperatorEnergy(Scattered);
    release();

    AssembleBucklingLevel(BoxMesh(2, 1, 1, BOX).build());
    ASSERT_EQ(model_type, MT_3D);
    const double bare = SecondOperatorEnergy(Scattered);
    EXPECT_NE(bare, 0.0);
    EXPECT_NEAR(skinned, bare, 1e-9 * std::fabs(bare));
}

} // namespace
