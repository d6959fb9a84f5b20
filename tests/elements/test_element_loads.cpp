#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

#include "contact/contact_library.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/loads.h"
#include "control/model/model.h"
#include "elements/assembly_state.h"
#include "elements/block_scatter.h"
#include "elements/element_loads.h"
#include "elements/entity_geometry.h"
#include "elements/integrator/element_integrator.h"
#include "elements/integrator/quadrature.h"
#include "elements/integrator/shape_functions.h"
#include "elements/integrator/shape_functions_edge.h"
#include "elements/integrator/shape_functions_tet.h"
#include "elements/integrator/shape_orientation.h"
#include "elements/shell/shell_element.h"
#include "elements/stress/stress_states.h"
#include "sparse/globals.h"
#include "tests/support/model_loader.h"
#include "tests/support/test_math.h"

namespace {

Vec3d Sum(const Vec3d& a, const Vec3d& b) { return Vec3d{a.x + b.x, a.y + b.y, a.z + b.z}; }

// What the element loop does before it hands an element to the load assembly: the
// integrator set up with the element's geometry at the given order.
void SetUpElement(ElementIntegrator& integrator, const elem_t* e, int32_t number, int32_t order)
{
    MakeElementIntegrator(&integrator, e, number, node_xyz);
    elem_info_t info = integrator.info();
    info.order = order;
    info.n_functions = e->type == ET_SHELL_TRIANGLE ? 3 : TET_FUNCTIONS[order];
    integrator.setElementInfo(info);
}

template <typename F>
void ForEachElement(F body)
{
    elem_t* e = elems;
    for (int32_t k = 0; k < n_elems; ++k, NextElement(e))
        body(e, k);
}

// A model read into the globals with its vertex system's right-hand side, assembled at the
// first level unless a test moves its inputs on.
class ElementLoads : public ::testing::Test {
protected:
    element_inputs_t inputs;

    void TearDown() override
    {
        k11.freeArrays();
        k11.n = 0;
        std::free(k22.rhs);
        std::free(k22_faces.rhs);
        k22.rhs = k22_faces.rhs = nullptr;
        k22.diag_count = k22_faces.diag_count = 0;
        hierarchic_dofs = hierarchic_dofs_view_t{};
        ReleaseModel();
    }

    void load(const ModelFile& m, const std::function<void()>& before_extents = {})
    {
        LoadModel(m);
        k11.n = 0;
        for (int32_t v = 0; v < n_vertex_nodes; ++v)
            for (bool rotation : {false, true})
                if (!rotation || EntityDofClass(v).six_dof)
                    k11.n = std::max(k11.n, EntityToDofNode(v, rotation) + 1);
        if (six_dof_model)
            k11.rhs6 = Zeroed<Vec6f>(k11.n);
        else
            k11.rhs = Zeroed<Vec3d>(k11.n);
        inputs = element_inputs_t();
        inputs.six_dof_model = six_dof_model;
        inputs.vertex_system = k11.n;
        if (before_extents)
            before_extents();
        ComputeLoadExtents();
    }

    // The first level's loads: nodal loads, then every element's face loads.
    void assemble(uint8_t full, int32_t order = 1)
    {
        assembly_state_t state;
        AssembleNodalLoads(full, &state, inputs);
        ElementIntegrator integrator(ET_TETRAHEDRON, 0, 1, 4, 4);
        Vec3d loads3[MAX_ELEMENT_FUNCTIONS];
        Vec6d loads6[MAX_ELEMENT_FUNCTIONS];
        std::vector<face_load_entry_t> entries;
        ForEachElement([&](elem_t* e, int32_t k) {
            SetUpElement(integrator, e, k + 1, order);
            entries.clear();
            IntegrateElementLoads(loads3, loads6, e, &integrator, full, inputs, &entries);
            ScatterElementLoads(entries.data(), entries.size());
        });
    }

    Vec3d total() const
    {
        Vec3d t{0.0, 0.0, 0.0};
        for (int32_t i = 0; i < k11.n; ++i)
            t = Sum(t, Vec3d{k11.rhs[i].x, k11.rhs[i].y, k11.rhs[i].z});
        return t;
    }

    static void expectNear(const Vec3d& a, const Vec3d& b, double eps)
    {
        EXPECT_NEAR(a.x, b.x, eps);
        EXPECT_NEAR(a.y, b.y, eps);
        EXPECT_NEAR(a.z, b.z, eps);
    }
};

// The faces of the box's side x = size.x.
ModelFile BoxWithLoadedSide(const ModelLoad& load)
{
    ModelFile m = BoxMesh(2, 2, 2, {1.0, 2.0, 3.0}).build();
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == 1.0; }));
    m.loads.push_back(load);
    return m;
}

