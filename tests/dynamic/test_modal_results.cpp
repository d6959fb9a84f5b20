#include "dynamic/modal_results.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "control/model/dof_classes.h"
#include "control/model/model_queries.h"
#include "control/staging/level_staging.h"
#include "dynamic/edge_transforms.h"
#include "dynamic/prestress_state.h"
#include "tests/dynamic/modal_run.h"
#include "tests/support/skinned_box.h"
#include "tests/support/model_writer.h"

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A little-endian reader over the bytes of a file; reading past the end fails the test.
struct Bytes {
    const std::string& data;
    size_t at = 0;
    template <class T>
    T get()
    {
        T v{};
        EXPECT_LE(at + sizeof(T), data.size());
        if (at + sizeof(T) <= data.size())
            std::memcpy(&v, data.data() + at, sizeof(T));
        at += sizeof(T);
        return v;
    }
};

// Clamped at x = 0.
ModelFile Held(ModelFile m)
{
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.loads.push_back(FixedConstraint(1, 1, 0x7));
    return m;
}

constexpr size_t HEADER_BYTES = 6 + 4 + 4 + 1 + 4 + 16;

class ModalResults : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = (std::filesystem::temp_directory_path() / ("marrun-modes-" + std::to_string(::getpid()) + ".out")).string();
        out = path;
        txtresult = false;
    }
    void TearDown() override
    {
        ReleaseModalRun();
        std::remove(path.c_str());
    }

    // The run of a held beam, its results written with the model arrays in memory.
    std::string Write(int32_t type, int32_t modes)
    {
        modal_settings_t s;
        s.type = type;
        s.modes = modes;
        return Write(Held(BoxMesh(4, 1, 1, {2.0, 0.25, 0.25}).build()), s);
    }

    std::string Write(const ModelFile& m, const modal_settings_t& s)
    {
        RunModal(m, s, s.type == ST_BUCKLING ? Compress : nullptr);
        return WriteFile();
    }

    // The results of the run in memory.
    std::string WriteFile()
    {
        AllocModelArrays();
        RestoreModelArrays();
        testing::internal::CaptureStdout();
        WriteModalResults();
        testing::internal::GetCapturedStdout();
        std::vector<SymMat3f>().swap(stress_state3.items);
        return ReadAll(path);
    }

    static void Compress()
    {
        prestress = 1;
        stress_state3.items.assign(static_cast<size_t>(n_entities), SymMat3f{0, 0, 0, 0, 0, 0});
        for (int32_t i = 0; i < n_vertex_nodes; ++i)
            stress_state3.items[i].xx = -1.0e6f;
    }

    std::string path;
};

// Per mode a value, three participation factors (modal runs only) and a displacement step
// scaled so that its largest translation is 5 % of the bounding-box diagonal; the trailer
// repeats the values.
TEST_F(ModalResults, ModesAndBucklingFilesHoldWhatTheyAnnounce)
{
    for (int32_t type : {ST_DYNAMIC, ST_BUCKLING}) {
        SCOPED_TRACE(type);
        const int32_t modes = 3;
        const std::string data = Write(type, modes);
        const int32_t n3 = num3Dnodes, e3 = num3Dedges;
        const size_t per_mode = type == ST_DYNAMIC ? 16 : 4;
        const size_t step = static_cast<size_t>(n3) * 12 + static_cast<size_t>(e3) * 16;
        ASSERT_EQ(nModesOutput, modes);
        ASSERT_EQ(data.size(), HEADER_BYTES + 4 + modes * per_mode + modes * step + 8 + 8 * modes);
        Bytes b{data};
        EXPECT_EQ(data.substr(0, 6), "QZTres");
        b.at = 6;
        EXPECT_EQ(b.get<int32_t>(), 2);
        EXPECT_EQ(b.get<int32_t>(), type == ST_DYNAMIC ? 1 : 4);
        b.at = HEADER_BYTES;
        EXPECT_EQ(b.get<int32_t>(), modes);
        std::vector<float> values;
        for (int32_t m = 0; m < modes; ++m) {
            values.push_back(b.get<float>());
            EXPECT_EQ(values.back(), output_modes[m].value);
            if (type == ST_DYNAMIC) {
                for (int c = 0; c < 3; ++c)
                    EXPECT_EQ(b.get<float>(), output_modes[m].participation[c]);
            }
        }
        const double diagonal = std::sqrt(2.0 * 2.0 + 2 * 0.25 * 0.25);
        for (int32_t m = 0; m < modes; ++m) {
            double largest = 0.0;
            for (int32_t k = 0; k < n3 + e3; ++k) {
                if (k >= n3) {
                    EXPECT_EQ(b.get<int32_t>(), 1);
                }
                const float x = b.get<float>(), y = b.get<float>(), z = b.get<float>();
                largest = std::max(largest, std::sqrt(double(x) * x + double(y) * y + double(z) * z));
            }
            EXPECT_NEAR(largest, 0.05 * diagonal, 1e-6 * diagonal) << m;
        }
        EXPECT_EQ(b.get<int32_t>(), 1);
        EXPECT_EQ(b.get<int32_t>(), modes);
        for (int32_t m = 0; m < modes; ++m)
            EXPECT_EQ(b.get<double>(), static_cast<double>(values[m]));
        EXPECT_EQ(b.at, data.size());
        ReleaseModalRun();
    }
}

