#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "contact/contact_library.h"
#include "control/base/fatal_error.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "elements/element_records.h"
#include "elements/hierarchic_values.h"
#include "tests/support/fatal_exit.h"

namespace {

// A mixed model: four tetrahedra around the z axis share the vertices 0 (origin) and 3
// (apex); their bottom faces lie in z = 0. Vertex 6 is a shell node (6 dofs) that a contact
// ties to the bottom face 0-1-2. Dof nodes: the vertex translations 0-6, the shell node's
// rotations 7, then the solid edges.
constexpr int32_t STAR_NV = 7;
constexpr int32_t SHELL_NODE = 6;
const Vec3d STAR_POINTS[STAR_NV] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {0.2, 0.3, 0}};
const int32_t TETS[4][4] = {{0, 1, 2, 3}, {0, 2, 4, 3}, {0, 4, 5, 3}, {0, 5, 1, 3}};

class SolidRotationTest : public ::testing::Test {
public:
    void SetUp() override
    {
        saved_nv_ = n_vertex_nodes;
        saved_ne_ = n_edges;
        saved_type_ = model_type;
        saved_p_ = p;
        saved_manager_ = lib3::contactManager;
        BuildMesh();
        model_type = MT_MIXED;
        lib3::contactManager = &manager_;
    }
    void TearDown() override
    {
        lib3::contactManager = saved_manager_;
        entity_dof_class.clear();
        solid_entities.clear();
        entity_dof_nodes.clear();
        dof_node_entities.clear();
        node_xyz = nullptr;
        elems = nullptr;
        edge_nodes = nullptr;
        n_elems = 0;
        elems_bytes = 0;
        n_vertex_nodes = saved_nv_;
        n_edges = saved_ne_;
        n_entities = saved_nv_ + saved_ne_;
        model_type = saved_type_;
        p = saved_p_;
    }

    int32_t Edge(int32_t a, int32_t b) const { return STAR_NV + edge_ids_.at({std::min(a, b), std::max(a, b)}); }

    void BuildMesh()
    {
        const elem_type_t& t = elem_types[ET_TETRAHEDRON];
        for (const auto& tet : TETS)
            for (int e = 0; e < 6; ++e) {
                const int32_t a = tet[t.edge_vertex[e][0]], b = tet[t.edge_vertex[e][1]];
                const std::pair<int32_t, int32_t> key{std::min(a, b), std::max(a, b)};
                if (!edge_ids_.count(key)) {
                    edge_ids_[key] = static_cast<int32_t>(edges_.size());
                    edges_.push_back({key.first, key.second});
                }
            }
        n_vertex_nodes = STAR_NV;
        n_edges = static_cast<int32_t>(edges_.size());
        n_entities = STAR_NV + n_edges;
        edge_nodes = reinterpret_cast<int32_t(*)[2]>(edges_.data());
        for (const Vec3d& q : STAR_POINTS)
            xyz_.push_back(Vec3f{static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z)});
        for (const auto& e : edges_) {
            const Vec3f& a = xyz_[e[0]];
            const Vec3f& b = xyz_[e[1]];
            xyz_.push_back(Vec3f{0.5f * (a.x + b.x), 0.5f * (a.y + b.y), 0.5f * (a.z + b.z)});
        }
        node_xyz = xyz_.data();

        for (const auto& tet : TETS) {
            elem_t r;
            r.type = ET_TETRAHEDRON;
            r.mid_nodes = 1;
            r.n_slots = 10;
            for (int v = 0; v < 4; ++v)
                r.slots[v] = tet[v];
            for (int e = 0; e < 6; ++e)
                r.slots[4 + e] = Edge(tet[t.edge_vertex[e][0]], tet[t.edge_vertex[e][1]]);
            const size_t at = records_.size();
            records_.resize(at + static_cast<size_t>(r.byteSize()));
            std::memcpy(records_.data() + at, &r, static_cast<size_t>(r.byteSize()));
        }
        elems = reinterpret_cast<elem_t*>(records_.data());
        elems_bytes = static_cast<int64_t>(records_.size());
        n_elems = 4;

