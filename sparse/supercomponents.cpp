#include "sparse/supercomponents.h"

#include <vector>

#include "contact/contact_library.h"
#include "control/base/allocation.h"
#include "control/base/fatal_error.h"
#include "control/base/indicator.h"
#include "control/base/messages.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "sparse/component_graph.h"
#include "sparse/connectivity_graphs.h"
#include "sparse/globals.h"
#include "sparse/level/topology_storage.h"

connectivity_graphs_t connectivity_graphs;

int32_t num_super_components = 0;
int32_t k12_non_zeros = 0;
int32_t k22_non_zeros = 0;

void connectivity_graphs_t::release()
{
    node.freeStructure();
    edge.freeStructure();
    edge_contacts.freeStructure();
    face.freeStructure();
    for (csr_graph_t* g : {&node_edge, &edge_node, &node_edge_contacts, &node_face, &edge_face}) {
        FreeCsrGraph(g);
        g->init();
    }
    for (graph_p_t* g : {&node, &edge, &edge_contacts, &face}) {
        g->n = g->n_adj = 0;
        g->struct_pos = parked_block_t();
    }
    for (csr_graph_t* g : {&node_edge, &edge_node, &node_edge_contacts, &node_face, &edge_face})
        g->struct_pos = parked_block_t();
}

namespace {

// The contact library's set-up projects the contacts onto their targets and gives the
// components it joins one label; its spring contacts become the contact pair elements.
void SetUpContacts(component_graph_t& graph)
{
    WithActiveManager([&](auto& manager) {
        manager.setUp(graph);
        FreeArray(contact_elems);
        contact_elems_bytes = manager.makeSpringElements(contact_elems);
    });
}

void LabelComponents(component_graph_t& cg, const graph_t& g)
{
    cg.free();
    BuildComponentGraph(cg, g);
    for (int32_t c = 0; c < cg.n; ++c)
        cg.label[c] = c;
    cg.component_count = -1;
}

// An edge component lies in the supercomponent of its end nodes.
void LabelEdgeSupercomponents()
{
    if (!edge_nodes)
        InternalError("The edge nodes are not loaded");
    for (int32_t c = 0; c < edge_components.n; ++c) {
        const int32_t edge = edge_components.vertex[edge_components.starts[c]];
        const int32_t node = edge_nodes[edge][0];
        edge_components.label[c] = node_components.label[node_components.component[node]];
    }
    edge_components.component_count = -1;
}

// A component joined to the rest through single nodes turns about them and carries no load:
// the elements on either side share a node but no edge, so the node falls into two edge
// components. Names every such node (a node with rotations, in a mixed model, holds the
// joint) and returns how many there are.
int32_t ReportNodeJoints(const component_graph_t& edges)
{
    if (!edge_nodes)
        InternalError("The edge nodes are not loaded");
    std::vector<int32_t> first(static_cast<size_t>(n_vertex_nodes), -1);
    std::vector<char> reported(static_cast<size_t>(n_vertex_nodes), 0);
    int32_t joints = 0;
    for (int32_t e = 0; e < edges.n_adj; ++e) {
        const int32_t c = edges.component[e];
        for (int32_t node : {edge_nodes[e][0], edge_nodes[e][1]}) {
            if (first[node] < 0) {
                first[node] = c;
            } else if (first[node] != c && !reported[node]) {
                if (model_type == MT_MIXED && EntityToDofNode(node, true) >= 0)
                    continue;
                reported[node] = 1;
                ++joints;
                Message("Node %d alone joins edge components %d and %d of node component %d\n", node, first[node], c,
                        node_components.component[node]);
            }
        }
    }
    return joints;
}

[[noreturn]] void NodeAndEdgeGraphsDiffer(int32_t edge_component_count)
{
    FatalError(FATAL_BAD_MODEL_DATA, "Node and edge graphs don't match: number of components %d and %d",
               node_components.n, edge_component_count);
}

// A run of one level builds no edge graph to solve with; it builds one here to find the
// joints that the refined levels' graphs would show.
void CheckNodeJoints()
{
    graph_p_t graph;
    BuildEdgeGraph(graph, false);
    component_graph_t edges;
    LabelComponents(edges, graph);
    graph.freeStructure();
    const int32_t joints = ReportNodeJoints(edges), count = edges.n;
    edges.free();
    if (joints > 0)
        NodeAndEdgeGraphsDiffer(count);
}

void BuildHierarchicGraphs(bool springs)
{
    connectivity_graphs_t& cg = connectivity_graphs;
    new_edge_dofs = n_edges;

    BuildNodeEdgeGraph(cg.node_edge, false);
    Message("k12.n = %d   k12.n_adj = %d\n", cg.node_edge.n, cg.node_edge.n_adj);
    k12_non_zeros = cg.node_edge.n_adj;

    BuildEdgeGraph(cg.edge, false);
    Message("k22.n = %d   k22.n_adj = %d\n", cg.edge.n, cg.edge.n_adj);
    LabelComponents(edge_components, cg.edge);
    LabelEdgeSupercomponents();
    k22_non_zeros = cg.edge.n_adj;

    if (node_components.n != edge_components.n) {
        ReportNodeJoints(edge_components);
        NodeAndEdgeGraphsDiffer(edge_components.n);
    }

    BuildEdgeNodeGraph(cg.edge_node);
    if (springs) {
        BuildNodeEdgeGraph(cg.node_edge_contacts, true);
        BuildEdgeGraph(cg.edge_contacts, true);
    }
    if (p > 2) {
        BuildNodeFaceGraph(cg.node_face);
        BuildFaceGraph(cg.face);
        BuildEdgeFaceGraph(cg.edge_face);
    }
}

} // namespace

