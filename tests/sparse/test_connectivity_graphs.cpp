#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "contact/contact_library.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "elements/element_records.h"
#include "sparse/connectivity_graphs.h"
#include "sparse/globals.h"
#include "sparse/supercomponents.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/model_loader.h"
#include "tests/support/model_writer.h"

namespace {

using Rows = std::vector<std::vector<int32_t>>;

template <typename G>
Rows RowsOf(const G& g)
{
    Rows rows(static_cast<size_t>(g.n));
    for (int32_t i = 0; i < g.n; ++i)
        rows[i].assign(g.adjncy + g.xadj[i], g.adjncy + g.xadj[i + 1]);
    return rows;
}

Rows FromSets(const std::vector<std::set<int32_t>>& sets)
{
    Rows rows;
    for (const auto& s : sets)
        rows.emplace_back(s.begin(), s.end());
    return rows;
}

std::vector<elem_t*> MeshElements()
{
    std::vector<elem_t*> list;
    elem_t* e = elems;
    for (int32_t i = 0; i < n_elems; ++i, NextElement(e))
        list.push_back(e);
    return list;
}

// The tetrahedra of a box split around the diagonals from each cube's lowest corner to its
// highest, as the test-side box mesh does, shifted by origin.
void AddBox(ModelBuilder& b, int32_t nx, int32_t ny, int32_t nz, Vec3d origin)
{
    const int32_t first = b.nodeCount();
    for (int32_t k = 0; k <= nz; ++k)
        for (int32_t j = 0; j <= ny; ++j)
            for (int32_t i = 0; i <= nx; ++i)
                b.addNode({origin.x + i, origin.y + j, origin.z + k});
    auto node = [&](const int32_t c[3]) { return first + c[0] + (nx + 1) * (c[1] + (ny + 1) * c[2]); };
    static const int32_t orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (int32_t k = 0; k < nz; ++k)
        for (int32_t j = 0; j < ny; ++j)
            for (int32_t i = 0; i < nx; ++i)
                for (const int32_t* order : orders) {
                    int32_t c[3] = {i, j, k};
                    int32_t v[4];
                    v[0] = node(c);
                    for (int s = 0; s < 3; ++s) {
                        ++c[order[s]];
                        v[s + 1] = node(c);
                    }
                    b.addTet(v[0], v[1], v[2], v[3]);
                }
}

class ConnectivityTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        connectivity_graphs.release();
        k11.freeArrays();
        k11.n = k11.n_adj = 0;
        node_components.free();
        edge_components.free();
        ReleaseModel();
        p = 3;
        errsuper = false;
        new_edge_dofs = 0;
        n_vertex_rows = 0;
    }

    // Runs the search with its console text captured.
    std::string Find()
    {
        testing::internal::CaptureStdout();
        FindSupercomponents();
        return testing::internal::GetCapturedStdout();
    }
};

struct BoxSize {
    int32_t nx, ny, nz;
};

class BoxGraphs : public ConnectivityTest, public ::testing::WithParamInterface<BoxSize> {};

