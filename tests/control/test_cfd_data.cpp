#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/model/cfd_data.h"
#include "control/model/label_table.h"
#include "control/model/loads.h"
#include "control/model/model.h"
#include "tests/support/model_loader.h"
#include "tests/support/model_writer.h"

namespace {

constexpr int32_t SAMPLED_ID = 7;

// A quadratic field on the plane x = 1: the quadratic triangles represent it exactly.
double Field(const Vec3d& p) { return 1.0 + 2.0 * p.y + 3.0 * p.z + 4.0 * p.y * p.z - p.z * p.z; }

Vec3d Combination(const std::array<Vec3d, 3>& v, const std::array<double, 3>& l)
{
    return Vec3d{l[0] * v[0].x + l[1] * v[1].x + l[2] * v[2].x, l[0] * v[0].y + l[1] * v[1].y + l[2] * v[2].y,
                 l[0] * v[0].z + l[1] * v[1].z + l[2] * v[2].z};
}

// The unit cube whose two triangles on x = 1 share the file id SAMPLED_ID.
class CfdDataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        model = BoxMesh(1, 1, 1, {1.0, 1.0, 1.0}).build();
        for (size_t f = 0; f < model.faces.size(); ++f)
            model.faces[f].file_id = 100 + static_cast<int32_t>(f);
        sampled = model.facesWhere([](const Vec3d& p) { return p.x == 1.0; });
        ASSERT_EQ(sampled.size(), 2u);
        for (int32_t f : sampled)
            model.faces[f].file_id = SAMPLED_ID;
    }
    void TearDown() override { ReleaseModel(); }

    // The corners of face f as the file's area coordinates take them: the tails of its edge run.
    std::array<Vec3d, 3> Tails(int32_t f) const
    {
        std::array<Vec3d, 3> v;
        for (int k = 0; k < 3; ++k) {
            const int32_t r = model.faces[f].edges[k];
            const ModelEdge& e = model.edges[std::abs(r) - 1];
            v[k] = model.nodes[(r > 0 ? e.first : e.second) - 1].xyz;
        }
        return v;
    }

    // A sample at l whose value is the field at the point the sample stands for.
    ModelCfdSample Sample(int32_t f, std::array<double, 3> l, const Vec3d& at) const
    {
        return {f, l, Combination(Tails(f), l), Field(at)};
    }

    std::string load(uint8_t kind, const std::vector<ModelCfdSample>& samples)
    {
        model.tagged = {CfdDataRecord(kind, samples)};
        ::testing::internal::CaptureStdout();
        LoadModel(model);
        return ::testing::internal::GetCapturedStdout();
    }

    // The fitted value of an entity, NaN without one.
    static double Fitted(int32_t entity)
    {
        const cfd_data_t& d = cfd_records.at(0);
        const int32_t i = d.dof_map.at(static_cast<size_t>(entity));
        return i < 0 ? NAN : d.dof_values.at(static_cast<size_t>(i)).second;
    }

    ModelFile model;
    std::vector<int32_t> sampled;
};

