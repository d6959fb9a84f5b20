#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "contact/contact_library.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "sparse/globals.h"
#include "sparse/level/topology_storage.h"
#include "tests/contact/set_up_model.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/model_writer.h"

namespace {

constexpr double PULL_TRACTION = 1.0e5; // on the unit square of the pair, along -z
constexpr int32_t PRESSURE_PAIR_LABEL = 1;

// The boxes of 2 x 2 and 3 x 3 hexahedra bonded on z = 1; the finer upper box gives the slaves.
ModelFile PressureBoxes(int32_t* lowerNodes)
{
    ModelContactPair pair;
    pair.label = PRESSURE_PAIR_LABEL;
    return TwoBoxesWithPair(2, 3, pair, lowerNodes);
}

double NormOf(const Vec3d& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

class ContactPressureTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        ReleaseSetUpModel();
        p_cycle = 0;
        solution_type = ST_STRESS;
    }

    // The model with its contacts set up, at the level of cycle (the vertex rows at every level).
    lib3::ContactManager& setUp(const ModelFile& m, int32_t cycle)
    {
        LoadAndSetUpContacts(m, cycle + 1);
        k11.n = n_vertex_nodes;
        p_cycle = cycle;
        return *lib3::contactManager;
    }

    // The forces a uniform traction puts on the slaves: at the first level the vertex nodes
    // carry a third of the area of every slave face around them; at the second the quadratic
    // faces carry it on their mid-edge points alone.
    static void ApplyUniformTraction(lib3::ContactManager& m, int32_t cycle)
    {
        TopologyArraysGuard topology(TOPOLOGY_ALL);
        std::vector<double> share(static_cast<size_t>(n_entities), 0.0);
        for (const ContactPair& pair : m.pairs)
            for (int side = 0; side < 2; ++side)
                for (int32_t f : pair.faces[side]) {
                    const Vec3f &a = node_xyz[face_nodes[f][0]], &b = node_xyz[face_nodes[f][1]],
                                &c = node_xyz[face_nodes[f][2]];
                    const double ux = b.x - a.x, uy = b.y - a.y, vx = c.x - a.x, vy = c.y - a.y;
                    const double third = std::fabs(ux * vy - uy * vx) / 6.0;
                    for (int k = 0; k < 3; ++k)
                        share[cycle == 0 ? face_nodes[f][k] : n_vertex_nodes + face_edges[f][k]] += third;
                }
        for (lib3::TContact& c : m.contacts)
            c.force = Vec3d{0.0, 0.0, -PULL_TRACTION * share[c.sDof()]};
    }

    static std::string Pressure(lib3::ContactManager& m, std::vector<Vec3d>& p3, std::vector<Vec6d>& p6)
    {
        testing::internal::CaptureStdout();
        m.computePressure(p3, p6);
        return testing::internal::GetCapturedStdout();
    }
};

struct PressureLevel {
    const char* name;
    int32_t cycle;
};

void PrintTo(const PressureLevel& c, std::ostream* os) { *os << c.name; }

class ContactPressureLevels : public ContactPressureTest, public ::testing::WithParamInterface<PressureLevel> {};

// Consistent forces of a uniform traction give that traction at every slave, vertex and (at
// the second level) edge alike; the target side passes on its zero force. The totals have a
// line per label from 0, the unused label 0 a zero row.
TEST_P(ContactPressureLevels, UniformTractionGivesItsPressure)
{
    const int32_t cycle = GetParam().cycle;
    int32_t lower = 0;
    lib3::ContactManager& m = setUp(PressureBoxes(&lower), cycle);
    ApplyUniformTraction(m, cycle);
    std::vector<Vec3d> p3;
    std::vector<Vec6d> p6(3);
    const std::string printed = Pressure(m, p3, p6);

    EXPECT_NE(printed.find("Total forces on contacts\n"
                           "              0              0              0\n"
                           "              0              0        -100000\n"),
              std::string::npos)
        << printed;
    // The 16 slave nodes of the 3 x 3 side.
    EXPECT_NE(printed.find("Compute contact pressure: masmat.n = 16\n"), std::string::npos) << printed;
    ASSERT_EQ(p3.size(), static_cast<size_t>(num3Dnodes + num3Dedges));
    EXPECT_TRUE(p6.empty());

    int32_t slaves = 0;
    for (int32_t entity = 0; entity < n_entities; ++entity) {
        SCOPED_TRACE(entity);
        const Vec3d& p = p3[EntityDofClass(entity).position];
        const int32_t first = entity < n_vertex_nodes ? entity : edge_nodes[entity - n_vertex_nodes][0];
        const int32_t second = entity < n_vertex_nodes ? entity : edge_nodes[entity - n_vertex_nodes][1];
        const bool slave = first >= lower && node_xyz[first].z == 1.0f && node_xyz[second].z == 1.0f &&
                           (entity < n_vertex_nodes || cycle > 0);
        if (!slave) {
            EXPECT_EQ(NormOf(p), 0.0);
            continue;
        }
        ++slaves;
        // The face integrals come from single-precision coordinates.
        EXPECT_NEAR(p.x, 0.0, 1e-6 * PULL_TRACTION);
        EXPECT_NEAR(p.y, 0.0, 1e-6 * PULL_TRACTION);
        EXPECT_NEAR(p.z, -PULL_TRACTION, 1e-6 * PULL_TRACTION);
    }
    EXPECT_EQ(slaves, cycle == 0 ? 16 : 16 + 33);
    ASSERT_EQ(m.pairs.size(), 1u);
    EXPECT_NEAR(m.pairs[0].maxPressure, PULL_TRACTION, 1e-6 * PULL_TRACTION);
}