// A frequency response writes its modes unscaled with their stresses (six stress and three
// displacement floats per 3-dof entity), the count of static steps in the mode block and the
// projection rows (none without loads) before the trailer.
TEST_F(ModalResults, FrequencyResponseFileHoldsStressStepsAndProjections)
{
    const int32_t modes = 2;
    const std::string data = Write(ST_FREQUENCY_RESPONSE, modes);
    const int32_t n3 = num3Dnodes, e3 = num3Dedges;
    const size_t step = static_cast<size_t>(n3) * 36 + static_cast<size_t>(e3) * 40;
    ASSERT_EQ(nModesOutput, modes);
    ASSERT_EQ(data.size(), HEADER_BYTES + 8 + modes * 4 + modes * step + 4 + 8 + 8 * modes);
    Bytes b{data};
    b.at = 10;
    EXPECT_EQ(b.get<int32_t>(), 5);
    b.at = HEADER_BYTES;
    EXPECT_EQ(b.get<int32_t>(), modes);
    EXPECT_EQ(b.get<int32_t>(), 0);
    b.at += modes * 4 + modes * step;
    EXPECT_EQ(b.get<int32_t>(), 0);
    EXPECT_EQ(b.get<int32_t>(), 1);
    EXPECT_EQ(b.get<int32_t>(), modes);
}

// The mode steps of a modal or frequency-response file, one record of floats per entity in
// class order. A modal run writes displacements only (3 floats per 3-dof entity, 6 per 6-dof
// entity); a frequency response per 3-dof entity six stress and three displacement floats,
// per 6-dof entity two stress sets and six displacement floats (its strains and factors are
// passed over).
struct ModeSteps {
    std::vector<std::vector<std::vector<float>>> solid, shell;
    size_t solid_displacement = 0, shell_displacement = 0; // where a record's displacement starts
};

// One class's records of a step: n floats each, then `skip` floats passed over; an edge's
// record starts with the int 1.
std::vector<std::vector<float>> ReadClassRecords(Bytes& b, int32_t nodes, int32_t edges, size_t n, size_t skip)
{
    std::vector<std::vector<float>> records;
    for (int32_t k = 0; k < nodes + edges; ++k) {
        if (k >= nodes) {
            EXPECT_EQ(b.get<int32_t>(), 1);
        }
        std::vector<float> v(n);
        for (float& x : v)
            x = b.get<float>();
        records.push_back(v);
        b.at += skip * sizeof(float);
    }
    return records;
}

ModeSteps ReadModeSteps(const std::string& data, int32_t type)
{
    const bool response = type == ST_FREQUENCY_RESPONSE;
    Bytes b{data};
    b.at = HEADER_BYTES - 16;
    int32_t counts[4];
    for (int32_t& c : counts)
        c = b.get<int32_t>();
    const int32_t modes = b.get<int32_t>();
    if (response)
        b.get<int32_t>();
    b.at += (type == ST_DYNAMIC ? 16 : 4) * static_cast<size_t>(modes);
    ModeSteps r;
    r.solid_displacement = response ? 6 : 0;
    r.shell_displacement = response ? 12 : 0;
    for (int32_t m = 0; m < modes; ++m) {
        r.solid.push_back(ReadClassRecords(b, counts[0], counts[1], response ? 9 : 3, 0));
        r.shell.push_back(ReadClassRecords(b, counts[2], counts[3], response ? 18 : 6, response ? 16 : 0));
    }
    return r;
}

