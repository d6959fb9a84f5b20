#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "dynamic/marrun_options.h"
#include "dynamic/model_reader_dyn.h"
#include "dynamic/prestress_input.h"
#include "elements/integrator/shape_functions.h"
#include "elements/prestress_inputs.h"
#include "tests/support/skinned_box.h"
#include "tests/dynamic/static_results_bytes.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/model_loader.h"
#include "tests/support/model_run.h"

namespace {

// A steel cantilever box under an end force: a different stress at every vertex.
ModelFile SolidCantilever()
{
    ModelFile m = BoxMesh(2, 1, 1, {2.0, 1.0, 1.0}).build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == 2.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 3.0e4, -1.0e5}, true)};
    return m;
}

// A shell plate held along x = 0 under a pressure: every vertex moves and turns its own way.
ModelFile ShellPlate()
{
    ModelFile m = PlateMesh(2, 2, 1.0, 1.0).build();
    m.addNodeGroup(1, m.nodesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    std::vector<int32_t> faces;
    for (int32_t f = 0; f < static_cast<int32_t>(m.faces.size()); ++f)
        faces.push_back(f);
    m.addFaceGroup(2, faces);
    m.loads = {FixedConstraint(1, 1, 0x3f), PressureLoad(2, 2, 1.0e3)};
    return m;
}

constexpr double SKIN_TOP = 1.0; // the skinned box's top face, where its shells lie

// The skinned box clamped at x = 0 and bent and twisted by an end force: its solid and its
// shell entities each carry their own stress.
ModelFile SkinnedCantilever()
{
    ModelFile m = SkinnedBox(2, {2.0, 1.0, SKIN_TOP});
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addNodeGroup(2, m.nodesWhere([](const Vec3d& p) { return p.x == 2.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 3.0e4, -1.0e5}, true)};
    return m;
}

// Korvath's results of a model, solved once for the whole suite.
struct StaticRun {
    ModelFile model;
    ScratchDir dir;
    std::string path;
    std::string bytes;
    ResultsFile results;

    explicit StaticRun(ModelFile m) : model(std::move(m))
    {
        model.write(dir.file("m.msh"));
        const ChildResult run = RunKorvath({"/in:m.msh", "/p:2"}, dir.path());
        EXPECT_EQ(run.status, 0) << run.output;
        path = dir.file("m.out");
        bytes = ReadWholeFile(path);
        results = ReadResultsFile(path);
    }

    // The model read by the dynamic solver's reader with the file as its prestress path; flag
    // 0 is a run without the options prestress and buckling.
    void readWithPrestress(const std::string& file, int32_t flag = 1) const
    {
        stress_state3 = WorkFileArray<SymMat3f>();
        motion_state6 = WorkFileArray<Vec6f>();
        stress_state6 = WorkFileArray<SymMat3f>();
        prestress = flag;
        prestress_path = file;
        LoadModelWith(model, [](FILE* f) { ReadModelDyn(f); });
        prestress = 0;
    }
};

std::array<float, 6> Packed(const SymMat3f& s) { return {s.xx, s.xy, s.xz, s.yy, s.yz, s.zz}; }

// The quadratic coefficient of an edge's stress over its ends' stresses, as the reader
// forms it.
std::array<float, 6> Coefficient(const std::array<float, 6>& mid, const std::array<float, 6>& a,
                                 const std::array<float, 6>& b)
{
    std::array<float, 6> c;
    for (int k = 0; k < 6; ++k)
        c[k] = static_cast<float>((mid[k] - 0.5 * (static_cast<double>(a[k]) + b[k])) / edge_mode_mid);
    return c;
}

class PrestressInput : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        solid = std::make_unique<StaticRun>(SolidCantilever());
        shell = std::make_unique<StaticRun>(ShellPlate());
        mixed = std::make_unique<StaticRun>(SkinnedCantilever());
    }
    static void TearDownTestSuite()
    {
        solid.reset();
        shell.reset();
        mixed.reset();
    }
    void TearDown() override
    {
        ReleaseModel();
        std::vector<int32_t>().swap(class_index_map);
    }

    static std::unique_ptr<StaticRun> solid, shell, mixed;
};