TEST_F(ElementLoads, UniformPressureOnAFaceOfKnownArea)
{
    load(BoxWithLoadedSide(PressureLoad(2, 1, 5.0)));
    assemble(0);
    // The pressure pushes into the box across its side of area 2 x 3.
    expectNear(total(), {-5.0 * 6.0, 0.0, 0.0}, 1e-5);
    // Nodes off that side carry nothing; elements touching it are marked.
    for (int32_t v = 0; v < n_vertex_nodes; ++v) {
        if (node_xyz[v].x != 1.0f) {
            EXPECT_EQ(k11.rhs[v].x, 0.0f) << v;
        }
    }
    int32_t marked = 0;
    ForEachElement([&](elem_t* e, int32_t) { marked += e->face_load_mark; });
    EXPECT_EQ(marked, 8); // two triangles on each of the side's four squares
}

TEST_F(ElementLoads, ForceWithUseExtentIsTheTotalOverTheFaceSet)
{
    load(BoxWithLoadedSide(ForceLoad(2, 1, {3.0, -6.0, 9.0}, true)));
    EXPECT_NEAR(press_bcs[0].extent, 6.0, 1e-12);
    assemble(0);
    expectNear(total(), {3.0, -6.0, 9.0}, 1e-5);
    // Without use_extent the value is per unit area.
    ReleaseModel();
    k11.freeArrays();
    load(BoxWithLoadedSide(ForceLoad(2, 1, {3.0, -6.0, 9.0}, false)));
    EXPECT_EQ(press_bcs[0].extent, 0.0);
    assemble(1);
    expectNear(total(), {18.0, -36.0, 54.0}, 1e-4);
}

// The four nodes of the box's corner column x = 0, y = 0 (nodes 0, 9, 18, 27 of its 3 x 3 x
// 4 grid).
ModelFile BoxWithLoadedNodes(Vec3d force)
{
    ModelFile m = BoxMesh(2, 2, 3, {1.0, 2.0, 3.0}).build();
    m.addNodeGroup(3, {0, 9, 18, 27});
    m.loads.push_back(ForceLoad(3, 1, force, true));
    return m;
}

TEST_F(ElementLoads, ForceWithUseExtentSpreadsOverANodeSet)
{
    load(BoxWithLoadedNodes({4.0, 8.0, -2.0}));
    EXPECT_EQ(press_bcs[0].extent, 4.0);
    assemble(0);
    for (int32_t v : {0, 9, 18, 27})
        expectNear({k11.rhs[v].x, k11.rhs[v].y, k11.rhs[v].z}, {1.0, 2.0, -0.5}, 0.0);
    expectNear(total(), {4.0, 8.0, -2.0}, 1e-6);
    // A p-cycle assembled incrementally leaves the vertex loads alone.
    for (int32_t v = 0; v < k11.n; ++v)
        k11.rhs[v] = Vec3d{0.0, 0.0, 0.0};
    inputs.p_cycle = 1;
    inputs.p_stage = -1;
    assemble(0);
    expectNear(total(), {0.0, 0.0, 0.0}, 0.0);
}

TEST_F(ElementLoads, NodesInAContactCarryNoLoads)
{
    load(BoxWithLoadedNodes({3.0, 0.0, 0.0}), [] { lib3::contactManager->contactEntities = {18}; });
    EXPECT_EQ(press_bcs[0].extent, 3.0);
    assemble(0);
    EXPECT_EQ(k11.rhs[18].x, 0.0f);
    for (int32_t v : {0, 9, 27})
        EXPECT_FLOAT_EQ(k11.rhs[v].x, 1.0f);
}

bool OnTheXAxis(const Vec3d& p) { return p.y == 0.0 && p.z == 0.0; }

