#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"

namespace {

constexpr double IMPORT_YOUNG = 2.0e11, IMPORT_POISSON = 0.3;
constexpr double IMPORT_STRAIN = 1.0e-3; // of the field u = (IMPORT_STRAIN x, 0, 0)

using DisplacementField = std::function<Vec3d(const Vec3d&)>;

// The stress of the field u = (IMPORT_STRAIN x, 0, 0): xx, xy, xz, yy, yz, zz.
std::array<double, 6> UniformStrainStress()
{
    const double nu = IMPORT_POISSON;
    const double lambda = IMPORT_YOUNG * nu / ((1.0 + nu) * (1.0 - 2.0 * nu)), mu = IMPORT_YOUNG / (2.0 * (1.0 + nu));
    return {(lambda + 2.0 * mu) * IMPORT_STRAIN, 0.0, 0.0, lambda * IMPORT_STRAIN, 0.0, lambda * IMPORT_STRAIN};
}

// A beam 8 x 1 x 1 of 4 x 1 x 1 hexahedra, clamped at x = 0 and pressed on its end x = 8:
// the elements under the pressure stay at order 2 and keep their quadratic field.
ModelFile PressedBeam()
{
    ModelFile m = BoxMesh(4, 1, 1, {8.0, 1.0, 1.0}).build();
    m.materials = {IsotropicMaterial(1, IMPORT_YOUNG, IMPORT_POISSON, 7850.0, 2.5e8)};
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == 8.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), PressureLoad(2, 2, 1.0e6)};
    return m;
}

// A run of the model with the external file written from the field.
SolvedRun SolveWithFile(const ModelFile& m, const DisplacementField& field, const std::vector<std::string>& options)
{
    ScratchDir dir;
    WriteTextFile(dir.file("field.bin"), ExternalDisplacementFile(m, field));
    std::vector<std::string> all = options;
    for (std::string& o : all)
        if (o.back() == ':')
            o += dir.file("field.bin");
    return Solve(m, all);
}

void ExpectDisplacement(const EntityResult& r, const Vec3d& u, double tolerance, size_t entity)
{
    EXPECT_NEAR(r.displacement[0], u.x, tolerance) << "entity " << entity;
    EXPECT_NEAR(r.displacement[1], u.y, tolerance) << "entity " << entity;
    EXPECT_NEAR(r.displacement[2], u.z, tolerance) << "entity " << entity;
}

class ImportAtOrder : public ::testing::TestWithParam<int32_t> {
protected:
    std::string order() const { return "/p:" + std::to_string(GetParam()); }
};

// A zero field replaces the solution whole: no displacement at any vertex or edge and no
// stress anywhere, the elements under the pressure included, although the higher modes and
// the quadratic fields those elements keep were solved.
TEST_P(ImportAtOrder, ZeroFieldGivesNoDisplacementAndNoStress)
{
    const ModelFile m = PressedBeam();
    const SolvedRun r = SolveWithFile(m, [](const Vec3d&) { return Vec3d{0.0, 0.0, 0.0}; },
                                      {order(), "/importdisp:"});
    EXPECT_NE(r.child.output.find("Imported external displacements\n"), std::string::npos) << r.child.output;
    EXPECT_NE(r.child.output.find("order = 3:"), std::string::npos) << "the run reaches p3";
    ASSERT_EQ(r.results.entities3.size(), m.nodes.size() + m.edges.size());
    for (size_t i = 0; i < r.results.entities3.size(); ++i)
        for (int c = 0; c < 6; ++c) {
            EXPECT_EQ(r.results.entities3[i].displacement[c], 0.0f) << "entity " << i;
            EXPECT_EQ(r.results.entities3[i].stress[c], 0.0f) << "entity " << i;
        }
}

// A field of uniform strain comes back as it was written, at every vertex and edge
// midpoint, with its uniform stress at every entity.
TEST_P(ImportAtOrder, UniformStrainComesBackWithItsStress)
{
    const ModelFile m = PressedBeam();
    const DisplacementField field = [](const Vec3d& x) { return Vec3d{IMPORT_STRAIN * x.x, 0.0, 0.0}; };
    const SolvedRun r = SolveWithFile(m, field, {order(), "/importdisp:"});
    const std::vector<Vec3d> points = EntityPoints(m);
    ASSERT_EQ(r.results.entities3.size(), points.size());
    const std::array<double, 6> stress = UniformStrainStress();
    for (size_t i = 0; i < points.size(); ++i) {
        const EntityResult& e = r.results.entities3[i];
        ExpectDisplacement(e, field(points[i]), 1e-6 * 8.0 * IMPORT_STRAIN, i);
        for (int c = 0; c < 6; ++c)
            EXPECT_NEAR(e.stress[c], stress[c], 1e-5 * stress[0]) << "entity " << i << " component " << c;
    }
}