        // The mixed dof map: the shell node carries 6 unknowns and a rotation dof node.
        entity_dof_class.assign(static_cast<size_t>(n_entities), 0);
        entity_dof_class[SHELL_NODE] = DOF_CLASS_SIX;
        entity_dof_nodes.assign(2 * static_cast<size_t>(n_entities), -1);
        dof_node_entities.clear();
        for (int32_t e = 0; e < n_entities; ++e) {
            entity_dof_nodes[2 * e] = static_cast<int32_t>(dof_node_entities.size());
            dof_node_entities.push_back(e);
            if (e == SHELL_NODE) {
                entity_dof_nodes[2 * e + 1] = static_cast<int32_t>(dof_node_entities.size());
                dof_node_entities.push_back(e);
            }
        }
    }

    // The shell node on the bottom face 0-1-2 at its own position.
    lib3::TContact ShellOnFace(int8_t type) const
    {
        lib3::TContact c;
        c._type = type;
        c._sDof = SHELL_NODE;
        c.tDim = TARGET_FACE;
        const int32_t nodes[6] = {0, 1, 2, Edge(0, 1), Edge(0, 2), Edge(1, 2)};
        for (int i = 0; i < 6; ++i)
            c.targetNodes[i] = nodes[i];
        c.local = 0; // C0, M0, M1: the point 0.4 M0 + 0.6 M1 = (0.2, 0.3, 0)
        c.ksi = {0.0, 0.4, 0.6};
        c.direction = {0.0, 0.0, 1.0};
        c.distance = 0.0;
        c.initFlags();
        return c;
    }

    // A rigid motion t + w x p on every solid translation dof node (edge modes 0: the field
    // is linear), indexed by dof node.
    std::vector<Vec3d> Rigid(const Vec3d& t, const Vec3d& w) const
    {
        std::vector<Vec3d> u(dof_node_entities.size(), Vec3d{0, 0, 0});
        for (int32_t i = 0; i < STAR_NV; ++i) {
            const Vec3d& q = STAR_POINTS[i];
            u[EntityToDofNode(i, false)] =
                Vec3d{t.x + w.y * q.z - w.z * q.y, t.y + w.z * q.x - w.x * q.z, t.z + w.x * q.y - w.y * q.x};
        }
        return u;
    }

    // sum of B u over a row whose columns are dof nodes (byEntity: entities).
    static Vec3d Apply(const lib3::ConstraintsRow& row, const std::vector<Vec3d>& u, bool byEntity)
    {
        Vec3d r{0, 0, 0};
        for (const auto& entry : row) {
            const Vec3d& x = u[byEntity ? EntityToDofNode(entry.first, false) : entry.first];
            const double* b = entry.second.a;
            r.x += b[0] * x.x + b[1] * x.y + b[2] * x.z;
            r.y += b[3] * x.x + b[4] * x.y + b[5] * x.z;
            r.z += b[6] * x.x + b[7] * x.y + b[8] * x.z;
        }
        return r;
    }

    lib3::ContactManager manager_;
    std::vector<std::array<int32_t, 2>> edges_;
    std::map<std::pair<int32_t, int32_t>, int32_t> edge_ids_;
    std::vector<Vec3f> xyz_;
    std::vector<char> records_;
    int32_t saved_nv_ = 0, saved_ne_ = 0, saved_type_ = 0, saved_p_ = 0;
    lib3::ContactManager* saved_manager_ = nullptr;
};

class SolidRotationByLevels : public SolidRotationTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(SolidRotationByLevels, EquationsGiveTheRotationOfARigidMotion)
{
    p = GetParam();
    manager_.contacts.push_back(ShellOnFace(0));
    manager_.buildSolidRotationEquations();
    ASSERT_EQ(manager_.srIndex.size(), static_cast<size_t>(n_entities));
    // The face's corners and edges, nothing else.
    const int32_t marked[6] = {0, 1, 2, Edge(0, 1), Edge(0, 2), Edge(1, 2)};
    int32_t count = 0;
    for (int32_t e = 0; e < n_entities; ++e)
        count += manager_.srIndex[e] >= 0 ? 1 : 0;
    EXPECT_EQ(count, 6);
    ASSERT_EQ(manager_._srEquations.size(), 6u);

    const Vec3d w{0.03, -0.05, 0.02};
    const auto u = Rigid({0.1, 0.2, -0.3}, w);
    for (int32_t e : marked) {
        const lib3::ConstraintsRow& eq = manager_.solidRotationEquation(e);
        const Vec3d r = Apply(eq, u, true);
        // Vertex 0 is shared by four tetrahedra: their mean is still the rotation. An edge
        // equation is the hierarchic part, zero for a rigid motion.
        const bool edge = e >= STAR_NV;
        EXPECT_NEAR(r.x, edge ? 0.0 : w.x, 1e-12) << e;
        EXPECT_NEAR(r.y, edge ? 0.0 : w.y, 1e-12) << e;
        EXPECT_NEAR(r.z, edge ? 0.0 : w.z, 1e-12) << e;
    }
    // The edge functions take part from two p levels on only.
    bool edge_columns = false;
    for (const auto& entry : manager_.solidRotationEquation(0))
        edge_columns = edge_columns || entry.first >= STAR_NV;
    EXPECT_EQ(edge_columns, p >= 2);
}