TEST_F(ElementLoads, EdgeLoadOnAKnownLength)
{
    for (bool use_extent : {false, true}) {
        ModelFile m = BoxMesh(2, 2, 2, {1.0, 2.0, 3.0}).build();
        const std::vector<int32_t> edges = m.edgesWhere(OnTheXAxis);
        ASSERT_EQ(edges.size(), 2u);
        m.addEdgeGroup(4, edges);
        m.loads.push_back(ForceLoad(4, 1, {0.0, 7.0, 0.0}, use_extent));
        load(m);
        assemble(0);
        // Along the unit length of the x axis: 7 per unit length, or 7 in total.
        expectNear(total(), {0.0, 7.0, 0.0}, 1e-6);
        // Its three nodes take a quarter, a half and a quarter.
        EXPECT_FLOAT_EQ(k11.rhs[0].y, 1.75f);
        EXPECT_FLOAT_EQ(k11.rhs[1].y, 3.5f);
        EXPECT_FLOAT_EQ(k11.rhs[2].y, 1.75f);
        k11.freeArrays();
        ReleaseModel();
    }
}

// A box whose edge along the x axis from 0 to 1 is bent outwards, away from the box, by
// a sagitta h.
ModelFile BoxWithCurvedEdge(double h, int32_t* edge)
{
    ModelFile m = BoxMesh(1, 1, 1, {1.0, 1.0, 1.0}).build();
    const std::vector<int32_t> edges = m.edgesWhere(OnTheXAxis);
    *edge = edges.at(0);
    m.curveEdge(*edge, {0.5, -h, -h});
    return m;
}

TEST_F(ElementLoads, CurvedEdgeFollowsTheElementGeometry)
{
    int32_t edge = -1;
    load(BoxWithCurvedEdge(0.05, &edge));
    Vec3d curve[3];
    ModelEdgeGeometry(edge, curve);
    const int32_t a = edge_nodes[edge][0];

    // Every element holding the edge maps the edge's parameter to the same point of the
    // curve, the mid-side node at its middle.
    int32_t holders = 0;
    ForEachElement([&](elem_t* e, int32_t k) {
        int32_t local = -1;
        for (int32_t i = 0; i < 6; ++i)
            if (e->edgeSlots()[i] == n_vertex_nodes + edge)
                local = i;
        if (local < 0)
            return;
        ++holders;
        ElementIntegrator integrator(ET_TETRAHEDRON, 0, 2, 10, 10);
        SetUpElement(integrator, e, k + 1, 2);
        const int32_t va = elem_types[ET_TETRAHEDRON].edge_vertex[local][0];
        const int32_t vb = elem_types[ET_TETRAHEDRON].edge_vertex[local][1];
        const bool reversed = e->slots[va] != a;
        for (double s : {-0.8, -0.3, 0.0, 0.45, 0.9}) {
            double values[4], derivatives[3];
            EvaluateEdgeFunctions(s, 0, values, derivatives);
            Vec3d on_edge{0.0, 0.0, 0.0};
            for (int i = 0; i < 3; ++i)
                on_edge = Sum(on_edge, Vec3d{values[i] * curve[i].x, values[i] * curve[i].y, values[i] * curve[i].z});
            double l[4] = {0.0, 0.0, 0.0, 0.0};
            l[reversed ? vb : va] = values[0];
            l[reversed ? va : vb] = values[1];
            double n[35];
            EvaluateTetFunctions(l, 10, nullptr, nullptr, n, nullptr);
            Vec3d in_element{0.0, 0.0, 0.0};
            for (int i = 0; i < 10; ++i) {
                const Vec3d& c = integrator.info().geometry[i];
                in_element = Sum(in_element, Vec3d{n[i] * c.x, n[i] * c.y, n[i] * c.z});
            }
            EXPECT_NEAR(Distance(on_edge, in_element), 0.0, 1e-12) << s;
            if (s == 0.0) {
                EXPECT_NEAR(Distance(on_edge, NodePoint(n_vertex_nodes + edge)), 0.0, 1e-12);
            }
        }
    });
    EXPECT_GT(holders, 0);

    // Its length is that of the element curve, a polyline of fine chords.
    ElementIntegrator line(ET_SHELL_TRIANGLE, 0, 2, 10, 6);
    line.setEdgeNodes(curve, 3);
    double polyline = 0.0;
    Vec3d previous = curve[0];
    const int steps = 20000;
    for (int i = 1; i <= steps; ++i) {
        double values[4], derivatives[3];
        EvaluateEdgeFunctions(-1.0 + 2.0 * i / steps, 0, values, derivatives);
        Vec3d x{0.0, 0.0, 0.0};
        for (int j = 0; j < 3; ++j)
            x = Sum(x, Vec3d{values[j] * curve[j].x, values[j] * curve[j].y, values[j] * curve[j].z});
        polyline += Distance(previous, x);
        previous = x;
    }
    const double length = line.edgeLength();
    EXPECT_GT(length, 1.0 + 1e-3);
    EXPECT_NEAR(length, polyline, 1e-7);
}