double Largest(const float* v, int n)
{
    double m = 0.0;
    for (int k = 0; k < n; ++k)
        m = std::max(m, std::fabs(static_cast<double>(v[k])));
    return m;
}

// A beam of rectangular section, its first bending mode (along y) well apart from the second.
constexpr double SKIN_SIDE = 0.25;
const Vec3d SKINNED_BEAM = {2.0, SKIN_SIDE, 2.0 * SKIN_SIDE};

modal_settings_t FirstResponseMode(double eps = 1e-6)
{
    modal_settings_t s;
    s.type = ST_FREQUENCY_RESPONSE;
    s.modes = 1;
    s.eps = eps;
    return s;
}

// The beam clamped at x = 0 with a shell skin of the given thickness on its top face.
ModelFile SkinnedBeam(double thickness)
{
    ModelFile m = Held(SkinnedBox(4, SKINNED_BEAM));
    for (ModelThickness& t : m.thicknesses)
        t.thickness = thickness;
    return m;
}

// The level's numbering of the p2 modes, brought back as the results writer brings it.
struct LevelNumbering {
    bool loaded = p_cycle > 0 && !entity_dofs.edge_dofs;
    LevelNumbering()
    {
        if (loaded) {
            AllocEntityDofs(&entity_dofs);
            RestoreEntityDofs(&entity_dofs, false, -1);
        }
    }
    ~LevelNumbering()
    {
        if (loaded)
            FreeEntityDofs(&entity_dofs);
    }
};

// A mixed model's p2 level numbers the quadratic modes of the solid edges under the skin too,
// so the level's rows run past the dof nodes and an edge's mode is not at its dof node. The
// file's displacement of every entity is the mode's own field: at a vertex the mode's entries,
// at a solid edge its mid-point value (the eigen solver's own transform of the quadratic
// amplitude), at a shell edge the mean of its ends. A frequency response writes it as it is,
// a modal run scaled (by one factor for the whole step).
TEST_F(ModalResults, MixedModelModeIsWrittenAsItsOwnFieldOnEveryEntity)
{
    for (int32_t type : {ST_FREQUENCY_RESPONSE, ST_DYNAMIC}) {
        SCOPED_TRACE(type);
        modal_settings_t s = FirstResponseMode();
        s.type = type;
        const std::string data = Write(SkinnedBeam(1e-2 * SKIN_SIDE), s);
        ASSERT_EQ(model_type, MT_MIXED);
        ASSERT_EQ(nModesOutput, 1);
        const ModeSteps steps = ReadModeSteps(data, type);
        ASSERT_EQ(steps.solid.size(), 1u);
        ASSERT_EQ(steps.solid[0].size(), static_cast<size_t>(num3Dnodes + num3Dedges));
        ASSERT_EQ(steps.shell[0].size(), static_cast<size_t>(num6Dnodes + num6Dedges));
        ASSERT_GT(num6Dedges, 0);

        const LevelNumbering numbering;
        const int32_t rows = LevelFieldLength();
        ASSERT_GT(rows, DofNodeCount(true));
        std::vector<Vec3d> field(output_modes[0].x, output_modes[0].x + rows);
        double amplitude = 0.0;
        int32_t moved_modes = 0; // solid edges whose mode has a row apart from their dof node
        for (int32_t e = 0; e < n_edges; ++e) {
            const int32_t row = lib3::EdgeModeRow(e);
            if (EntityDofClass(n_vertex_nodes + e).six_dof || row < 0)
                continue;
            const Vec3d& q = field[row];
            const double size = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
            amplitude = std::max(amplitude, size);
            moved_modes += row != EntityToDofNode(n_vertex_nodes + e, false) && size > 0.0;
        }
        EXPECT_GT(moved_modes, 0);
        lib3::HierarchicToNodalEdges(field.data());

        // The expected displacement of every record, in class order.
        std::vector<std::pair<const float*, Vec3d>> pairs;
        auto translation = [&](int32_t v) { return field[EntityToDofNode(v, false)]; };
        for (int32_t k = 0; k < num3Dnodes + num3Dedges; ++k) {
            const int32_t e = EntityOfClassIndex(k, false);
            const Vec3d want = e < n_vertex_nodes ? translation(e) : field[lib3::EdgeModeRow(e - n_vertex_nodes)];
            pairs.emplace_back(&steps.solid[0][k][steps.solid_displacement], want);
        }
        for (int32_t k = 0; k < num6Dnodes + num6Dedges; ++k) {
            const int32_t e = EntityOfClassIndex(k, true);
            const float* got = &steps.shell[0][k][steps.shell_displacement];
            if (e < n_vertex_nodes) {
                pairs.emplace_back(got, translation(e));
                pairs.emplace_back(got + 3, field[EntityToDofNode(e, true)]);
                continue;
            }
            const int32_t* ends = edge_nodes[e - n_vertex_nodes];
            for (bool rotation : {false, true}) {
                const Vec3d& a = field[EntityToDofNode(ends[0], rotation)];
                const Vec3d& b = field[EntityToDofNode(ends[1], rotation)];
                pairs.emplace_back(got + (rotation ? 3 : 0), Vec3d{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2});
            }
        }
        double largest = 0.0, gw = 0.0, ww = 0.0;
        for (const auto& [got, want] : pairs) {
            largest = std::max({largest, std::fabs(want.x), std::fabs(want.y), std::fabs(want.z)});
            gw += got[0] * want.x + got[1] * want.y + got[2] * want.z;
            ww += want.x * want.x + want.y * want.y + want.z * want.z;
        }
        ASSERT_GT(amplitude, 1e-3 * largest);
        const double scale = gw / ww;
        if (type == ST_FREQUENCY_RESPONSE) {
            EXPECT_NEAR(scale, 1.0, 1e-6);
        }
        ASSERT_GT(scale, 0.0);
        const double eps = 1e-6 * scale * largest;
        for (size_t i = 0; i < pairs.size(); ++i) {
            const float* got = pairs[i].first;
            const Vec3d& want = pairs[i].second;
            EXPECT_NEAR(got[0], scale * want.x, eps) << "displacement " << i;
            EXPECT_NEAR(got[1], scale * want.y, eps) << "displacement " << i;
            EXPECT_NEAR(got[2], scale * want.z, eps) << "displacement " << i;
        }
        ReleaseModalRun();
    }
}