std::unique_ptr<StaticRun> PrestressInput::solid, PrestressInput::shell, PrestressInput::mixed;

// Every vertex keeps its stress and every edge its quadratic coefficient: a wrong record
// stride shifts every value after the first.
TEST_F(PrestressInput, SolidVerticesAndEdgesAreReadBack)
{
    const ResultsFile& r = solid->results;
    ASSERT_TRUE(r.ok) << r.error;
    solid->readWithPrestress(solid->path);
    stress_state3.restore();
    ASSERT_EQ(stress_state3.items.size(), static_cast<size_t>(n_entities));
    EXPECT_TRUE(motion_state6.items.empty());
    EXPECT_LT(motion_state6.stored_pos, 0);
    EXPECT_EQ(prestress_n6_nodes, 0);
    ASSERT_EQ(r.entities3.size(), static_cast<size_t>(n_entities));
    for (int32_t v = 0; v < n_vertex_nodes; ++v)
        EXPECT_EQ(Packed(stress_state3.items[v]), r.entities3[v].stress) << "vertex " << v;
    EXPECT_NE(r.entities3[0].stress, r.entities3[1].stress);
    for (int32_t e = 0; e < n_edges; ++e) {
        const std::array<float, 6>& mid = r.entities3[n_vertex_nodes + e].stress;
        const std::array<float, 6>& a = r.entities3[edge_nodes[e][0]].stress;
        const std::array<float, 6>& b = r.entities3[edge_nodes[e][1]].stress;
        EXPECT_EQ(Packed(stress_state3.items[n_vertex_nodes + e]), Coefficient(mid, a, b)) << "edge " << e;
    }
}

TEST_F(PrestressInput, ShellMotionsAreReadBack)
{
    const ResultsFile& r = shell->results;
    ASSERT_TRUE(r.ok) << r.error;
    shell->readWithPrestress(shell->path);
    motion_state6.restore();
    EXPECT_TRUE(stress_state3.items.empty());
    EXPECT_EQ(prestress_n6_nodes, n_vertex_nodes);
    ASSERT_EQ(motion_state6.items.size(), static_cast<size_t>(n_entities));
    ASSERT_EQ(r.entities6.size(), static_cast<size_t>(n_entities));
    for (int32_t i = 0; i < n_entities; ++i) {
        std::array<float, 6> got;
        std::memcpy(got.data(), &motion_state6.items[i], sizeof got);
        EXPECT_EQ(got, r.entities6[i].displacement) << "entity " << i;
    }
    EXPECT_NE(r.entities6[n_vertex_nodes - 1].displacement[2], 0.0f);
}