INSTANTIATE_TEST_SUITE_P(Levels, ContactPressureLevels,
                         ::testing::Values(PressureLevel{"vertex_level", 0}, PressureLevel{"edge_level", 1}),
                         [](const ::testing::TestParamInfo<PressureLevel>& info) { return info.param.name; });

// A system that cannot be solved leaves every slave its summed force, with a warning; never
// a value that is not finite.
struct SingularSurface {
    const char* name;
    void (*spoil)(lib3::ContactManager&);
};

void PrintTo(const SingularSurface& c, std::ostream* os) { *os << c.name; }

class ContactPressureSingular : public ContactPressureTest, public ::testing::WithParamInterface<SingularSurface> {};

TEST_P(ContactPressureSingular, WarnsAndWritesTheContactForces)
{
    int32_t lower = 0;
    lib3::ContactManager& m = setUp(PressureBoxes(&lower), 0);
    ApplyUniformTraction(m, 0);
    GetParam().spoil(m);
    std::vector<Vec3d> p3;
    std::vector<Vec6d> p6;
    const std::string printed = Pressure(m, p3, p6);
    EXPECT_NE(printed.find("----- Warning #1: 'The contact pressure could not be computed: the contact forces are "
                           "written instead'.\n"),
              std::string::npos)
        << printed;
    for (int32_t i = 0; i < m.nProcessed; ++i) {
        const lib3::TContact& c = m.contacts[i];
        const Vec3d& p = p3[EntityDofClass(c.sDof()).position];
        EXPECT_EQ(p.z, c.force.z) << c.sDof();
        EXPECT_TRUE(std::isfinite(p.z));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContactPressureSingular,
    ::testing::Values(
        // The slaves lie on no face of the pair: their rows have no entry at all.
        SingularSurface{"slaves_on_no_side",
                        [](lib3::ContactManager& m) {
                            for (ContactPair& pair : m.pairs)
                                pair.faces[0].clear(), pair.faces[1].clear();
                        }},
        // Every point of the model in one place: the faces have no area, the pivots are 0.
        SingularSurface{"faces_without_area",
                        [](lib3::ContactManager&) {
                            for (int32_t v = 0; v < n_entities; ++v)
                                node_xyz[v] = Vec3f{0.0f, 0.0f, 1.0f};
                        }}),
    [](const ::testing::TestParamInfo<SingularSurface>& info) { return info.param.name; });

// Outside a nonconforming solid stress run the pressures are zero and nothing is printed.
TEST_F(ContactPressureTest, OtherRunsHaveZeroPressures)
{
    int32_t lower = 0;
    lib3::ContactManager& m = setUp(PressureBoxes(&lower), 0);
    ApplyUniformTraction(m, 0);
    std::vector<Vec3d> p3(2, Vec3d{1, 1, 1});
    std::vector<Vec6d> p6;
    for (int32_t run : {ST_THERMAL, ST_DYNAMIC}) {
        solution_type = run;
        EXPECT_EQ(Pressure(m, p3, p6), "");
        ASSERT_EQ(p3.size(), static_cast<size_t>(n_entities));
        for (const Vec3d& p : p3)
            EXPECT_EQ(NormOf(p), 0.0);
    }
    solution_type = ST_STRESS;
    m.nonconforming = false;
    EXPECT_EQ(Pressure(m, p3, p6), "");
}

TEST_F(ContactPressureTest, ContactWithoutPairLabelEndsTheRun)
{
    int32_t lower = 0;
    lib3::ContactManager& m = setUp(PressureBoxes(&lower), 0);
    ApplyUniformTraction(m, 0);
    m.contacts[2]._label = -1;
    std::vector<Vec3d> p3;
    std::vector<Vec6d> p6;
    EXPECT_EXIT(
        {
            StdoutToStderr();
            m.computePressure(p3, p6);
        },
        ::testing::ExitedWithCode(FatalStatus(35)), "contact label is missing: i = 2");
}

} // namespace