TEST_F(ElementLoads, LineLoadOnACurvedEdgeTotalsItsLength)
{
    int32_t edge = -1;
    ModelFile m = BoxWithCurvedEdge(0.05, &edge);
    m.addEdgeGroup(4, {edge});
    m.loads.push_back(ForceLoad(4, 1, {0.0, 0.0, 2.0}, false));
    load(m);
    ElementIntegrator line(ET_SHELL_TRIANGLE, 0, 2, 10, 6);
    Vec3d curve[3];
    ModelEdgeGeometry(edge, curve);
    line.setEdgeNodes(curve, 3);
    const double length = line.edgeLength();
    assemble(0);
    expectNear(total(), {0.0, 0.0, 2.0 * length}, 1e-6);

    // With use_extent the total is the value, the edge measured along its curve.
    ReleaseModel();
    k11.freeArrays();
    m.loads.back().use_extent = true;
    load(m);
    EXPECT_NEAR(press_bcs[0].extent, length, 1e-12);
    assemble(0);
    expectNear(total(), {0.0, 0.0, 2.0}, 1e-6);
}

TEST_F(ElementLoads, ShellEdgeLoadIsLumpedOnItsEndsWithRotations)
{
    // A 6-dof plate 2 x 1 in 2 x 1 squares; its edges along y = 0 carry a force and, as a
    // second record on the same edges, a moment, both per unit length.
    ModelFile m = PlateMesh(2, 1, 2.0, 1.0).build();
    const std::vector<int32_t> edges = m.edgesWhere([](const Vec3d& p) { return p.y == 0.0; });
    ASSERT_EQ(edges.size(), 2u);
    m.addEdgeGroup(4, edges);
    m.loads.push_back(ForceLoad(4, 1, {3.0, 0.0, -1.0}, false));
    load(m);
    ASSERT_TRUE(six_dof_model);
    assemble(0);
    // Nodes 0, 1, 2 lie on y = 0: the ends take half an edge, the middle node two halves.
    const float share[3] = {0.5f, 1.0f, 0.5f};
    for (int32_t v = 0; v < 3; ++v) {
        EXPECT_FLOAT_EQ(k11.rhs6[v].tx, 3.0f * share[v]);
        EXPECT_FLOAT_EQ(k11.rhs6[v].tz, -1.0f * share[v]);
    }
    for (int32_t v = 3; v < n_vertex_nodes; ++v)
        EXPECT_EQ(k11.rhs6[v].tx, 0.0f);
}

TEST_F(ElementLoads, ShellEdgeMomentReachesTheRotations)
{
    ModelFile m = PlateMesh(2, 1, 2.0, 1.0).build();
    m.addEdgeGroup(4, m.edgesWhere([](const Vec3d& p) { return p.y == 0.0; }));
    ModelLoad moment = ForceLoad(4, 1, {0.0, 0.0, 0.0}, false);
    moment.file_kind = 3; // a moment vector
    moment.value = {0.0, 4.0, 0.0};
    m.loads.push_back(moment);
    load(m);
    assemble(0);
    const float share[3] = {0.5f, 1.0f, 0.5f};
    for (int32_t v = 0; v < 3; ++v) {
        EXPECT_FLOAT_EQ(k11.rhs6[v].ry, 4.0f * share[v]);
        EXPECT_EQ(k11.rhs6[v].tx, 0.0f);
    }
}

TEST_F(ElementLoads, PressureOnAShellPlate)
{
    ModelFile m = PlateMesh(2, 2, 2.0, 3.0, 1.0).build();
    std::vector<int32_t> all(m.faces.size());
    for (size_t f = 0; f < all.size(); ++f)
        all[f] = static_cast<int32_t>(f);
    m.addFaceGroup(2, all);
    m.loads.push_back(PressureLoad(2, 1, 0.5));
    load(m);
    assemble(0);
    double z = 0.0, x = 0.0;
    for (int32_t v = 0; v < k11.n; ++v) {
        z += k11.rhs6[v].tz;
        x += k11.rhs6[v].tx;
        EXPECT_EQ(k11.rhs6[v].rx, 0.0f);
    }
    // The triangles run anticlockwise seen from +z: the pressure pushes down.
    EXPECT_NEAR(z, -0.5 * 6.0, 1e-6);
    EXPECT_NEAR(x, 0.0, 1e-6);
}

