#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/label_table.h"
#include "control/model/loads.h"
#include "control/model/model.h"
#include "control/model/node_fixes.h"
#include "tests/support/model_loader.h"
#include "tests/support/model_writer.h"
#include "tests/support/test_math.h"

namespace {

const double DEGREE = PI / 180.0;

// A unit vector in the x-z plane at the angle from z toward x.
Vec3d InXZ(double degrees) { return {std::sin(degrees * DEGREE), 0.0, std::cos(degrees * DEGREE)}; }

struct fix_state_t {
    int32_t system;
    uint32_t mask;
    std::array<double, 6> values;
    Vec3d normal;
};

void ExpectVecNear(const Vec3d& v, const Vec3d& want, double tol)
{
    EXPECT_NEAR(v.x, want.x, tol);
    EXPECT_NEAR(v.y, want.y, tol);
    EXPECT_NEAR(v.z, want.z, tol);
}

void ExpectValues(const fix_state_t& f, const std::array<double, 6>& want)
{
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(f.values[i], want[i], 1e-7) << "value " << i;
}

// A few vertex nodes with their fixes in memory, without a model file: the merge rules act
// on one entity at a time.
class NodeFixMerge : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_systems_ = coord_systems;
        saved_normal_ = normal_cs;
        saved_model_type_ = model_type;
        saved_classes_.swap(entity_dof_class);
        coord_systems.assign(1, coord_sys_t{});
        coord_systems[0].type = CS_CARTESIAN;
        coord_sys_t normal;
        normal.type = CS_NORMAL;
        coord_systems.push_back(normal);
        normal_cs = 1;
        model_type = MT_3D;
        n_vertex_nodes = n_entities = 2;
        n_edges = 0;
        node_xyz = static_cast<Vec3f*>(std::calloc(2, sizeof(Vec3f)));
        node_xyz[0] = Vec3f{1.0f, 1.0f, 1.0f};
        node_xyz[1] = Vec3f{2.0f, -1.0f, 0.5f};
        node_fixes = static_cast<node_fix_t*>(std::calloc(2, sizeof(node_fix_t)));
        node_fix_values = static_cast<Vec6f*>(std::calloc(2, sizeof(Vec6f)));
    }

    void TearDown() override
    {
        std::free(node_xyz);
        std::free(node_fixes);
        std::free(node_fix_values);
        node_xyz = nullptr;
        node_fixes = nullptr;
        node_fix_values = nullptr;
        n_vertex_nodes = n_entities = 0;
        coord_systems = saved_systems_;
        normal_cs = saved_normal_;
        model_type = saved_model_type_;
        entity_dof_class.swap(saved_classes_);
    }

    // A Cartesian system turned by the angle about global z.
    int32_t turnedSystem(double degrees)
    {
        coord_sys_t c;
        c.type = CS_CARTESIAN;
        const double a = degrees * DEGREE;
        c.axis1 = {std::cos(a), std::sin(a), 0.0};
        c.axis2 = {-std::sin(a), std::cos(a), 0.0};
        c.axis3 = {0.0, 0.0, 1.0};
        coord_systems.push_back(c);
        return static_cast<int32_t>(coord_systems.size()) - 1;
    }

    static fix_bc_t directional(uint8_t mask, std::array<double, 6> values, int32_t system = 0)
    {
        fix_bc_t r;
        r.dof_mask = mask;
        r.cs = system;
        for (int i = 0; i < 6; ++i)
            r.value[i] = values[i];
        return r;
    }

    fix_bc_t normalRecord() const
    {
        fix_bc_t r;
        r.cs = normal_cs;
        return r;
    }

    void set(const fix_bc_t& record, Vec3d d = {1.0, 0.0, 0.0}, bool edge = false, int32_t entity = 0)
    {
        SetNodeFix(&d, entity, &record, edge);
    }

    static fix_state_t state(int32_t entity = 0)
    {
        const node_fix_t& f = node_fixes[entity];
        const Vec6f& v = node_fix_values[entity];
        return fix_state_t{NodeFixSystem(f.flags), NodeFixMask(f.flags), {v.tx, v.ty, v.tz, v.rx, v.ry, v.rz},
                           f.normal};
    }