// Korvath's own file of a model whose solids share nodes with shells. The classes are found
// here from the geometry: the top face's vertices and edges lie on the shells. Every entity
// of the solids finds the stress of its own record: a 3-dof record, or the first stress set
// of the 6-dof record where it lies on a shell; edges as the coefficient over their ends.
// Every shell vertex finds its own motion.
TEST_F(PrestressInput, MixedModelEntitiesFindTheirOwnRecordsOfAKorvathFile)
{
    const ResultsFile& r = mixed->results;
    ASSERT_TRUE(r.ok) << r.error;
    mixed->readWithPrestress(mixed->path);
    ASSERT_EQ(model_type, MT_MIXED);
    auto on_top = [](int32_t v) { return node_xyz[v].z == static_cast<float>(SKIN_TOP); };
    std::vector<bool> six(static_cast<size_t>(n_entities));
    std::vector<int32_t> place(static_cast<size_t>(n_entities));
    int32_t count3 = 0, count6 = 0, vertices3 = 0;
    bool solid_edge_after_a_shell_edge = false;
    for (int32_t e = 0; e < n_entities; ++e) {
        const int32_t* ends = e < n_vertex_nodes ? nullptr : edge_nodes[e - n_vertex_nodes];
        six[e] = ends ? on_top(ends[0]) && on_top(ends[1]) : on_top(e);
        place[e] = six[e] ? count6++ : count3++;
        solid_edge_after_a_shell_edge |= ends && !six[e] && count6 > static_cast<int32_t>(r.num6Dnodes);
        if (e == n_vertex_nodes - 1)
            vertices3 = count3;
    }
    ASSERT_EQ(r.num3Dnodes, vertices3);
    ASSERT_EQ(r.num6Dnodes, n_vertex_nodes - vertices3);
    ASSERT_EQ(r.entities3.size(), static_cast<size_t>(count3));
    ASSERT_EQ(r.entities6.size(), static_cast<size_t>(count6));
    EXPECT_TRUE(solid_edge_after_a_shell_edge);
    auto record = [&](int32_t e) -> const EntityResult& {
        return six[e] ? r.entities6[place[e]] : r.entities3[place[e]];
    };
    // A vertex on a shell looked up at its place among the solid class would find another's.
    for (int32_t v = 0; v < n_vertex_nodes; ++v)
        if (six[v] && place[v] < vertices3) {
            EXPECT_NE(record(v).stress, r.entities3[place[v]].stress) << "vertex " << v;
        }

    stress_state3.restore();
    stress_state6.restore();
    motion_state6.restore();
    solid_prestress_t view;
    ASSERT_TRUE(SolidPrestressView(&view));
    for (int32_t e = 0; e < n_entities; ++e) {
        SCOPED_TRACE("entity " + std::to_string(e) + (six[e] ? " (6 dof)" : " (3 dof)"));
        const std::array<float, 6> got = Packed(view.of(e));
        if (e < n_vertex_nodes) {
            EXPECT_EQ(got, record(e).stress);
        } else {
            const int32_t* ends = edge_nodes[e - n_vertex_nodes];
            EXPECT_EQ(got, Coefficient(record(e).stress, record(ends[0]).stress, record(ends[1]).stress));
        }
        if (six[e] && e < n_vertex_nodes) {
            std::array<float, 6> motion;
            std::memcpy(motion.data(), &motion_state6.items.at(class_index_map.at(e)), sizeof motion);
            EXPECT_EQ(motion, record(e).displacement);
        }
    }
}

TEST_F(PrestressInput, WithoutTheOptionNoFileIsRead)
{
    solid->readWithPrestress(solid->dir.file("no such file"), 0);
    EXPECT_TRUE(stress_state3.items.empty());
}

struct DamagedFile {
    const char* name;
    std::function<void(std::string&, const ResultsFile&)> damage;
    int code;
    const char* text = nullptr; // the fatal error's text, when it has one
};

void PrintTo(const DamagedFile& c, std::ostream* os) { *os << c.name; }

constexpr size_t KIND_AT = 10;
constexpr size_t COUNTS_AT = 19;
constexpr size_t BODY_AT = 35;

void PutInt(std::string& bytes, size_t at, int32_t v) { std::memcpy(&bytes[at], &v, 4); }

class DamagedPrestressFile : public PrestressInput, public ::testing::WithParamInterface<DamagedFile> {};

