#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "control/model/concentrated_mass.h"
#include "control/model/model.h"
#include "tests/support/model_loader.h"
#include "tests/support/model_writer.h"

namespace {

constexpr int32_t CARRYING_FACES = 7;
const char* const SURFACE_MESSAGE = "The point lies on the surface, distribute the mass over the surface\n";

size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A unit cube whose face x = 1 (two triangles sharing their diagonal) carries the masses.
class ConcentratedMassTest : public ::testing::Test {
protected:
    std::string load(const std::vector<ModelTaggedRecord>& records)
    {
        ModelFile m = BoxMesh(1, 1, 1, {1.0, 1.0, 1.0}).build();
        for (size_t f = 0; f < m.faces.size(); ++f)
            m.faces[f].file_id = 100 + static_cast<int32_t>(f);
        for (int32_t f : m.facesWhere([](const Vec3d& p) { return p.x == 1.0; }))
            m.faces[f].file_id = CARRYING_FACES;
        m.tagged = records;
        ::testing::internal::CaptureStdout();
        LoadModel(m);
        return ::testing::internal::GetCapturedStdout();
    }
    void TearDown() override { ReleaseModel(); }
};

// Off the surface: each face adds its doubled area (1 for each half of the unit square) to
// its three edges, so the shared diagonal takes twice the share of the four sides; the
// moments about the point are regular and their inverse is kept.
TEST_F(ConcentratedMassTest, SolidModelSpreadsTheMassOverTheEdgesOfItsFaces)
{
    const Vec3d c{2.0, 0.25, 0.5};
    const std::string out = load({ConcentratedMassRecord(c, 10.0, {CARRYING_FACES})});
    EXPECT_EQ(Occurrences(out, "Preprocessing concentrated mass\n"), 1u) << out;
    EXPECT_EQ(Occurrences(out, SURFACE_MESSAGE), 0u) << out;
    ASSERT_EQ(concentrated_masses.size(), 1u);
    const ConcentratedMass& m = concentrated_masses[0];
    EXPECT_EQ(m.mass, 10.0);
    ASSERT_EQ(m.attached.size(), 5u);
    double total = 0.0;
    int32_t previous = -1;
    for (const auto& [entity, w] : m.attached) {
        EXPECT_GE(entity, n_vertex_nodes) << "a solid model attaches edges only";
        EXPECT_GT(entity, previous);
        previous = entity;
        const Vec3f& p = node_xyz[entity];
        const bool diagonal = p.y == 0.5f && p.z == 0.5f;
        EXPECT_NEAR(w, diagonal ? 1.0 / 3.0 : 1.0 / 6.0, 1e-7) << "entity " << entity;
        total += w;
    }
    EXPECT_NEAR(total, 1.0, 1e-6);

    // moments = sum w (p - c)(p - c)^T, and the inverse undoes it.
    double expected[9] = {};
    for (const auto& [entity, w] : m.attached) {
        const Vec3f& p = node_xyz[entity];
        const double d[3] = {p.x - c.x, p.y - c.y, p.z - c.z};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                expected[3 * i + j] += w * d[i] * d[j];
    }
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(m.moments.a[k], expected[k], 1e-12) << k;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k)
                s += m.inverse.a[3 * i + k] * m.moments.a[3 * k + j];
            EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-9) << i << "," << j;
        }
}

// On one of its faces the mass is spread over the surface: no inverse of the moments. A
// record whose faces are none of the model's attaches nothing, has no inverse at all, and is
// said to be left out.
TEST_F(ConcentratedMassTest, PointOnItsFaceAndFacesThatDoNotExist)
{
    const std::string out = load({ConcentratedMassRecord({1.0, 0.25, 0.5}, 5.0, {CARRYING_FACES}),
                                  ConcentratedMassRecord({0.0, 0.0, 0.0}, 1.0, {99})});
    EXPECT_EQ(Occurrences(out, "Preprocessing concentrated mass\n"), 2u) << out;
    EXPECT_EQ(Occurrences(out, SURFACE_MESSAGE), 1u) << out;
    EXPECT_EQ(Occurrences(out, "Concentrated mass 1 attaches to no face of the model and is left out\n"), 1u) << out;
    ASSERT_EQ(concentrated_masses.size(), 2u);
    const ConcentratedMass& on = concentrated_masses[0];
    EXPECT_TRUE(on.on_surface);
    EXPECT_EQ(on.attached.size(), 5u);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const double v = on.inverse.a[3 * i + j];
            if (i == j)
                EXPECT_TRUE(std::isnan(v));
            else
                EXPECT_EQ(v, 0.0);
        }
    const ConcentratedMass& none = concentrated_masses[1];
    EXPECT_FALSE(none.on_surface);
    EXPECT_TRUE(none.attached.empty());
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(none.moments.a[k], 0.0);
        EXPECT_TRUE(std::isnan(none.inverse.a[k]));
    }
}

} // namespace