private:
    std::vector<coord_sys_t> saved_systems_;
    int32_t saved_normal_ = -1;
    int32_t saved_model_type_ = -1;
    std::vector<uint32_t> saved_classes_;
};

TEST_F(NodeFixMerge, SameSystemKeepsTheSmallerValue)
{
    set(directional(1, {0.2}));
    set(directional(1, {0.1}));
    set(directional(1, {0.3}));
    const fix_state_t f = state();
    EXPECT_EQ(f.system, 0);
    EXPECT_EQ(f.mask, 1u);
    ExpectValues(f, {0.1, 0, 0, 0, 0, 0});

    set(directional(4, {0, 0, 0.5}));
    EXPECT_EQ(state().mask, 5u);
    ExpectValues(state(), {0.1, 0, 0.5, 0, 0, 0});
}

TEST_F(NodeFixMerge, EntitiesWithoutRotationsKeepOnlyTranslations)
{
    // Values of directions that the entity does not fix are not kept.
    set(directional(0x39, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6}));
    EXPECT_EQ(state().mask, 1u);
    ExpectValues(state(), {0.1, 0, 0, 0, 0, 0});
    // A record of rotations alone leaves a solid node as it was.
    set(directional(0x38, {0, 0, 0, 0.4, 0.5, 0.6}), {1, 0, 0}, false, 1);
    EXPECT_EQ(state(1).mask, 0u);
}

TEST_F(NodeFixMerge, ShellNodesMergeRotationsLikeTranslations)
{
    model_type = MT_6D;
    set(directional(0x09, {0.1, 0, 0, 0.02}));
    set(directional(0x30, {0, 0, 0, 0, 0.03, 0.04}));
    set(directional(0x08, {0, 0, 0, 0.01}));
    EXPECT_EQ(state().mask, 0x39u);
    ExpectValues(state(), {0.1, 0, 0, 0.01, 0.03, 0.04});
}

// Fixes in different systems: the fix that looks less skewed in the other's axes keeps its
// system, the other one is carried over along its nearest axes.
struct across_case_t {
    const char* name;
    double old_angle;  // rotation of the old fix's system about z; NaN = global system
    uint8_t old_mask;
    std::array<double, 6> old_values;
    double new_angle;
    uint8_t new_mask;
    std::array<double, 6> new_values;
    bool switches;     // the result is in the record's system
    uint32_t mask;
    std::array<double, 6> values;
};

class AcrossSystems : public NodeFixMerge, public ::testing::WithParamInterface<across_case_t> {};

const double C10 = std::cos(10 * DEGREE), S10 = std::sin(10 * DEGREE);
const double C30 = std::cos(30 * DEGREE), S30 = std::sin(30 * DEGREE);

const across_case_t ACROSS_CASES[] = {
    // Equal skew: the record is carried into the old system, onto the axis nearest to its
    // direction, with its value seen in the old axes.
    {"RecordCarriedIntoOldSystem", NAN, 1, {0.3}, 10.0, 2, {0, 0.2}, false, 3, {0.3, C10 * 0.2}},
    // A fully fixed node takes a skewed single fix's system; its own values are turned
    // into the new axes and the doubly fixed axis keeps the smaller value.
    {"FullyFixedNodeSwitchesToTheRecord", NAN, 7, {0.1, 0.2, 0.3}, 30.0, 1, {0.05}, true, 7,
     {0.05, -S30 * 0.1 + C30 * 0.2, 0.3}},
    // A plane fix in one turned system and a skewed single fix in another: the plane is
    // carried into the single fix's system.
    {"SkewedRecordMeetsAPlane", 30.0, 3, {0.4, 0.5}, 40.0, 1, {0.1}, true, 3, {0.1, -S10 * 0.4 + C10 * 0.5}},
};