void ListSupercomponents(const component_graph_t& components, int32_t n_super)
{
    std::vector<std::vector<int32_t>> members(static_cast<size_t>(n_super));
    for (int32_t c = 0; c < components.n; ++c)
        members[components.label[c]].push_back(c);
    for (int32_t i = 0; i < n_super; ++i) {
        Message("Components in Supercomponent %d:\n", i);
        // Ten numbers a line in the list's "% 5u", whose blank flag does nothing for unsigned.
        for (size_t k = 0; k < members[i].size(); ++k) {
            if (k > 0 && k % 10 == 0)
                Message("\n");
            Message("%5u", static_cast<unsigned>(members[i][k]));
        }
        Message("\n");
    }
}

void FindSupercomponents()
{
    TopologyArraysGuard topology(TOPOLOGY_ALL);
    connectivity_graphs.release();

    graph_p_t& node_graph = connectivity_graphs.node;
    BuildNodeGraph(node_graph, false);
    Message("k11.n = %d   k11.n_adj = %d\n", node_graph.n, node_graph.n_adj);

    // Without contacts every component is its own supercomponent.
    LabelComponents(node_components, node_graph);
    if (ModelHasContacts(true)) {
        SetUpContacts(node_components);
        node_components.component_count = -1;
    }

    const int32_t n_super = node_components.componentCount();
    Message("Number of supercomponents: %d\n", n_super);
    num_super_components = n_super;
    if (n_super > 1) {
        ListSupercomponents(node_components, n_super);
        if (errsuper)
            FatalError(FATAL_SEVERAL_SUPERCOMPONENTS, "More than 1 supercomponent");
        AddLogRecord(&indicator, DISCONNECTED_COMPONENTS, "%d", n_super);
    }

    // Spring contacts couple vertex nodes that share no element.
    const bool springs = ModelHasSpringContacts();
    graph_p_t with_springs;
    if (springs)
        BuildNodeGraph(with_springs, true);
    BuildK11Structure(k11, springs ? with_springs : node_graph);
    n_vertex_rows = k11.n;
    // The vertex graph has given k11 and the components; nothing reads it again.
    node_graph.freeStructure();

    if (p > 1)
        BuildHierarchicGraphs(springs);
    else if (!six_dof_model)
        CheckNodeJoints();
}