// Samples inside both triangles, near their corners and near the middles of their edges: the
// near ones snap onto their vertex or edge (corners within 0.01, an edge point moved onto
// its edge), so a quadratic field comes back exactly: its values at the vertices and its
// rise above their straight line at every edge middle.
TEST_F(CfdDataTest, QuadraticFieldIsFittedExactly)
{
    std::vector<ModelCfdSample> samples;
    for (int32_t f : sampled) {
        const std::array<Vec3d, 3> t = Tails(f);
        for (int i = 1; i <= 4; ++i)
            for (int j = 1; i + j <= 5; ++j) {
                const std::array<double, 3> l{i / 6.0, j / 6.0, (6 - i - j) / 6.0};
                samples.push_back(Sample(f, l, Combination(t, l)));
            }
        for (int k = 0; k < 3; ++k) {
            std::array<double, 3> corner{-0.005, 0.005, -0.005};
            corner[k] = 1.0;
            samples.push_back(Sample(f, corner, t[k]));
            // Off the edge opposite corner k by 0.004: it counts as the edge point 0.502 / 0.498.
            const int a = k == 0 ? 1 : 0, b = k == 2 ? 1 : 2;
            std::array<double, 3> edge{0.0, 0.0, 0.0}, snapped{0.0, 0.0, 0.0};
            edge[k] = 0.004;
            edge[a] = 0.5;
            edge[b] = 0.496;
            snapped[a] = edge[a] + 0.002;
            snapped[b] = edge[b] + 0.002;
            samples.push_back(Sample(f, edge, Combination(t, snapped)));
        }
    }
    const std::string out = load(0, samples);
    EXPECT_NE(out.find("CFDData: 1 involved geometric faces, 2 involved mesh faces\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Warning"), std::string::npos) << out;

    int32_t dofs = 0;
    for (int32_t f : sampled)
        for (int k = 0; k < 3; ++k) {
            const int32_t v = face_nodes[f][k];
            EXPECT_NEAR(Fitted(v), Field(PointOf(v)), 1e-5) << "vertex " << v;
            const int32_t e = n_vertex_nodes + face_edges[f][k];
            const int32_t* ends = edge_nodes[face_edges[f][k]];
            const Vec3d a = PointOf(ends[0]), b = PointOf(ends[1]);
            // The edge's function 4 l0 l1 rises from the vertices' straight line to 1 at the middle.
            const double bow = Field(Vec3d{0.5 * (a.x + b.x), 0.5 * (a.y + b.y), 0.5 * (a.z + b.z)}) -
                               0.5 * (Field(a) + Field(b));
            EXPECT_NEAR(Fitted(e), bow, 1e-5) << "edge " << e - n_vertex_nodes;
        }
    for (int32_t e = 0; e < n_entities; ++e)
        dofs += cfd_records[0].dof_map[e] >= 0;
    EXPECT_EQ(dofs, 4 + 5); // the square's corners, its four sides and its diagonal
    const std::vector<std::pair<int32_t, double>>& values = cfd_records[0].dof_values;
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
}

// One sample on one triangle: the other, sharing the file id, is involved all the same, and
// patches with less data than vertices fall back to the linear form with a warning.
TEST_F(CfdDataTest, FaceSharingTheFileIdIsInvolvedAndSparseDataFitsLinearly)
{
    const std::string out = load(0, {Sample(sampled[0], {0.2, 0.3, 0.5}, Vec3d{1.0, 0.0, 0.0})});
    EXPECT_NE(out.find("CFDData: 1 involved geometric faces, 2 involved mesh faces\n"), std::string::npos) << out;
    EXPECT_NE(out.find("CFDData: not enought data, using linear xyz approximation: dof = "), std::string::npos) << out;
    for (int k = 0; k < 3; ++k)
        EXPECT_FALSE(std::isnan(Fitted(face_nodes[sampled[1]][k]))) << "corner " << k;
}

struct LoadCase {
    const char* name;
    uint8_t kind;
    uint32_t label_type;
};

class CfdLoad : public CfdDataTest, public ::testing::WithParamInterface<LoadCase> {};

// The record adds one label on both involved faces, with a load of its kind linked to it.
TEST_P(CfdLoad, NewLabelCarriesTheRecordOnItsFaces)
{
    const std::string out = load(GetParam().kind, {Sample(sampled[0], {0.2, 0.3, 0.5}, Vec3d{1.0, 0.0, 0.0})});
    const int32_t label = label_table->largest_label - 1;
    const uint32_t flags = label_table->flagsOf(label);
    EXPECT_EQ(LabelTypeOf(flags), GetParam().label_type);
    if (GetParam().kind == 0) {
        ASSERT_EQ(LabelRecordOf(flags), static_cast<int32_t>(press_bcs.size()) - 1);
        EXPECT_EQ(press_bcs.back().cfd, &cfd_records[0]);
    } else {
        ASSERT_EQ(LabelRecordOf(flags), static_cast<int32_t>(thermal_bcs.size()) - 1);
        EXPECT_EQ(thermal_bcs.back().cfd, &cfd_records[0]);
        EXPECT_EQ(thermal_bcs.back().id, 2);
    }
    std::vector<int32_t> labelled;
    for (const auto& [face, l] : label_table->face_groups)
        if (l == label)
            labelled.push_back(face);
    std::sort(labelled.begin(), labelled.end());
    EXPECT_EQ(labelled, sampled);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CfdLoad,
                         ::testing::Values(LoadCase{"pressure", 0, LABEL_FORCE},
                                           LoadCase{"temperature", 1, LABEL_TEMPERATURE}),
                         [](const ::testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

} // namespace