// The graphs of the split box against the lattice: vertex neighbours are the 14 lattice
// offsets along the axes, the face diagonals and the cube diagonal that lie in the box; a
// face neighbours the other faces of its one or two tetrahedra; the other graphs against
// sets collected per element.
TEST_P(BoxGraphs, MatchTheLatticeAndTheElementSets)
{
    const BoxSize s = GetParam();
    LoadModel(BoxMesh(s.nx, s.ny, s.nz, {double(s.nx), double(s.ny), double(s.nz)}).build());
    const int32_t tets = 6 * s.nx * s.ny * s.nz;
    ASSERT_EQ(n_elems, tets);
    ASSERT_EQ(n_vertex_nodes, (s.nx + 1) * (s.ny + 1) * (s.nz + 1));

    const int32_t n[3] = {s.nx, s.ny, s.nz};
    static const int32_t directions[7][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0},
                                              {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
    int32_t lattice_edges = 0;
    for (const int32_t* d : directions)
        lattice_edges += (n[0] + 1 - d[0]) * (n[1] + 1 - d[1]) * (n[2] + 1 - d[2]);
    EXPECT_EQ(n_edges, lattice_edges);
    const int32_t boundary_faces = 4 * (n[0] * n[1] + n[1] * n[2] + n[0] * n[2]);
    EXPECT_EQ(n_faces, (4 * tets + boundary_faces) / 2);

    std::map<std::array<int32_t, 3>, int32_t> at;
    std::vector<std::array<int32_t, 3>> where(static_cast<size_t>(n_vertex_nodes));
    for (int32_t v = 0; v < n_vertex_nodes; ++v) {
        where[v] = {int32_t(std::lround(node_xyz[v].x)), int32_t(std::lround(node_xyz[v].y)),
                    int32_t(std::lround(node_xyz[v].z))};
        at[where[v]] = v;
    }
    std::vector<std::set<int32_t>> lattice(static_cast<size_t>(n_vertex_nodes));
    for (int32_t v = 0; v < n_vertex_nodes; ++v)
        for (const int32_t* d : directions)
            for (int sign : {-1, 1}) {
                const std::array<int32_t, 3> q = {where[v][0] + sign * d[0], where[v][1] + sign * d[1],
                                                  where[v][2] + sign * d[2]};
                if (at.count(q))
                    lattice[v].insert(at[q]);
            }

    graph_p_t node;
    BuildNodeGraph(node, false);
    EXPECT_EQ(node.n_adj, 2 * lattice_edges);
    EXPECT_EQ(RowsOf(node), FromSets(lattice));

    std::vector<std::set<int32_t>> node_edge(n_vertex_nodes), edge_node(n_edges), edge_edge(n_edges),
        node_face(n_vertex_nodes), edge_face(n_edges);
    for (elem_t* e : MeshElements()) {
        const int32_t* v = e->vertexSlots();
        const int32_t* ed = e->edgeSlots();
        const int32_t* f = e->faceSlots();
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 6; ++b) {
                node_edge[v[a]].insert(ed[b] - n_vertex_nodes);
                edge_node[ed[b] - n_vertex_nodes].insert(v[a]);
            }
        for (int a = 0; a < 6; ++a)
            for (int b = 0; b < 6; ++b)
                if (a != b)
                    edge_edge[ed[a] - n_vertex_nodes].insert(ed[b] - n_vertex_nodes);
        for (int b = 0; b < 4; ++b) {
            for (int a = 0; a < 4; ++a)
                node_face[v[a]].insert(f[b] - n_entities);
            for (int a = 0; a < 6; ++a)
                edge_face[ed[a] - n_vertex_nodes].insert(f[b] - n_entities);
        }
    }

    csr_graph_t g;
    BuildNodeEdgeGraph(g, false);
    EXPECT_EQ(RowsOf(g), FromSets(node_edge));
    FreeCsrGraph(&g);
    BuildEdgeNodeGraph(g);
    EXPECT_EQ(RowsOf(g), FromSets(edge_node));
    FreeCsrGraph(&g);
    BuildNodeFaceGraph(g);
    EXPECT_EQ(RowsOf(g), FromSets(node_face));
    FreeCsrGraph(&g);
    BuildEdgeFaceGraph(g);
    EXPECT_EQ(RowsOf(g), FromSets(edge_face));
    FreeCsrGraph(&g);

    graph_p_t edge;
    BuildEdgeGraph(edge, false);
    EXPECT_EQ(RowsOf(edge), FromSets(edge_edge));

    graph_p_t face;
    BuildFaceGraph(face);
    ASSERT_EQ(face.n, n_faces);
    int32_t on_boundary = 0;
    for (int32_t f = 0; f < face.n; ++f) {
        const int32_t count = face.xadj[f + 1] - face.xadj[f];
        EXPECT_TRUE(count == 3 || count == 6) << "face " << f << ": " << count;
        on_boundary += count == 3;
    }
    EXPECT_EQ(on_boundary, boundary_faces);
}

INSTANTIATE_TEST_SUITE_P(Boxes, BoxGraphs,
                         ::testing::Values(BoxSize{1, 1, 1}, BoxSize{2, 3, 1}, BoxSize{3, 2, 4}));

TEST_F(ConnectivityTest, OnePartIsOneSupercomponentWithoutLists)
{
    LoadModel(BoxMesh(2, 2, 2, {1.0, 1.0, 1.0}).build());
    p = 1;
    const std::string text = Find();
    EXPECT_NE(text.find("k11.n = 27   k11.n_adj = "), std::string::npos) << text;
    EXPECT_NE(text.find("Number of supercomponents: 1\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Components in Supercomponent"), std::string::npos) << text;
    EXPECT_EQ(text.find("DISCONNECTED_COMPONENTS"), std::string::npos) << text;
    EXPECT_EQ(text.find("k12.n"), std::string::npos) << text; // p = 1: no hierarchic graphs
    EXPECT_EQ(num_super_components, 1);
    EXPECT_EQ(connectivity_graphs.node_edge.n, 0);
    EXPECT_EQ(connectivity_graphs.edge.n, 0);
}