INSTANTIATE_TEST_SUITE_P(Levels, SolidRotationByLevels, ::testing::Values(1, 2));

// From two p levels on, the edge columns carry the quadratic part of the field: u = (z^2, x^2,
// y^2), exact in every tetrahedron, turns by half its curl (y, z, x) at every node, and the
// edge equations give the hierarchic part of that linear rotation field, zero.
TEST_F(SolidRotationTest, EdgeColumnsGiveTheRotationOfAQuadraticField)
{
    p = 2;
    manager_.contacts.push_back(ShellOnFace(0));
    manager_.buildSolidRotationEquations();
    std::vector<Vec3d> at_points;
    for (const Vec3f& q : xyz_)
        at_points.push_back(Vec3d{q.z * q.z, q.x * q.x, q.y * q.y});
    std::vector<Vec3d> u(dof_node_entities.size(), Vec3d{0, 0, 0});
    for (int32_t e = 0; e < n_entities; ++e)
        if (e != SHELL_NODE)
            ToHierarchicVec3d(&u[EntityToDofNode(e, false)], at_points.data(), e);

    const int32_t marked[6] = {0, 1, 2, Edge(0, 1), Edge(0, 2), Edge(1, 2)};
    for (int32_t e : marked) {
        const Vec3d r = Apply(manager_.solidRotationEquation(e), u, true);
        const Vec3f& q = xyz_[e];
        const Vec3d expected = e >= STAR_NV ? Vec3d{0, 0, 0} : Vec3d{q.y, q.z, q.x};
        // The nodal gradients are extrapolated from the Gauss points, good to about 1e-8.
        EXPECT_NEAR(r.x, expected.x, 1e-7) << e;
        EXPECT_NEAR(r.y, expected.y, 1e-7) << e;
        EXPECT_NEAR(r.z, expected.z, 1e-7) << e;
    }
}

TEST_F(SolidRotationTest, ShellRotationOnASolidFaceFollowsTheSolid)
{
    p = 2;
    manager_.contacts.push_back(ShellOnFace(0));
    manager_.buildSolidRotationEquations();
    const lib3::TContact& c = manager_.contacts[0];
    const Vec3d w{-0.04, 0.07, 0.015};
    const auto u = Rigid({0.5, -0.1, 0.2}, w);
    for (bool allDofs : {false, true}) {
        Mat3d s;
        lib3::ConstraintsRow targets;
        double d[3];
        const int32_t mask = c.constraintRow(&s, targets, d, allDofs, true);
        EXPECT_EQ(mask, 7);
        for (double v : s.a)
            EXPECT_EQ(v, 0.0);
        // Columns are the solid's translation dof nodes; vertex ones only without allDofs.
        bool edge_columns = false;
        for (const auto& entry : targets) {
            EXPECT_FALSE(DofNodeToEntity(entry.first).rotational);
            EXPECT_NE(DofNodeToEntity(entry.first).entity, SHELL_NODE);
            edge_columns = edge_columns || DofNodeToEntity(entry.first).entity >= STAR_NV;
        }
        EXPECT_EQ(edge_columns, allDofs);
        const Vec3d r = Apply(targets, u, false);
        EXPECT_NEAR(r.x, w.x, 1e-12);
        EXPECT_NEAR(r.y, w.y, 1e-12);
        EXPECT_NEAR(r.z, w.z, 1e-12);
    }
    // The translations of the same contact are tied to the face as usual.
    Mat3d s;
    lib3::ConstraintsRow targets;
    double d[3];
    EXPECT_EQ(c.constraintRow(&s, targets, d, false, false), 7);
    EXPECT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets.count(0), 1u);
}