// The first mode's records of the 3-dof entities by entity; empty for the others.
std::vector<std::vector<float>> SolidRecordsByEntity(const ModeSteps& steps)
{
    std::vector<std::vector<float>> r(static_cast<size_t>(n_entities));
    for (int32_t k = 0; k < num3Dnodes + num3Dedges; ++k)
        r[EntityOfClassIndex(k, false)] = steps.solid[0][k];
    return r;
}

// A solid field by entity: the translation of every vertex, the quadratic amplitude of
// every edge (zero where the level has no mode).
struct EntityField {
    std::vector<Vec3d> values;
    std::vector<std::array<int32_t, 2>> ends;

    // Of the first output mode, through the level's rows.
    static EntityField OfMode()
    {
        const LevelNumbering numbering;
        EntityField f;
        for (int32_t v = 0; v < n_vertex_nodes; ++v)
            f.values.push_back(output_modes[0].x[EntityToDofNode(v, false)]);
        for (int32_t e = 0; e < n_edges; ++e) {
            const int32_t row = lib3::EdgeModeRow(e);
            f.values.push_back(row >= 0 ? output_modes[0].x[row] : Vec3d{0.0, 0.0, 0.0});
            f.ends.push_back({edge_nodes[e][0], edge_nodes[e][1]});
        }
        return f;
    }

    // In the level's rows of the model in memory.
    std::vector<Vec3d> rows() const
    {
        const LevelNumbering numbering;
        std::vector<Vec3d> x(static_cast<size_t>(LevelFieldLength()), Vec3d{0.0, 0.0, 0.0});
        for (int32_t v = 0; v < n_vertex_nodes; ++v)
            x[EntityToDofNode(v, false)] = values[v];
        for (int32_t e = 0; e < n_edges; ++e)
            if (lib3::EdgeModeRow(e) >= 0)
                x[lib3::EdgeModeRow(e)] = values[n_vertex_nodes + e];
        return x;
    }
};