TEST_P(DamagedPrestressFile, EndsTheRunWithItsCode)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string bytes = solid->bytes;
    GetParam().damage(bytes, solid->results);
    const std::string path = solid->dir.file(GetParam().name);
    if (!bytes.empty()) // no bytes: no file
        WriteTextFile(path, bytes);
    const int code = GetParam().code;
    EXPECT_EXIT(
        {
            StdoutToStderr();
            solid->readWithPrestress(path);
        },
        ::testing::ExitedWithCode(FatalStatus(code)),
        GetParam().text ? "Fatal error #" + std::to_string(code) + ": '" + GetParam().text + "'"
                        : "Fatal error #" + std::to_string(code) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Prestress, DamagedPrestressFile,
    ::testing::Values(
        // Each kind named for what it is (a static run with a thermal load was called a thermal
        // solution).
        DamagedFile{"ThermalSolution", [](std::string& b, const ResultsFile&) { PutInt(b, KIND_AT, 2); }, 39,
                    "The prestress file holds a thermal solution, temperatures and no stresses: give the results "
                    "of a linear static run"},
        DamagedFile{"ThermalStressRun", [](std::string& b, const ResultsFile&) { PutInt(b, KIND_AT, 3); }, 39,
                    "The prestress file holds a static run with a thermal load: a prestress is taken from a linear "
                    "static run without one"},
        DamagedFile{"ModalRun", [](std::string& b, const ResultsFile&) { PutInt(b, KIND_AT, 1); }, 39,
                    "The prestress file holds results of analysis kind 1: give the results of a linear static run"},
        DamagedFile{"OneVertexTooMany",
                    [](std::string& b, const ResultsFile& r) { PutInt(b, COUNTS_AT, r.num3Dnodes + 1); }, 39},
        DamagedFile{"OneEdgeTooFew",
                    [](std::string& b, const ResultsFile& r) { PutInt(b, COUNTS_AT + 4, r.num3Dedges - 1); }, 39},
        DamagedFile{"NegativeSplit",
                    [](std::string& b, const ResultsFile& r) {
                        PutInt(b, COUNTS_AT, r.num3Dnodes + 1);
                        PutInt(b, COUNTS_AT + 8, -1);
                    },
                    39},
        DamagedFile{"FirstEdgeMarkerMissing",
                    [](std::string& b, const ResultsFile& r) { PutInt(b, BODY_AT + 80 * r.num3Dnodes, 0); }, 39},
        DamagedFile{"LastRecordCut",
                    [](std::string& b, const ResultsFile& r) { b.resize(BODY_AT + 80 * (r.num3Dnodes + r.num3Dedges) + 4 * r.num3Dedges - 1); },
                    13},
        DamagedFile{"HeaderCut", [](std::string& b, const ResultsFile&) { b.resize(20); }, 13},
        DamagedFile{"Missing", [](std::string& b, const ResultsFile&) { b.clear(); }, 38,
                    "Can not open the prestress file"}));

// A tetrahedron with a shell triangle on its vertices 1, 4 and 2: those vertices and the
// triangle's edges carry 6 dof (3 + 3 entities), vertices 0 and 3 and the tetrahedron's other
// edges 3 (2 + 5), so a solid edge can end at a shell's vertex.
ModelFile TetWithShellTriangle()
{
    ModelBuilder b = UnitTetrahedron();
    b.addNode({1, 1, 0});
    b.addTriangle(1, 4, 2);
    return b.build();
}

// The mixed model read with a prestress file of the class counts given, every field distinct.
class MixedPrestress : public ::testing::Test {
protected:
    void TearDown() override
    {
        ReleaseModel();
        std::vector<int32_t>().swap(class_index_map);
    }
    // quiet: the reader's console lines kept out of the test's output.
    void read(std::array<int32_t, 4> counts, bool quiet = true)
    {
        StaticResultsBytes file;
        std::memcpy(file.counts, counts.data(), sizeof file.counts);
        const std::string path = dir.file("mixed.out");
        WriteTextFile(path, file.bytes());
        stress_state3 = WorkFileArray<SymMat3f>();
        motion_state6 = WorkFileArray<Vec6f>();
        stress_state6 = WorkFileArray<SymMat3f>();
        prestress = 1;
        prestress_path = path;
        if (quiet)
            testing::internal::CaptureStdout();
        LoadModelWith(TetWithShellTriangle(), [](FILE* f) { ReadModelDyn(f); });
        if (quiet)
            testing::internal::GetCapturedStdout();
        prestress = 0;
    }
    // Fields first .. first + 5 of record j of a class, as the reader stores them.
    static std::array<float, 6> Record(bool six_dof, int32_t j, int32_t first)
    {
        std::array<float, 6> v;
        for (int k = 0; k < 6; ++k)
            v[k] = StaticFieldValue(six_dof, j, first + k);
        return v;
    }

