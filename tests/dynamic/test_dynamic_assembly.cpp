#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "control/dof_classes.h"
#include "control/model.h"
#include "dynamic/geometric_stiffness_product.h"
#include "dynamic/marrun_options.h"
#include "dynamic/prestress_input.h"
#include "dynamic/prestress_state.h"
#include "sparse/topology_storage.h"
#include "tests/dynamic/modal_run.h"
#include "tests/dynamic/skinned_box.h"
#include "tests/dynamic/static_results_bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/model_loader.h"
#include "tests/support/model_writer.h"
#include "tests/support/test_math.h"

namespace {

// The prestress: in the solids a compression along x that grows linearly over the box (so
// that no two layers of nodes share their values), in the shells (the box's top face) a
// uniform shortening along x.
constexpr double STRESS0 = -1.0e6, STRAIN = -1.0e-4;
const Vec3d BOX = {2.0, 1.0, 1.0};

double SolidStress(const Vec3d& x) { return STRESS0 * (1.0 + x.x + 0.5 * x.y + 2.0 * x.z); }

ScratchDir* scratch = nullptr;
std::vector<Vec3d> vertex_points; // kept while the model arrays are in memory

// A static results file of the model read, its records in class order: every vertex and
// edge its solid stress (the mid-point's for edges), the shell entities their motion.
void ReadWrittenPrestress()
{
    TopologyArraysGuard topology(TOPOLOGY_EDGE_NODES);
    auto point = [](int32_t e) {
        if (e < n_vertex_nodes)
            return PointOf(e);
        const int32_t* ends = edge_nodes[e - n_vertex_nodes];
        const Vec3d a = PointOf(ends[0]), b = PointOf(ends[1]);
        return Vec3d{0.5 * (a.x + b.x), 0.5 * (a.y + b.y), 0.5 * (a.z + b.z)};
    };
    std::vector<Vec3d> points3, points6;
    for (int32_t j = 0; j < num3Dnodes + num3Dedges; ++j)
        points3.push_back(point(EntityOfClassIndex(j, false)));
    for (int32_t j = 0; j < num6Dnodes + num6Dedges; ++j)
        points6.push_back(point(EntityOfClassIndex(j, true)));
    StaticResultsBytes file;
    file.counts[0] = num3Dnodes;
    file.counts[1] = num3Dedges;
    file.counts[2] = num6Dnodes;
    file.counts[3] = num6Dedges;
    file.value = [&](bool six_dof, int32_t j, int32_t k) {
        const Vec3d& x = (six_dof ? points6 : points3)[j];
        if (k == 0) // xx
            return static_cast<float>(SolidStress(x));
        return six_dof && k == 12 ? static_cast<float>(STRAIN * x.x) : 0.0f;
    };
    const std::string path = scratch->file("prestress.out");
    WriteTextFile(path, file.bytes());
    vertex_points.clear();
    for (int32_t v = 0; v < n_vertex_nodes; ++v)
        vertex_points.push_back(PointOf(v));
    prestress = 1;
    prestress_path = path;
    ReadMixedPrestress();
}

class MixedPrestressAssembly : public ::testing::Test {
protected:
    void SetUp() override { scratch = &dir; }
    void TearDown() override
    {
        ReleaseModalRun();
        stress_state3 = WorkFileArray<SymMat3f>();
        motion_state6 = WorkFileArray<Vec6f>();
        stress_state6 = WorkFileArray<SymMat3f>();
        std::vector<int32_t>().swap(class_index_map);
        scratch = nullptr;
    }
    ScratchDir dir;
};

// A buckling run's second operator is minus the geometric stiffness. For the field v = a x
// along y (zero at the clamp) the solids give a^2 times the integral of their stress, where
// the vertices on the shells carry the stress of their 6-dof records, and the shells
// a^2 t A times their membrane stress along x, E strain / (1 - nu^2).
TEST_F(MixedPrestressAssembly, BucklingOperatorHoldsTheGeometricStiffnessOfBothClasses)
{
    ModelFile m = SkinnedBox(2, BOX);
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7)};
    modal_settings_t s;
    s.type = ST_BUCKLING;
    s.solve = false;
    RunModal(m, s, ReadWrittenPrestress);
    ASSERT_EQ(model_type, MT_MIXED);
    ASSERT_GT(num6Dnodes, 0);
    ASSERT_EQ(p_cycle, 1);

    const double a = 0.01;
    std::vector<Vec3d> x(static_cast<size_t>(n_unknown_nodes), Vec3d{0.0, 0.0, 0.0});
    for (int32_t v = 0; v < n_vertex_nodes; ++v)
        x.at(static_cast<size_t>(EntityToDofNode(v, false))).y = a * vertex_points[v].x;
    std::vector<Vec3d> y(x.size());
    MatrixVectorMulRM_g(y.data(), x.data());
    double energy = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
        energy += x[i].x * y[i].x + x[i].y * y[i].y + x[i].z * y[i].z;

    const double volume = BOX.x * BOX.y * BOX.z;
    const Vec3d centroid = {0.5 * BOX.x, 0.5 * BOX.y, 0.5 * BOX.z};
    const double solids = a * a * SolidStress(centroid) * volume; // linear: its centroid value
    const double membrane = STEEL_YOUNG * STRAIN / (1.0 - STEEL_POISSON * STEEL_POISSON);
    const double shells = a * a * DEFAULT_SHELL_THICKNESS * BOX.x * BOX.y * membrane;
    EXPECT_NEAR(energy, -(solids + shells), 1e-5 * std::fabs(solids + shells));
}

} // namespace