// A box with a shell triangle standing apart from it at z = 2: a mixed model whose shell
// nodes have a translation and a rotation row each.
ModelFile MixedModelWithLoadedShell(const ModelLoad& load)
{
    ModelBuilder b = BoxMesh(1, 1, 1, {1.0, 1.0, 1.0});
    const int32_t n0 = b.addNode({0.0, 0.0, 2.0}), n1 = b.addNode({2.0, 0.0, 2.0}), n2 = b.addNode({0.0, 3.0, 2.0});
    b.addTriangle(n0, n1, n2);
    ModelFile m = b.build();
    m.addFaceGroup(2, {static_cast<int32_t>(m.faces.size()) - 1});
    m.loads.push_back(load);
    return m;
}

TEST_F(ElementLoads, ShellFaceOfAMixedModelLoadsTranslationsAndRotations)
{
    ModelLoad moment = ForceLoad(2, 1, {0.0, 0.0, 0.0}, false);
    moment.file_kind = 3;
    moment.value = {1.0, -2.0, 0.5};
    load(MixedModelWithLoadedShell(moment));
    ASSERT_EQ(model_type, MT_MIXED);
    assemble(0);
    // Each corner of the triangle of area 3 takes a third of the moment on its rotation row.
    for (int32_t v = 8; v < 11; ++v) {
        const Vec3d& r = k11.rhs[EntityToDofNode(v, true)];
        EXPECT_FLOAT_EQ(r.x, 1.0f);
        EXPECT_FLOAT_EQ(r.y, -2.0f);
        EXPECT_FLOAT_EQ(r.z, 0.5f);
        EXPECT_EQ(k11.rhs[EntityToDofNode(v, false)].x, 0.0f);
    }

    ReleaseModel();
    k11.freeArrays();
    load(MixedModelWithLoadedShell(PressureLoad(2, 1, 2.0)));
    assemble(0);
    expectNear(total(), {0.0, 0.0, -2.0 * 3.0}, 1e-5);
}

TEST_F(ElementLoads, BalancingLoadOfAZeroStressStateIsZero)
{
    load(PlateMesh(1, 1, 1.0, 1.0).build());
    std::vector<Vec6f> target(2, Vec6f{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f});
    ComputeBalancingLoad(&target);
    ASSERT_EQ(target.size(), static_cast<size_t>(k11.n));
    for (const Vec6f& v : target)
        EXPECT_EQ(v.tx + v.ty + v.tz + v.rx + v.ry + v.rz, 0.0f);
    ComputeBalancingLoad(nullptr);
}

// The balancing load of the states that the stress evaluation leaves for a displacement u
// is K u: the internal forces of the elements summed at their nodes. The membrane stress
// enters as a force per length (times the thickness); the moments are per length already.
TEST_F(ElementLoads, BalancingLoadOfTheStatesOfADisplacementIsKu)
{
    load(PlateMesh(2, 2, 1.0, 1.5).build());
    std::vector<Vec6d> u(static_cast<size_t>(n_vertex_nodes));
    for (int32_t v = 0; v < n_vertex_nodes; ++v)
        u[v] = Vec6d{1e-4 * v, -2e-4 * (v % 3), 3e-4 * (v % 2), 1e-3 * (v % 4), -5e-4 * v, 2e-4};
    shell_increment_states.items.assign(static_cast<size_t>(n_elems) * 4, SymMat3f{});
    std::vector<Vec6d> ku(static_cast<size_t>(n_vertex_nodes), Vec6d{});
    ElementIntegrator integrator(ET_SHELL_TRIANGLE, 0, 1, 3, 3);
    ForEachElement([&](elem_t* e, int32_t k) {
        integrator.setupElement(e, k + 1, 1, 3);
        const double t = ShellThicknessOf(e, k + 1);
        const Vec6d ue[3] = {u[e->slots[0]], u[e->slots[1]], u[e->slots[2]]};
        SymMat3d surface1[7], surface2[7];
        integrator.shellStress(surface1, surface2, shell_stress_input_t{ue, t}, &shell_increment_states.items[4 * k],
                               nullptr);
        Mat6d blocks[6];
        Vec6d thermal_load[3];
        integrator.shellMatrices(blocks, thermal_load, t, nullptr, element_inputs_t());
        for (int32_t i = 0; i < 3; ++i)
            for (int32_t j = i; j < 3; ++j) {
                const Mat6d& b = blocks[ShellBlockIndex(i, j)];
                double* row_i = &ku[e->slots[i]].tx;
                double* row_j = &ku[e->slots[j]].tx;
                for (int32_t r = 0; r < 6; ++r)
                    for (int32_t c = 0; c < 6; ++c) {
                        row_i[r] += b.a[6 * r + c] * (&ue[j].tx)[c];
                        if (j != i)
                            row_j[c] += b.a[6 * r + c] * (&ue[i].tx)[r];
                    }
            }
    });
    std::vector<Vec6f> target;
    ComputeBalancingLoad(&target);
    shell_increment_states.items.clear();
    ASSERT_EQ(target.size(), ku.size());
    double scale = 0.0;
    for (const Vec6d& f : ku)
        for (int32_t c = 0; c < 6; ++c)
            scale = std::max(scale, std::fabs((&f.tx)[c]));
    for (int32_t v = 0; v < n_vertex_nodes; ++v)
        for (int32_t c = 0; c < 6; ++c)
            EXPECT_NEAR((&target[v].tx)[c], (&ku[v].tx)[c], 1e-5 * scale) << v << ", " << c;
}