TEST_F(SolidRotationTest, OnlyBondedTypesOfMixedModelsMakeEquations)
{
    p = 2;
    const struct {
        int8_t type;
        int32_t model;
        size_t equations;
    } cases[] = {{0, MT_MIXED, 6}, {3, MT_MIXED, 6}, {5, MT_MIXED, 6},
                 {1, MT_MIXED, 0}, {2, MT_MIXED, 0}, {4, MT_MIXED, 0}, {0, MT_3D, 0}};
    for (const auto& k : cases) {
        model_type = k.model;
        manager_.contacts.assign(1, ShellOnFace(k.type));
        manager_.buildSolidRotationEquations();
        EXPECT_EQ(manager_._srEquations.size(), k.equations) << int(k.type) << " " << k.model;
        EXPECT_EQ(manager_.srIndex.size(), static_cast<size_t>(n_entities));
    }
    // A solid slave on the face needs no rotation.
    model_type = MT_MIXED;
    lib3::TContact solid = ShellOnFace(0);
    solid._sDof = 4;
    manager_.contacts.assign(1, solid);
    manager_.buildSolidRotationEquations();
    EXPECT_TRUE(manager_._srEquations.empty());
}

// A corner of the target face under a skin carries 6 unknowns and is a solid node all the
// same: it gets its equation, the solid's rotation there, and so the edges through it have
// both ends'.
TEST_F(SolidRotationTest, ASkinnedTargetCornerIsASolidNode)
{
    p = 2;
    solid_entities.assign(static_cast<size_t>(n_entities), 1);
    solid_entities[SHELL_NODE] = 0;
    entity_dof_class[1] = DOF_CLASS_SIX;
    manager_.contacts.push_back(ShellOnFace(0));
    manager_.buildSolidRotationEquations();
    ASSERT_EQ(manager_._srEquations.size(), 6u);
    const Vec3d w{0.03, -0.05, 0.02};
    const auto u = Rigid({0.1, 0.2, -0.3}, w);
    for (int32_t e : {1, Edge(0, 1), Edge(1, 2)}) {
        const Vec3d r = Apply(manager_.solidRotationEquation(e), u, true);
        const bool edge = e >= STAR_NV;
        EXPECT_NEAR(r.x, edge ? 0.0 : w.x, 1e-12) << e;
        EXPECT_NEAR(r.y, edge ? 0.0 : w.y, 1e-12) << e;
        EXPECT_NEAR(r.z, edge ? 0.0 : w.z, 1e-12) << e;
    }
}

TEST_F(SolidRotationTest, ATargetWithoutAnEquationIsAnError)
{
    p = 2;
    manager_.contacts.push_back(ShellOnFace(0));
    manager_.buildSolidRotationEquations();
    try {
        manager_.solidRotationEquation(4);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.code, 35);
        EXPECT_STREQ(error_message, "Missing solid rotation equation for entity 4");
    }
    // A shell slave whose targets were never marked (a later contact) fails the same way.
    lib3::TContact other = ShellOnFace(0);
    other.targetNodes[2] = 4;
    Mat3d s;
    lib3::ConstraintsRow targets;
    double d[3];
    EXPECT_THROW(other.constraintRow(&s, targets, d, false, true), Error);
}

void BuildWithInconsistentTargets(SolidRotationTest* t, lib3::ContactManager& m, int32_t which)
{
    StdoutToStderr();
    lib3::TContact c;
    c._type = 0;
    c._sDof = SHELL_NODE;
    c.tDim = TARGET_FACE;
    if (which == 0) {
        // A 3-dof target vertex (node 6 taken as solid) that lies in no tetrahedron; the
        // slave is node 5 taken as a shell node.
        const int32_t nodes[6] = {0, 1, SHELL_NODE, t->Edge(0, 1), t->Edge(0, 2), t->Edge(1, 2)};
        for (int i = 0; i < 6; ++i)
            c.targetNodes[i] = nodes[i];
        entity_dof_class[SHELL_NODE] = 0;
        entity_dof_class[5] = DOF_CLASS_SIX;
        c._sDof = 5;
    } else {
        // An edge target whose end nodes are not targets.
        const int32_t nodes[6] = {0, 1, 2, t->Edge(3, 4), t->Edge(0, 2), t->Edge(1, 2)};
        for (int i = 0; i < 6; ++i)
            c.targetNodes[i] = nodes[i];
    }
    m.contacts.push_back(c);
    m.buildSolidRotationEquations();
}

TEST_F(SolidRotationTest, InconsistentTargetsAreFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    p = 2;
    EXPECT_EXIT(BuildWithInconsistentTargets(this, manager_, 0), ::testing::ExitedWithCode(FatalStatus(35)),
                "'Discrepancy between _srEquations and counters at i = 2");
    EXPECT_EXIT(BuildWithInconsistentTargets(this, manager_, 1), ::testing::ExitedWithCode(FatalStatus(35)),
                "'Missing solid rotation equation at one of the nodes of edge " +
                    std::to_string(Edge(3, 4) - STAR_NV) + "'");
}

} // namespace