TEST_P(AcrossSystems, MergedFix)
{
    const across_case_t& c = GetParam();
    const int32_t old_system = std::isnan(c.old_angle) ? 0 : turnedSystem(c.old_angle);
    const int32_t new_system = turnedSystem(c.new_angle);
    set(directional(c.old_mask, c.old_values, old_system));
    set(directional(c.new_mask, c.new_values, new_system));
    const fix_state_t f = state();
    EXPECT_EQ(f.system, c.switches ? new_system : old_system);
    EXPECT_EQ(f.mask, c.mask);
    ExpectValues(f, c.values);
}

INSTANTIATE_TEST_SUITE_P(NodeFixes, AcrossSystems, ::testing::ValuesIn(ACROSS_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NodeFixMerge, RotationsSurviveAMergeAcrossSystems)
{
    model_type = MT_6D;
    const int32_t quarter = turnedSystem(90.0);
    set(directional(0x01, {0.1}));
    // Rotation about the turned x axis is rotation about global y.
    set(directional(0x08, {0, 0, 0, 0.02}, quarter));
    const fix_state_t f = state();
    EXPECT_EQ(f.system, 0);
    EXPECT_EQ(f.mask, 0x11u);
    ExpectValues(f, {0.1, 0, 0, 0, 0.02, 0});
}

// Two valueless constraints along directions d1 then d2 (edge flag for the second).
struct normal_case_t {
    const char* name;
    Vec3d d1;
    bool edge1;
    Vec3d d2;
    bool edge2;
    uint32_t mask;
    bool normal_based; // else in the global system
    Vec3d normal;      // stored, before normalisation
};

class NormalMerge : public NodeFixMerge, public ::testing::WithParamInterface<normal_case_t> {};

const normal_case_t NORMAL_CASES[] = {
    {"NearlyCoplanarFacesAddTheirNormals", InXZ(0), false, InXZ(5), false, 4, true,
     {InXZ(5).x, 0.0, 1.0 + InXZ(5).z}},
    {"OpposedNormalsStillAddUp", InXZ(0), false, InXZ(176), false, 4, true,
     {-InXZ(176).x, 0.0, 1.0 - InXZ(176).z}},
    // Faces meeting at an edge: only the line along the edge stays free.
    {"FacesAtRightAnglesLeaveTheirCommonLine", {0, 0, 1}, false, {1, 0, 0}, false, 3, true, {0, 1, 0}},
    {"FacesAtFortyFiveDegrees", InXZ(0), false, InXZ(45), false, 3, true, {0, 1, 0}},
    {"EdgeFixesAcrossEdgesLeaveTheLine", {0, 0, 1}, true, {1, 0, 0}, false, 27, true, {0, 1, 0}},
    {"EdgeFixesAcrossEdgesWithEdgeFlag", {0, 0, 1}, true, {1, 0, 0}, true, 59, true, {0, 1, 0}},
};

TEST_P(NormalMerge, MergedFix)
{
    const normal_case_t& c = GetParam();
    set(normalRecord(), c.d1, c.edge1);
    set(normalRecord(), c.d2, c.edge2);
    const fix_state_t f = state();
    EXPECT_EQ(f.mask, c.mask);
    EXPECT_EQ(f.system, c.normal_based ? normal_cs : 0);
    ExpectVecNear(f.normal, c.normal, 1e-12);
    ExpectValues(f, {});
}

INSTANTIATE_TEST_SUITE_P(NodeFixes, NormalMerge, ::testing::ValuesIn(NORMAL_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NodeFixMerge, LineFixMeetsAThirdNormal)
{
    // The line along y: a normal across the line is already implied.
    set(normalRecord(), {0, 0, 1});
    set(normalRecord(), {1, 0, 0});
    set(normalRecord(), Unit({1, 0, 1}));
    EXPECT_EQ(state().mask, 3u);
    // A normal along the line fixes the node completely, in global axes.
    set(normalRecord(), {0, 1, 0});
    EXPECT_EQ(state().system, 0);
    EXPECT_EQ(state().mask, 7u);

    set(normalRecord(), {0, 0, 1}, true, 1);
    set(normalRecord(), {1, 0, 0}, true, 1);
    set(normalRecord(), {0, 1, 0}, true, 1);
    EXPECT_EQ(state(1).system, normal_cs);
    EXPECT_EQ(state(1).mask, 63u);
}

// A fix of directions meets a valueless constraint along a normal.
struct mixed_case_t {
    const char* name;
    uint8_t mask;
    std::array<double, 6> values;
    std::vector<Vec3d> normals; // one gives a plane fix (mask 4), two a line fix (mask 3)
    bool edge;
    bool directional_first;
    int32_t system;             // 0 global, 1 normal-based
    uint32_t result;
    std::array<double, 6> result_values;
    Vec3d normal;
};

class DirectionalMeetsNormal : public NodeFixMerge, public ::testing::WithParamInterface<mixed_case_t> {};

const double TILT = std::tan(2.0 * DEGREE); // 2 degrees off the x axis

const mixed_case_t MIXED_CASES[] = {
    // A normal within 3.6 degrees of the fixed axis: that axis, with the mean of the
    // prescribed value and the normal's zero.
    {"NormalAlongTheFixedAxisHalvesTheValue", 1, {0.2}, {Unit({1, TILT, 0})}, false, true, 0, 1, {0.1}, {0, 0, 0}},
    {"NormalFirstThenTheFixedAxis", 1, {0.2}, {Unit({1, TILT, 0})}, false, false, 0, 1, {0.1}, {0, 0, 0}},
    {"NormalAlongAFreeAxisFixesIt", 1, {0.2}, {{0, 1, 0}}, false, true, 0, 3, {0.2, 0}, {0, 0, 0}},
    // A free plane of the axis and a skewed plane across the normal: their common line.
    {"ZeroAxisFixAndSkewedPlaneGiveALine", 1, {0}, {Unit({0, 1, 1})}, false, true, 1, 3, {},
     Unit({0, -1, 1})},
    {"ZeroAxisFixAndSkewedEdgeFix", 1, {0}, {Unit({0, 1, 1})}, true, true, 1, 27, {}, Unit({0, -1, 1})},
    // A normal-based edge fix on an axis adds the rotations about the axes across it.
    {"EdgeNormalAlongAnAxis", 1, {0.2}, {{0, 0, 1}}, true, true, 0, 1 | 4 | 8 | 16, {0.2}, {0, 0, 0}},
    // The line along z with a valueless fix across it: the line fix alone says it all.
    {"ZeroFixAcrossALine", 1, {0}, {{0, 1, 0}, {1, 0, 0}}, false, false, 1, 3, {}, {0, 0, -1}},
    // ... and with a valueless fix along it (the line runs along -z) the node cannot move.
    {"ZeroFixAlongALine", 4, {0}, {{0, 1, 0}, {1, 0, 0}}, false, false, 0, 7, {}, {0, 0, 0}},
    // A prescribed value with a line near z: the axes across the line and all rotations.
    {"ValueAndALine", 1, {0.4}, {{0, 1, 0}, {1, 0, 0}}, false, false, 0, 59, {0.2}, {0, 0, 0}},
};

TEST_P(DirectionalMeetsNormal, MergedFix)
{
    const mixed_case_t& c = GetParam();
    const fix_bc_t fixed = directional(c.mask, c.values);
    if (c.directional_first)
        set(fixed);
    for (const Vec3d& n : c.normals)
        set(normalRecord(), n, c.edge);
    if (!c.directional_first)
        set(fixed);
    const fix_state_t f = state();
    EXPECT_EQ(f.system, c.system == 1 ? normal_cs : 0);
    EXPECT_EQ(f.mask, c.result);
    ExpectValues(f, c.result_values);
    ExpectVecNear(f.normal, c.normal, 1e-7);
}

INSTANTIATE_TEST_SUITE_P(NodeFixes, DirectionalMeetsNormal, ::testing::ValuesIn(MIXED_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NodeFixMerge, FullyFixedNormalFixStaysFullyFixed)
{
    // Three edge normals make the normal-based fix 63; a prescribed value in x meets it.
    model_type = MT_6D;
    set(normalRecord(), {0, 0, 1}, true);
    set(normalRecord(), {1, 0, 0}, true);
    set(normalRecord(), {0, 1, 0}, true);
    ASSERT_EQ(state().mask, 63u);
    set(directional(1, {0.4}));
    EXPECT_EQ(state().mask, 63u);
    ExpectValues(state(), {0.2, 0, 0, 0, 0, 0});
}

// ---- the whole read: constraints of a model file become fixes per entity

class ReadBoundaryConditionsTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        ReleaseModel();
        info = 0;
    }
};

bool Near(double a, double b) { return std::fabs(a - b) < 1e-6; }

TEST_F(ReadBoundaryConditionsTest, FacesOfACubeCornerMergeIntoLinesAndPoints)
{
    ModelFile file = BoxMesh(2, 2, 2, {1.0, 1.0, 1.0}).build();
    // Valueless constraints on the faces x = 0 and y = 0; a prescribed z on the face z = 1.
    file.addFaceGroup(2, file.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    file.addFaceGroup(3, file.facesWhere([](const Vec3d& p) { return p.y == 0.0; }));
    file.addFaceGroup(4, file.facesWhere([](const Vec3d& p) { return p.z == 1.0; }));
    file.loads.push_back(NormalConstraint(2, 1));
    file.loads.push_back(NormalConstraint(3, 2));
    file.loads.push_back(FixedConstraint(4, 3, 4, {0, 0, 0.01}));
    LoadModel(file);
    ASSERT_NE(node_fixes, nullptr);
    EXPECT_EQ(nonzero_prescribed_values, 1);

    int32_t planes = 0, lines = 0;
    for (int32_t e = 0; e < n_entities; ++e) {
        const Vec3d p = NodePoint(e);
        const node_fix_t& f = node_fixes[e];
        const uint32_t mask = NodeFixMask(f.flags);
        const bool on_x = Near(p.x, 0.0), on_y = Near(p.y, 0.0), on_top = Near(p.z, 1.0);
        if (!on_x && !on_y && !on_top) {
            EXPECT_EQ(mask, 0u) << "entity " << e;
            continue;
        }
        if (on_top) {
            // The prescribed z meets the valueless planes: the axes across them are added.
            EXPECT_EQ(NodeFixSystem(f.flags), 0) << "entity " << e;
            EXPECT_TRUE(mask & 4u) << "entity " << e;
            EXPECT_EQ(mask & 3u, (on_x ? 1u : 0u) | (on_y ? 2u : 0u)) << "entity " << e;
            EXPECT_FLOAT_EQ(node_fix_values[e].tz, 0.01f);
            continue;
        }
        EXPECT_EQ(NodeFixSystem(f.flags), normal_cs) << "entity " << e;
        const Vec3d n = f.normal;
        if (on_x && on_y) {
            // The edge x = y = 0: free along z only.
            ++lines;
            EXPECT_EQ(mask, 3u) << "entity " << e;
            EXPECT_NEAR(std::fabs(n.z), 1.0, 1e-6) << "entity " << e;
        } else {
            ++planes;
            EXPECT_EQ(mask, 4u) << "entity " << e;
            EXPECT_NEAR(std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z), 1.0, 1e-12);
            EXPECT_NEAR(std::fabs(on_x ? n.x : n.y), 1.0, 1e-6) << "entity " << e;
        }
    }
    EXPECT_GT(planes, 0);
    // The vertex nodes at z = 0 and 0.5 and the mid-points of the two edges of the line
    // below the top face.
    EXPECT_EQ(lines, 4);
}

TEST_F(ReadBoundaryConditionsTest, TiltedShellFaceIsFixedAlongItsNormal)
{
    ModelBuilder b;
    const int32_t p0 = b.addNode({0.0, 0.0, 0.0});
    const int32_t p1 = b.addNode({1.0, 0.0, 1.0});
    const int32_t p2 = b.addNode({0.0, 1.0, 0.0});
    b.addTriangle(p0, p1, p2);
    ModelFile file = b.build();
    file.addFaceGroup(2, {0});
    file.loads.push_back(NormalConstraint(2, 1));
    LoadModel(file);
    ASSERT_TRUE(six_dof_model);
    const Vec3d want = Unit(Cross({1, 0, 1}, {-1, 1, -1}));
    for (int32_t v = 0; v < 3; ++v) {
        EXPECT_EQ(NodeFixSystem(node_fixes[v].flags), normal_cs);
        EXPECT_EQ(NodeFixMask(node_fixes[v].flags), 4u);
        ExpectVecNear(node_fixes[v].normal, want, 1e-7);
    }
    EXPECT_EQ(nonzero_prescribed_values, 0);
}

TEST_F(ReadBoundaryConditionsTest, TiltedSolidFaceIsFixedAlongItsNormal)
{
    // One tetrahedron with a face on the plane x + y + z = 1.
    ModelBuilder b;
    b.addNode({0.0, 0.0, 0.0});
    b.addNode({1.0, 0.0, 0.0});
    b.addNode({0.0, 1.0, 0.0});
    b.addNode({0.0, 0.0, 1.0});
    b.addTet(0, 1, 2, 3);
    ModelFile file = b.build();
    file.addFaceGroup(2, file.facesWhere([](const Vec3d& p) { return std::fabs(p.x + p.y + p.z - 1.0) < 1e-12; }));
    file.loads.push_back(NormalConstraint(2, 1));
    LoadModel(file);
    const Vec3d n = Unit({1, 1, 1});
    int32_t fixed = 0;
    for (int32_t e = 0; e < n_entities; ++e) {
        const Vec3d p = NodePoint(e);
        if (!Near(p.x + p.y + p.z, 1.0)) {
            EXPECT_EQ(NodeFixMask(node_fixes[e].flags), 0u) << "entity " << e;
            continue;
        }
        ++fixed;
        EXPECT_EQ(NodeFixMask(node_fixes[e].flags), 4u) << "entity " << e;
        const Vec3d& got = node_fixes[e].normal;
        // Either side of the face: the line through the node matters, not its sense.
        const double c = got.x * n.x + got.y * n.y + got.z * n.z;
        EXPECT_NEAR(std::fabs(c), 1.0, 1e-6) << "entity " << e;
    }
    EXPECT_EQ(fixed, 6); // three corners and three edge mid-points
}

TEST_F(ReadBoundaryConditionsTest, EdgeAndNodeConstraints)
{
    ModelFile file = PlateMesh(2, 1, 2.0, 1.0).build();
    // The edge from node 0 to node 1 fixed in global y with a value; node 5 fixed in x
    // twice.
    int32_t edge = -1;
    for (size_t e = 0; e < file.edges.size(); ++e)
        if ((file.edges[e].first == 1 && file.edges[e].second == 2) || (file.edges[e].first == 2 && file.edges[e].second == 1))
            edge = static_cast<int32_t>(e);
    ASSERT_GE(edge, 0);
    file.addEdgeGroup(2, {edge});
    file.addNodeGroup(3, {5});
    file.addNodeGroup(4, {5});
    file.loads.push_back(FixedConstraint(2, 1, 0x2, {0, 0.25}));
    file.loads.push_back(FixedConstraint(3, 2, 0x1, {0.2}));
    file.loads.push_back(FixedConstraint(4, 3, 0x9, {0.1, 0, 0, 0.3}));
    LoadModel(file);
    for (int32_t e : {0, 1, n_vertex_nodes + edge}) {
        EXPECT_EQ(NodeFixMask(node_fixes[e].flags), 2u) << "entity " << e;
        EXPECT_FLOAT_EQ(node_fix_values[e].ty, 0.25f);
    }
    EXPECT_EQ(NodeFixMask(node_fixes[5].flags), 9u);
    EXPECT_FLOAT_EQ(node_fix_values[5].tx, 0.1f);
    EXPECT_FLOAT_EQ(node_fix_values[5].rx, 0.3f);
    EXPECT_EQ(NodeFixMask(node_fixes[3].flags), 0u);
}

TEST_F(ReadBoundaryConditionsTest, NormalEdgeConstraintFixesTheEndsAcrossTheEdge)
{
    // The edge from (0,0) to (1,0) of a flat plate: its ends are held across the edge in the
    // plate's plane (global y) and in the rotations about the axes across that direction.
    ModelFile file = PlateMesh(1, 1, 1.0, 1.0).build();
    int32_t edge = -1;
    for (size_t e = 0; e < file.edges.size(); ++e)
        if (std::min(file.edges[e].first, file.edges[e].second) == 1 && std::max(file.edges[e].first, file.edges[e].second) == 2)
            edge = static_cast<int32_t>(e);
    ASSERT_GE(edge, 0);
    file.addEdgeGroup(2, {edge});
    file.loads.push_back(NormalConstraint(2, 1));
    LoadModel(file);
    for (int32_t v : {0, 1}) {
        EXPECT_EQ(NodeFixSystem(node_fixes[v].flags), normal_cs);
        EXPECT_EQ(NodeFixMask(node_fixes[v].flags), 28u);
        const Vec3d& n = node_fixes[v].normal;
        EXPECT_NEAR(std::fabs(n.y), 1.0, 1e-6);
    }
    EXPECT_EQ(NodeFixMask(node_fixes[n_vertex_nodes + edge].flags), 0u);
}

TEST_F(ReadBoundaryConditionsTest, InfoListsTheFixedEntities)
{
    ModelFile file = PlateMesh(1, 1, 1.0, 1.0).build();
    file.addNodeGroup(2, {0});
    file.loads.push_back(FixedConstraint(2, 1, 0x3, {0.5, -1.0}));
    info = 1;
    testing::internal::CaptureStdout();
    LoadModel(file);
    const std::string out = testing::internal::GetCapturedStdout();
    info = 0;
    EXPECT_NE(out.find("Boundary conditions data:\n"
                       "node = 0\tcoord = (          0,           0,           0)\t  cs = 0\tmask = 3   value = ("
                       "        0.5,          -1,           0,           0,           0,           0)\n"),
              std::string::npos)
        << out;

    ReleaseModel();
    ModelFile solid = BoxMesh(1, 1, 1, {1.0, 1.0, 1.0}).build();
    solid.addNodeGroup(2, {0});
    solid.loads.push_back(FixedConstraint(2, 1, 0x5, {0.5, 0, 2.0}));
    info = 1;
    testing::internal::CaptureStdout();
    LoadModel(solid);
    const std::string listed = testing::internal::GetCapturedStdout();
    info = 0;
    EXPECT_NE(listed.find("node = 0\tcoord = (          0,           0,           0)\t  cs = 0\tmask = 5   value = ("
                          "         0.5           2)\n"),
              std::string::npos)
        << listed;

    ReleaseModel();
    testing::internal::CaptureStdout();
    LoadModel(solid);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Boundary conditions data"), std::string::npos);
}

} // namespace