// ---- hierarchic levels

// Dof numbers of the p-cycles on one model: per edge a dof at each of its p_cycle levels
// (at most 3) right after the vertex rows, then per face its p3 and, from p_cycle 3, its two
// p4 dofs.
struct Levels {
    std::vector<int32_t> edge_dofs, face_dofs;

    void set(int32_t cycle, element_inputs_t& inputs)
    {
        inputs.p_cycle = cycle;
        const int32_t el = std::min(cycle, 3), fl = cycle >= 3 ? 3 : cycle == 2 ? 1 : 0;
        edge_dofs.resize(static_cast<size_t>(n_edges) * el);
        for (size_t i = 0; i < edge_dofs.size(); ++i)
            edge_dofs[i] = k11.n + static_cast<int32_t>(i);
        const int32_t first_face = k11.n + n_edges * el;
        face_dofs.resize(static_cast<size_t>(n_faces) * fl);
        for (size_t i = 0; i < face_dofs.size(); ++i)
            face_dofs[i] = first_face + static_cast<int32_t>(i);
        hierarchic_dofs.edge_dofs = edge_dofs.data();
        hierarchic_dofs.edge_levels = el;
        hierarchic_dofs.face_dofs = fl ? face_dofs.data() : nullptr;
        hierarchic_dofs.face_levels = fl;
        hierarchic_dofs.first_face_dof = fl ? first_face : 0;
        std::free(k22.rhs);
        std::free(k22_faces.rhs);
        k22.diag_count = static_cast<int32_t>(edge_dofs.size());
        k22.rhs = Zeroed<Vec3d>(k22.diag_count);
        k22_faces.diag_count = static_cast<int32_t>(face_dofs.size());
        k22_faces.rhs = Zeroed<Vec3d>(k22_faces.diag_count);
    }
};

Vec3d Rhs(int32_t d)
{
    const Vec3d* v = d < k11.n ? &k11.rhs[d]
                     : (hierarchic_dofs.first_face_dof && d >= hierarchic_dofs.first_face_dof)
                         ? &k22_faces.rhs[d - hierarchic_dofs.first_face_dof]
                         : &k22.rhs[d - k11.n];
    return Vec3d{v->x, v->y, v->z};
}

// A force varying linearly over the global coordinates.
ModelLoad VaryingForce(int32_t label)
{
    ModelLoad l = ForceLoad(label, 1, {0.5, -1.0, 2.0}, false);
    l.has_gradient = true;
    l.gradient = {1.0, 2.0, 3.0, -1.0, 0.0, 2.0, 0.5, 1.0, -1.0};
    return l;
}

struct TetCase {
    int32_t face;        // the loaded model face
    uint32_t flips;      // bit e: model edge e stored the other way round
    uint32_t reversals;  // bit f: model face f stores its run backwards
};