    ScratchDir dir;
};

// Every record lands at its entity's place in its class: a shell vertex's motion at its place
// in the map, a 3-dof vertex's stress there, a 3-dof edge's coefficient behind the 3-dof
// vertices; a 6-dof entity keeps its first stress set for the solids that meet it there.
// Coefficients are taken over the ends' stresses, the first stress set where an end is a
// shell's vertex.
TEST_F(MixedPrestress, EveryEntityFindsItsOwnRecordThroughTheClassMap)
{
    read({2, 5, 3, 3});
    ASSERT_EQ(model_type, MT_MIXED);
    ASSERT_EQ(num3Dnodes, 2);
    ASSERT_EQ(num6Dedges, 3);
    // Vertices 0 and 3 are the solid's two, 1, 2 and 4 the shell's three.
    ASSERT_EQ(class_index_map.size(), static_cast<size_t>(n_entities));
    EXPECT_EQ(std::vector<int32_t>(class_index_map.begin(), class_index_map.begin() + 5), (std::vector<int32_t>{0, 0, 1, 1, 2}));
    stress_state3.restore();
    motion_state6.restore();
    stress_state6.restore();
    ASSERT_EQ(stress_state3.items.size(), 7u);
    ASSERT_EQ(motion_state6.items.size(), 6u);
    ASSERT_EQ(stress_state6.items.size(), 6u);
    EXPECT_EQ(prestress_n6_nodes, 3);
    auto end_stress = [&](int32_t v) {
        const dof_class_t c = EntityDofClass(v);
        return Record(c.six_dof, c.position, 0);
    };
    int32_t solid_edges_at_a_shell = 0;
    for (int32_t e = 0; e < n_entities; ++e) {
        const dof_class_t c = EntityDofClass(e);
        const int32_t place = class_index_map[e];
        SCOPED_TRACE("entity " + std::to_string(e));
        if (c.six_dof) {
            const int32_t at = e < n_vertex_nodes ? place : num6Dnodes + place;
            ASSERT_LT(at, 6);
            std::array<float, 6> motion;
            std::memcpy(motion.data(), &motion_state6.items[at], sizeof motion);
            EXPECT_EQ(motion, Record(true, c.position, 12));
            // What the solid reads there: the first stress set, an edge's over its ends.
            const std::array<float, 6> got = Packed(stress_state6.items[c.position]);
            if (e < n_vertex_nodes) {
                EXPECT_EQ(got, Record(true, c.position, 0));
                continue;
            }
            const int32_t* ends = edge_nodes[e - n_vertex_nodes];
            EXPECT_EQ(got, Coefficient(Record(true, c.position, 0), end_stress(ends[0]), end_stress(ends[1])));
        } else if (e < n_vertex_nodes) {
            ASSERT_LT(place, num3Dnodes);
            EXPECT_EQ(Packed(stress_state3.items[place]), Record(false, c.position, 0));
        } else {
            const int32_t at = place - prestress_n6_nodes + n_vertex_nodes;
            ASSERT_GE(at, num3Dnodes);
            ASSERT_LT(at, 7);
            const int32_t* ends = edge_nodes[e - n_vertex_nodes];
            solid_edges_at_a_shell += EntityDofClass(ends[0]).six_dof || EntityDofClass(ends[1]).six_dof;
            EXPECT_EQ(Packed(stress_state3.items[at]),
                      Coefficient(Record(false, c.position, 0), end_stress(ends[0]), end_stress(ends[1])));
        }
    }
    EXPECT_GT(solid_edges_at_a_shell, 0);
}

// The same totals split otherwise would hand every entity another's values.
TEST_F(MixedPrestress, AnotherSplitOfTheSameTotalsIsRefused)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            StdoutToStderr();
            read({3, 5, 2, 3}, false);
        },
        ::testing::ExitedWithCode(FatalStatus(39)), "Fatal error #39\n");
}

} // namespace