// Subtracting keeps what the file does not give: a zero file writes the plain run, and a
// field of uniform strain takes its displacement and, at every vertex node, its uniform
// stress from the run's, on the elements under the pressure too.
TEST_P(ImportAtOrder, SubtractionKeepsTheSolvedModes)
{
    const ModelFile m = PressedBeam();
    const SolvedRun plain = Solve(m, {order()});
    const SolvedRun none = SolveWithFile(m, [](const Vec3d&) { return Vec3d{0.0, 0.0, 0.0}; },
                                         {order(), "/subtractdisp:"});
    EXPECT_NE(none.child.output.find("Subtracted external displacements\n"), std::string::npos) << none.child.output;
    const DisplacementField field = [](const Vec3d& x) { return Vec3d{IMPORT_STRAIN * x.x, 0.0, 0.0}; };
    const SolvedRun less = SolveWithFile(m, field, {order(), "/subtractdisp:"});
    const std::vector<Vec3d> points = EntityPoints(m);
    ASSERT_EQ(plain.results.entities3.size(), points.size());
    ASSERT_EQ(none.results.entities3.size(), points.size());
    ASSERT_EQ(less.results.entities3.size(), points.size());

    double largest = 0.0;
    for (const EntityResult& e : plain.results.entities3)
        for (float s : e.stress)
            largest = std::max(largest, static_cast<double>(std::fabs(s)));
    const std::array<double, 6> uniform = UniformStrainStress();
    for (size_t i = 0; i < points.size(); ++i) {
        const EntityResult& p = plain.results.entities3[i];
        EXPECT_EQ(none.results.entities3[i].displacement, p.displacement) << "entity " << i;
        for (int c = 0; c < 6; ++c)
            EXPECT_NEAR(none.results.entities3[i].stress[c], p.stress[c], 1e-6 * largest) << "entity " << i;
        const Vec3d f = field(points[i]);
        const Vec3d expected = {p.displacement[0] - f.x, p.displacement[1] - f.y, p.displacement[2] - f.z};
        ExpectDisplacement(less.results.entities3[i], expected, 1e-6 * 8.0 * IMPORT_STRAIN, i);
        // Edges of the elements that keep their quadratic field may take the mean of their
        // ends, which is no linear operation.
        if (i >= m.nodes.size())
            continue;
        for (int c = 0; c < 6; ++c)
            EXPECT_NEAR(less.results.entities3[i].stress[c], p.stress[c] - uniform[c], 1e-5 * (largest + uniform[0]))
                << "entity " << i << " component " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, ImportAtOrder, ::testing::Values(3, 4),
                         [](const ::testing::TestParamInfo<int32_t>& info) { return "p" + std::to_string(info.param); });

// On a solid beam continued by a shell every shell vertex holds two dof rows: a linear field
// comes back unchanged at every entity of both kinds, and the shell nodes do not turn.
TEST(ImportMixedModel, LinearFieldComesBackUnchanged)
{
    int32_t solid_nodes = 0;
    ModelFile m = SolidBeamContinuedByShell(4, {1.0, 0.2, 0.2}, &solid_nodes);
    m.materials = {IsotropicMaterial(1, IMPORT_YOUNG, IMPORT_POISSON, 7850.0, 2.5e8)};
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7)};
    m.addNodeGroup(2, m.nodesWhere([](const Vec3d& p) { return p.x == 2.0; }));
    m.loads.push_back(ForceLoad(2, 2, {0.0, 0.0, -1.0e3}, true));
    const DisplacementField field = [](const Vec3d& x) {
        return Vec3d{1e-3 * x.x + 2e-4 * x.y - 1e-4 * x.z + 1e-5, -3e-4 * x.x + 5e-4 * x.z,
                     4e-4 * x.y - 2e-4 * x.x + 3e-5};
    };
    const SolvedRun r = SolveWithFile(m, field, {"/p:2", "/importdisp:"});
    const std::vector<Vec3d> points = EntityPoints(m);
    size_t at3 = 0, at6 = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        // Shell entities: the shell's own nodes and the edges between them.
        const bool shell = i < m.nodes.size() ? static_cast<int32_t>(i) >= solid_nodes
                                              : m.edges[i - m.nodes.size()].first > solid_nodes &&
                                                    m.edges[i - m.nodes.size()].second > solid_nodes;
        const std::vector<EntityResult>& list = shell ? r.results.entities6 : r.results.entities3;
        size_t& at = shell ? at6 : at3;
        ASSERT_LT(at, list.size()) << "entity " << i;
        const EntityResult& e = list[at++];
        ExpectDisplacement(e, field(points[i]), 1e-6 * 2e-3, i);
        for (int c = 3; c < (shell ? 6 : 3); ++c)
            EXPECT_EQ(e.displacement[c], 0.0f) << "entity " << i;
    }
    EXPECT_EQ(at3, r.results.entities3.size());
    EXPECT_EQ(at6, r.results.entities6.size());
}

// A shell-only model has no place for a field of translations only: the run ends before it
// solves, with the model kind named, whether the file exists or not.
TEST(ImportShellModel, EndsWithAFatalErrorNamingTheModelKind)
{
    ModelFile m = PlateMesh(2, 2, 1.0, 1.0).build();
    m.addNodeGroup(1, m.nodesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.loads = {FixedConstraint(1, 1, 0x3f)};
    for (const char* option : {"/importdisp:", "/subtractdisp:", "/importdisp:missing.bin"}) {
        ScratchDir dir;
        m.write(dir.file("m.msh"));
        WriteTextFile(dir.file("field.bin"), ExternalDisplacementFile(m, [](const Vec3d&) {
                          return Vec3d{0.0, 0.0, 0.0};
                      }));
        std::string o = option;
        if (o.back() == ':')
            o += dir.file("field.bin");
        const ChildResult r = RunKorvath({"/in:m.msh", o}, dir.path());
        EXPECT_EQ(r.status, FatalStatus(1)) << option << r.output;
        EXPECT_NE(r.output.find("Can't apply external displacements to a shell model: the file holds no rotations"),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(r.output.find("Calculating stress"), std::string::npos) << "solved before it ended";
    }
}

} // namespace