// Two tetrahedra on either side of the triangle 0-1-2; the face they share is seen by one
// of them against the order of its corners in the face table.
class TetFaceLoads : public ElementLoads, public ::testing::WithParamInterface<TetCase> {
protected:
    void SetUp() override
    {
        ModelBuilder b;
        for (Vec3d p : {Vec3d{0.1, 0.0, 0.2}, Vec3d{1.3, 0.2, 0.0}, Vec3d{0.3, 1.1, 0.1}, Vec3d{0.2, 0.4, 1.2},
                        Vec3d{0.6, 0.3, -1.0}})
            b.addNode(p);
        b.addTet(0, 1, 2, 3);
        b.addTet(0, 1, 2, 4);
        ModelFile m = b.build();
        for (size_t e = 0; e < m.edges.size(); ++e)
            if (GetParam().flips >> e & 1)
                m.flipEdge(static_cast<int32_t>(e));
        for (size_t f = 0; f < m.faces.size(); ++f)
            if (GetParam().reversals >> f & 1)
                m.reverseFace(static_cast<int32_t>(f));
        m.addFaceGroup(2, {GetParam().face});
        m.loads.push_back(VaryingForce(2));
        load(m);
    }

    // The face's load integrals computed with the functions of the elements that hold it,
    // at the points of the 6-point rule: per dof of an element function of order 4 on the
    // face, the expected load.
    std::map<int32_t, Vec3d> expected()
    {
        std::map<int32_t, Vec3d> result;
        ForEachElement([&](elem_t* e, int32_t) {
            int32_t f = 0;
            while (f < 4 && e->faceSlots()[f] != n_entities + GetParam().face)
                ++f;
            if (f < 4)
                addExpected(e, f, result);
        });
        return result;
    }

private:
    static void addExpected(const elem_t* e, int32_t f, std::map<int32_t, Vec3d>& result)
    {
        const face_record_t& fr = elem_types[ET_TETRAHEDRON].faces[f];
        int32_t functions[15];
        for (int j = 0; j < 3; ++j) {
            functions[j] = fr.vertex[j];
            functions[3 + j] = 4 + fr.edge[j];
            functions[6 + j] = 10 + fr.edge[j];
            functions[10 + j] = 20 + fr.edge[j];
        }
        functions[9] = 16 + f;
        functions[13] = 26 + f;
        functions[14] = 30 + f;

        int32_t edge_flags[6], orders[12];
        ComputeEdgeFlags(e, edge_flags);
        ComputeFaceVertexOrders(e, orders);
        const Vec3d x0 = NodePoint(e->slots[fr.vertex[0]]), x1 = NodePoint(e->slots[fr.vertex[1]]),
                    x2 = NodePoint(e->slots[fr.vertex[2]]);
        const Vec3d u{x1.x - x0.x, x1.y - x0.y, x1.z - x0.z}, v{x2.x - x0.x, x2.y - x0.y, x2.z - x0.z};
        const double area = 0.5 * std::hypot(u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x);
        const press_bc_t& load = press_bcs[0];

        for (int j = 0; j < 15; ++j) {
            Vec3d sum{0.0, 0.0, 0.0};
            for (int32_t i = 0; i < quadrature_tables.tri6.n_points; ++i) {
                const double* l3 = quadrature_tables.tri6.points[i];
                double l[4] = {0.0, 0.0, 0.0, 0.0};
                for (int k = 0; k < 3; ++k)
                    l[fr.vertex[k]] = l3[k];
                double n[35];
                EvaluateTetFunctions(l, 35, edge_flags, orders, n, nullptr);
                const Vec3d x{l3[0] * x0.x + l3[1] * x1.x + l3[2] * x2.x, l3[0] * x0.y + l3[1] * x1.y + l3[2] * x2.y,
                              l3[0] * x0.z + l3[1] * x1.z + l3[2] * x2.z};
                double traction[6];
                const Vec3d tangents[3] = {};
                load.evaluate(traction, Vec3f{static_cast<float>(x.x), static_cast<float>(x.y),
                                              static_cast<float>(x.z)},
                              tangents, load_site_t{});
                const double w = quadrature_tables.tri6.weights[i] * area * n[functions[j]];
                sum = Sum(sum, Vec3d{w * traction[0], w * traction[1], w * traction[2]});
            }
            int32_t level;
            const int32_t d = GetElementDof(functions[j], &level, e);
            result[d] = Sum(result[d], sum);
        }
    }
};

bool P4Mode(int32_t d)
{
    // Edge dofs of level 2 and face dofs of levels 1 and 2 (see Levels).
    if (d < k11.n)
        return false;
    if (hierarchic_dofs.first_face_dof && d >= hierarchic_dofs.first_face_dof)
        return (d - hierarchic_dofs.first_face_dof) % 3 != 0;
    return (d - k11.n) % 3 == 2;
}