// At the solid entities of the skinned beam (those no shell touches) the written stresses of
// a mode are those the bare beam's stress recovery finds for the same solid field: each
// element reads its edges' quadratic modes at the level's rows, past the dof nodes too.
TEST_F(ModalResults, MixedModelStressesAreTheSolidRecoveryOfTheMode)
{
    const std::vector<std::vector<float>> skinned =
        SolidRecordsByEntity(ReadModeSteps(Write(SkinnedBeam(1e-2 * SKIN_SIDE), FirstResponseMode()), ST_FREQUENCY_RESPONSE));
    ASSERT_EQ(model_type, MT_MIXED);
    ASSERT_EQ(nModesOutput, 1);
    const EntityField field = EntityField::OfMode();
    ReleaseModalRun();

    RunModal(Held(BoxMesh(4, 1, 1, SKINNED_BEAM).build()), FirstResponseMode());
    ASSERT_EQ(nModesOutput, 1);
    ASSERT_EQ(static_cast<size_t>(n_entities), field.values.size());
    for (int32_t e = 0; e < n_edges; ++e)
        ASSERT_EQ(field.ends[e], (std::array<int32_t, 2>{edge_nodes[e][0], edge_nodes[e][1]})) << e;
    const std::vector<Vec3d> rows = field.rows();
    output_modes[0].x = rows.data();
    const std::vector<std::vector<float>> bare = SolidRecordsByEntity(ReadModeSteps(WriteFile(), ST_FREQUENCY_RESPONSE));

    double peak = 0.0, largest = 0.0;
    int32_t solid = 0;
    for (const std::vector<float>& r : skinned)
        if (!r.empty()) {
            peak = std::max(peak, Largest(r.data(), 6));
            largest = std::max(largest, Largest(r.data() + 6, 3));
            ++solid;
        }
    ASSERT_GT(peak, 0.0);
    ASSERT_GT(solid, n_vertex_nodes / 2);
    for (size_t e = 0; e < skinned.size(); ++e) {
        if (skinned[e].empty())
            continue;
        for (int c = 0; c < 9; ++c)
            EXPECT_NEAR(skinned[e][c], bare[e][c], c < 6 ? 1e-5 * peak : 1e-6 * largest)
                << "entity " << e << (c < 6 ? " stress " : " displacement ") << c;
    }
}

// The stresses of the skinned beam's first mode at its solid entities tend to the bare
// beam's as the skin thins, in proportion to its thickness: the skin's mass and stiffness
// are first order in it, and so is every change of the mode (the eigen iteration's gradient
// must hold the masses of every row of the level for it: without those of the quadratic
// modes under the skin the mode kept 1.2 % of the peak whatever the thickness). The skinned
// mode is scaled to fit the bare one's displacements best (the modes' sign and mass
// normalisation differ).
TEST_F(ModalResults, MixedModelStressesTendToTheBareBeamsWithTheSkin)
{
    // The modes converged far below the skin's share.
    const double EPS = 1e-8;
    const std::vector<std::vector<float>> bare = SolidRecordsByEntity(
        ReadModeSteps(Write(Held(BoxMesh(4, 1, 1, SKINNED_BEAM).build()), FirstResponseMode(EPS)), ST_FREQUENCY_RESPONSE));
    ASSERT_EQ(nModesOutput, 1);
    ReleaseModalRun();
    double peak = 0.0;
    for (const std::vector<float>& r : bare)
        peak = std::max(peak, Largest(r.data(), 6));
    ASSERT_GT(peak, 0.0);

    const double skins[2] = {4e-2 * SKIN_SIDE, 1e-2 * SKIN_SIDE};
    double deviation[2] = {};
    for (int i = 0; i < 2; ++i) {
        const std::vector<std::vector<float>> skinned = SolidRecordsByEntity(
            ReadModeSteps(Write(SkinnedBeam(skins[i]), FirstResponseMode(EPS)), ST_FREQUENCY_RESPONSE));
        ASSERT_EQ(model_type, MT_MIXED);
        ASSERT_EQ(nModesOutput, 1);
        ASSERT_EQ(skinned.size(), bare.size());
        double sb = 0.0, ss = 0.0;
        for (size_t e = 0; e < skinned.size(); ++e)
            for (size_t c = 6; c < skinned[e].size(); ++c) {
                sb += static_cast<double>(skinned[e][c]) * bare[e][c];
                ss += static_cast<double>(skinned[e][c]) * skinned[e][c];
            }
        ASSERT_GT(ss, 0.0);
        const double fit = sb / ss;
        for (size_t e = 0; e < skinned.size(); ++e)
            for (size_t c = 0; c < std::min<size_t>(6, skinned[e].size()); ++c)
                deviation[i] = std::max(deviation[i], std::fabs(fit * skinned[e][c] - bare[e][c]) / peak);
        ReleaseModalRun();
    }
    for (int i = 0; i < 2; ++i)
        EXPECT_LT(deviation[i], skins[i] / SKIN_SIDE) << i;
    EXPECT_NEAR(deviation[1] / deviation[0], skins[1] / skins[0], 0.05);
}

} // namespace