ModelFile TwoBoxes()
{
    ModelBuilder b;
    AddBox(b, 2, 1, 1, {0.0, 0.0, 0.0});
    AddBox(b, 1, 1, 2, {5.0, 0.0, 0.0});
    return b.build();
}

TEST_F(ConnectivityTest, TwoPartsWithoutContactsAreTwoSupercomponents)
{
    LoadModel(TwoBoxes());
    p = 3;
    const std::string text = Find();
    EXPECT_NE(text.find("Number of supercomponents: 2\n"
                        "Components in Supercomponent 0:\n    0\n"
                        "Components in Supercomponent 1:\n    1\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("AddLogRecord: DISCONNECTED_COMPONENTS 2\n"), std::string::npos) << text;
    EXPECT_EQ(num_super_components, 2);
    ASSERT_EQ(node_components.n, 2);
    EXPECT_EQ(node_components.starts[1], 12); // the first box's 3 x 2 x 2 nodes
    EXPECT_EQ(node_components.starts[2], n_vertex_nodes);

    // Without spring contacts k11 has the node graph's structure; the search freed its graph.
    EXPECT_EQ(connectivity_graphs.node.xadj, nullptr);
    graph_p_t node;
    BuildNodeGraph(node, false);
    ASSERT_EQ(k11.n, node.n);
    EXPECT_EQ(n_vertex_rows, k11.n);
    EXPECT_EQ(RowsOf(k11), RowsOf(node));

    // The hierarchic graphs agree on the parts.
    EXPECT_EQ(new_edge_dofs, n_edges);
    ASSERT_EQ(edge_components.n, 2);
    for (int32_t c = 0; c < 2; ++c)
        EXPECT_EQ(edge_components.label[c], c);
    EXPECT_EQ(k12_non_zeros, connectivity_graphs.node_edge.n_adj);
    EXPECT_EQ(k22_non_zeros, connectivity_graphs.edge.n_adj);
    EXPECT_NE(text.find("k12.n = " + std::to_string(n_vertex_nodes) + "   k12.n_adj = " +
                        std::to_string(k12_non_zeros) + "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("k22.n = " + std::to_string(n_edges) + "   k22.n_adj = " +
                        std::to_string(k22_non_zeros) + "\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(connectivity_graphs.edge_node.n, n_edges);
    EXPECT_EQ(connectivity_graphs.edge_node.n_adj, k12_non_zeros);
    EXPECT_EQ(connectivity_graphs.face.n, n_faces);
    EXPECT_EQ(connectivity_graphs.edge_face.n, n_edges);
    EXPECT_EQ(connectivity_graphs.node_face.n, n_vertex_nodes);
    EXPECT_EQ(connectivity_graphs.edge_contacts.n, 0); // no spring contacts
}

TEST_F(ConnectivityTest, MoreThanOneSupercomponentIsFatalWithErrsuper)
{
    LoadModel(TwoBoxes());
    errsuper = true;
    auto find = [] {
        // The fatal text goes to standard output; the death test reads standard error.
        StdoutToStderr();
        FindSupercomponents();
    };
    EXPECT_EXIT(find(), ::testing::ExitedWithCode(FatalStatus(42)),
                "Number of supercomponents: 2\n(.|\n)*Fatal error #42: 'More than 1 supercomponent'");
}

ModelBuilder SeparateTets(int32_t count)
{
    ModelBuilder b;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t a = b.addNode({3.0 * i, 0, 0});
        b.addNode({3.0 * i + 1, 0, 0});
        b.addNode({3.0 * i, 1, 0});
        b.addNode({3.0 * i, 0, 1});
        b.addTet(a, a + 1, a + 2, a + 3);
    }
    return b;
}

TEST_F(ConnectivityTest, EveryLoosePartIsListedAsItsOwnSupercomponent)
{
    LoadModel(SeparateTets(25).build());
    p = 1;
    const std::string text = Find();
    EXPECT_NE(text.find("Number of supercomponents: 25\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Components in Supercomponent 11:\n   11\n"
                        "Components in Supercomponent 12:\n   12\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("AddLogRecord: DISCONNECTED_COMPONENTS 25\n"), std::string::npos) << text;
}

// Components that contacts join share a label: 25 of them in one supercomponent list in
// lines of 10, 10 and 5, a second supercomponent with the last two.
TEST_F(ConnectivityTest, ComponentListsHoldTenNumbersALine)
{
    LoadModel(SeparateTets(27).build());
    graph_p_t g;
    BuildNodeGraph(g, false);
    testing::internal::CaptureStdout();
    BuildComponentGraph(node_components, g);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(node_components.n, 27);
    for (int32_t c = 0; c < 27; ++c)
        node_components.label[c] = c < 25 ? 0 : 1;
    testing::internal::CaptureStdout();
    ListSupercomponents(node_components, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Components in Supercomponent 0:\n"
              "    0    1    2    3    4    5    6    7    8    9\n"
              "   10   11   12   13   14   15   16   17   18   19\n"
              "   20   21   22   23   24\n"
              "Components in Supercomponent 1:\n"
              "   25   26\n");
}

// Spring contacts become contact pair elements: they couple vertex nodes of the two parts in
// k11 and the source node with the target edge in the k12 pattern, while the node graph and
// the components keep to the mesh.
TEST_F(ConnectivityTest, SpringContactElementsCoupleTheStructure)
{
    LoadModel(TwoBoxes());
    const int32_t source = n_vertex_nodes - 1; // a node of the second box
    const int32_t target_edge = 0;             // an edge of the first box
    const int32_t a = edge_nodes[target_edge][0], b = edge_nodes[target_edge][1];
    // A spring without stiffness: it couples the structure but joins no parts.
    lib3::TContact spring;
    spring._type = 6;
    spring._sDof = source;
    spring.tDim = TARGET_EDGE;
    spring.tEntity = target_edge;
    spring.targetNodes[0] = a;
    spring.targetNodes[1] = b;
    spring.targetNodes[2] = n_vertex_nodes + target_edge;
    spring.local = 0;
    spring.ksi = Vec3d{0.0, 1.0, 0.0};
    spring.direction = Vec3d{0.0, 0.0, 1.0};
    lib3::contactManager->springContacts.push_back(spring);
    p = 2;
    Find();

    EXPECT_EQ(node_components.n, 2);
    auto row = [](const auto& g, int32_t i) { return std::set<int32_t>(g.adjncy + g.xadj[i], g.adjncy + g.xadj[i + 1]); };
    graph_p_t node;
    BuildNodeGraph(node, false);
    EXPECT_EQ(row(node, source).count(a), 0u);
    EXPECT_EQ(row(k11, source).count(a), 1u);
    EXPECT_EQ(row(k11, source).count(b), 1u);
    EXPECT_EQ(row(k11, a).count(source), 1u);
    EXPECT_EQ(k11.n_adj, node.n_adj + 4);

    EXPECT_EQ(row(connectivity_graphs.node_edge, source).count(target_edge), 0u);
    EXPECT_EQ(row(connectivity_graphs.node_edge_contacts, source).count(target_edge), 1u);
    EXPECT_EQ(connectivity_graphs.node_edge_contacts.n_adj, connectivity_graphs.node_edge.n_adj + 1);
    // The pair names one edge only: the edge graph gains nothing.
    EXPECT_EQ(RowsOf(connectivity_graphs.edge_contacts), RowsOf(connectivity_graphs.edge));
}

// A mixed model's k11 rows are dof nodes: the shell node 1 has a translation and a
// rotation row, coupled to each other and to every dof node of its neighbours.
TEST(K11Structure, MixedRowsAreDofNodes)
{
    const int32_t saved_type = model_type;
    model_type = MT_MIXED;
    entity_dof_nodes = {0, -1, 1, 2, 3, -1};
    for (uint8_t half : {0, 1}) {
        graph_p_t g;
        g.n = 3;
        g.half = half;
        const Rows path = half ? Rows{{1}, {2}, {}} : Rows{{1}, {0, 2}, {1}};
        std::vector<int32_t> xadj{0}, adjncy;
        for (const auto& r : path) {
            adjncy.insert(adjncy.end(), r.begin(), r.end());
            xadj.push_back(static_cast<int32_t>(adjncy.size()));
        }
        g.xadj = xadj.data();
        g.adjncy = adjncy.data();
        g.n_adj = static_cast<int32_t>(adjncy.size());
        graph_d_t k;
        BuildK11Structure(k, g);
        g.xadj = g.adjncy = nullptr;
        EXPECT_EQ(k.half, half);
        ASSERT_EQ(k.n, 4);
        const Rows expected = half ? Rows{{1, 2}, {2, 3}, {3}, {}} : Rows{{1, 2}, {0, 2, 3}, {0, 1, 3}, {1, 2}};
        EXPECT_EQ(RowsOf(k), expected) << "half " << int(half);
    }
    entity_dof_nodes.clear();
    model_type = saved_type;
}

// The builders size their arrays by counting: a few thousand tetrahedra, p = 3, every graph.
TEST_F(ConnectivityTest, ThousandsOfTetrahedraBuildEveryGraph)
{
    LoadModel(BoxMesh(9, 8, 8, {1.0, 1.0, 1.0}).build());
    ASSERT_EQ(n_elems, 3456);
    p = 3;
    Find();
    const connectivity_graphs_t& g = connectivity_graphs;
    EXPECT_EQ(g.node.n_adj, 2 * n_edges);
    EXPECT_EQ(g.edge_node.n_adj, g.node_edge.n_adj);
    int64_t face_entries = 0;
    for (int32_t f = 0; f < g.face.n; ++f)
        face_entries += g.face.xadj[f + 1] - g.face.xadj[f];
    EXPECT_EQ(face_entries, g.face.n_adj);
    const int32_t boundary = 4 * (9 * 8 + 8 * 8 + 9 * 8);
    EXPECT_EQ(g.face.n_adj, 6 * (n_faces - boundary) + 3 * boundary);
    EXPECT_EQ(g.node_face.n, n_vertex_nodes);
    EXPECT_EQ(g.edge_face.n, n_edges);
    // Beyond the fixed capacity of 5 x k11.n_adj that the edge-face graph once had.
    EXPECT_GT(g.edge_face.n_adj, 5 * k11.n_adj);
}

// A vertex node that no element holds is a component of its own without an edge.
TEST_F(ConnectivityTest, LooseNodeMakesTheNodeAndEdgeComponentsDiffer)
{
    ModelBuilder b = BoxMesh(1, 1, 1, {1.0, 1.0, 1.0});
    b.addNode({5.0, 5.0, 5.0});
    LoadModel(b.build());
    p = 2;
    auto find = [] {
        StdoutToStderr();
        FindSupercomponents();
    };
    EXPECT_EXIT(find(), ::testing::ExitedWithCode(FatalStatus(13)),
                "Fatal error #13: 'Node and edge graphs don't match: number of components 2 and 1'");
}

// With exact sizes the builders' codes are left for corrupt element records.
TEST_F(ConnectivityTest, CorruptSlotsStopTheirBuilder)
{
    LoadModel(BoxMesh(1, 1, 1, {1.0, 1.0, 1.0}).build());
    elem_t* e = elems;
    NextElement(e);
    EXPECT_EXIT(
        {
            e->vertexSlots()[2] = n_vertex_nodes;
            graph_p_t g;
            BuildNodeGraph(g, false);
        },
        ::testing::ExitedWithCode(FatalStatus(5)), "");
    EXPECT_EXIT(
        {
            e->faceSlots()[1] = n_entities + n_faces;
            graph_p_t g;
            BuildFaceGraph(g);
        },
        ::testing::ExitedWithCode(FatalStatus(9)), "");
    EXPECT_EXIT(
        {
            e->edgeSlots()[0] = -1;
            csr_graph_t g;
            BuildEdgeFaceGraph(g);
        },
        ::testing::ExitedWithCode(FatalStatus(10)), "");
}

// A graph of thousands of rows is built by the team; a corrupt column entity still ends the
// run with the builder's code, after the team's pass.
TEST_F(ConnectivityTest, CorruptSlotsStopATeamBuilder)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LoadModel(BoxMesh(9, 8, 8, {1.0, 1.0, 1.0}).build());
    ASSERT_GT(n_edges, 4096);
    const int32_t threads = omp;
    omp = 4;
    csr_graph_t good;
    BuildEdgeFaceGraph(good);
    EXPECT_EQ(good.n, n_edges);
    FreeCsrGraph(&good);
    EXPECT_EXIT(
        {
            elem_t* e = elems;
            for (int32_t i = 0; i < n_elems / 2; ++i)
                NextElement(e);
            e->faceSlots()[1] = n_entities + n_faces;
            csr_graph_t g;
            BuildEdgeFaceGraph(g);
        },
        ::testing::ExitedWithCode(FatalStatus(10)), "");
    omp = threads;
}

TEST(SortInts, SortsAscending)
{
    std::vector<int32_t> a{5, -3, 9, 0, 5, -7};
    SortInts(a.data(), static_cast<int32_t>(a.size()));
    EXPECT_EQ(a, (std::vector<int32_t>{-7, -3, 0, 5, 5, 9}));
}

} // namespace