TEST_P(TetFaceLoads, FullAssemblyMatchesTheElementFunctionsAtOrder4)
{
    Levels levels;
    levels.set(3, inputs);
    assemble(1, 4);
    for (const auto& [d, want] : expected()) {
        const Vec3d got = Rhs(d);
        const double scale = 1e-6 * (1.0 + std::fabs(want.x) + std::fabs(want.y) + std::fabs(want.z));
        EXPECT_NEAR(got.x, want.x, scale) << "dof " << d;
        EXPECT_NEAR(got.y, want.y, scale) << "dof " << d;
        EXPECT_NEAR(got.z, want.z, scale) << "dof " << d;
    }
}

TEST_P(TetFaceLoads, IncrementalP4CycleAddsOnlyTheP4Modes)
{
    Levels levels;
    levels.set(3, inputs);
    inputs.p_stage = -1;
    ForEachElement([](elem_t* e, int32_t) { e->refine_marks = 1; });
    assemble(0, 4);
    int32_t p4 = 0;
    for (const auto& [d, full] : expected()) {
        const Vec3d got = Rhs(d);
        const Vec3d want = P4Mode(d) ? full : Vec3d{0.0, 0.0, 0.0};
        p4 += P4Mode(d);
        const double scale = 1e-6 * (1.0 + std::fabs(want.x) + std::fabs(want.y) + std::fabs(want.z));
        EXPECT_NEAR(got.x, want.x, scale) << "dof " << d;
        EXPECT_NEAR(got.z, want.z, scale) << "dof " << d;
    }
    EXPECT_EQ(p4, 5); // three quartic edge modes, two quartic face modes
}

INSTANTIATE_TEST_SUITE_P(Orientations, TetFaceLoads,
                         ::testing::Values(TetCase{0, 0, 0}, TetCase{1, 0, 0}, TetCase{2, 0, 0}, TetCase{3, 0, 0},
                                           TetCase{4, 0, 0}, TetCase{5, 0, 0}, TetCase{6, 0, 0},
                                           TetCase{0, 0x12d, 0x15}, TetCase{1, 0x1f3, 0x2a}, TetCase{2, 0x3f, 0x7f},
                                           TetCase{3, 0x126, 0x49}, TetCase{4, 0xff, 0x33}, TetCase{5, 0x1a5, 0x66},
                                           TetCase{6, 0x0f0, 0x1c}));

TEST_F(ElementLoads, EdgeLoadReachesTheModesOfItsLevels)
{
    ModelBuilder b;
    for (Vec3d p : {Vec3d{0, 0, 0}, Vec3d{1, 0, 0}, Vec3d{0, 1, 0}, Vec3d{0, 0, 1}})
        b.addNode(p);
    b.addTet(0, 1, 2, 3);
    load(b.build());
    const Vec3d f[4] = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
    const int32_t edge = 2, entity = n_vertex_nodes + edge;
    auto mode = [&](int32_t level) { return Rhs(GetEdgeDof(level, entity)).x; };

    struct Case {
        int32_t cycle;
        int32_t stage;
        uint8_t full;
        double ends, p2, p3;
    };
    for (const Case c : {Case{0, 1, 0, 1, 0, 0}, Case{1, -1, 0, 0, 3, 0}, Case{2, -1, 0, 0, 0, 4},
                         Case{3, -1, 0, 0, 0, 0}, Case{1, -1, 1, 1, 3, 0}, Case{2, -1, 1, 1, 3, 4},
                         Case{3, -1, 1, 1, 3, 4}}) {
        for (int32_t v = 0; v < k11.n; ++v)
            k11.rhs[v] = Vec3d{0.0, 0.0, 0.0};
        Levels levels;
        levels.set(c.cycle, inputs);
        inputs.p_stage = c.stage;
        AddEdgeLoad(f, edge, 4, c.full, 0, inputs);
        const std::string what = "p_cycle " + std::to_string(c.cycle) + " full " + std::to_string(c.full);
        EXPECT_EQ(k11.rhs[edge_nodes[edge][0]].x, c.ends * 1.0) << what;
        EXPECT_EQ(k11.rhs[edge_nodes[edge][1]].x, c.ends * 2.0) << what;
        if (c.cycle >= 1) {
            EXPECT_EQ(mode(0), c.p2) << what;
        }
        if (c.cycle >= 2) {
            EXPECT_EQ(mode(1), c.p3) << what;
        }
        // The p4 mode never takes an edge load.
        if (c.cycle >= 3) {
            EXPECT_EQ(mode(2), 0.0) << what;
        }
    }
}

} // namespace
