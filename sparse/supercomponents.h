#pragma once

// The connectivity of the model after the read: the structure of k11, the connected
// components of the mesh joined into supercomponents (parts that contacts tie together),
// and the entity graphs the level graphs are built from.

#include <cstdint>

#include "sparse/block_graphs.h"
#include "sparse/component_graph.h"

// The graphs FindSupercomponents leaves for the level graphs. Once a level's block graphs
// are built the entity graphs they read wait in the work file (sparse/level_graphs.h).
struct connectivity_graphs_t {
    graph_p_t node;                   // vertex nodes x vertex nodes, mesh elements only
    csr_graph_t node_edge;            // vertex nodes x edges: the k12 pattern
    graph_p_t edge;                   // edges x edges: the k22 pattern of the first level
    csr_graph_t edge_node;            // edges x vertex nodes: the transposed k12 pattern
    csr_graph_t node_edge_contacts;   // the k12 pattern with the contact pair elements (spring contacts only)
    graph_p_t edge_contacts;          // the k22 pattern with the contact pair elements (spring contacts only)
    csr_graph_t node_face;            // vertex nodes x faces (p > 2)
    graph_p_t face;                   // faces x faces (p > 2)
    csr_graph_t edge_face;            // edges x faces (p > 2)

    connectivity_graphs_t() = default;
    connectivity_graphs_t(const connectivity_graphs_t&) = delete;
    connectivity_graphs_t& operator=(const connectivity_graphs_t&) = delete;
    ~connectivity_graphs_t() { release(); }
    void release();
};

extern connectivity_graphs_t connectivity_graphs;

// Figures of the XML solver log.
extern int32_t num_super_components; // NumSuperComponents
extern int32_t k12_non_zeros;        // K12NonZeros
extern int32_t k22_non_zeros;        // K22NonZeros

// Builds the node graph, the components and supercomponents (reported; fatal 42 with the
// option errsuper when there are several), the structure of k11 and, for p > 1, the entity
// graphs of the hierarchic levels.
void FindSupercomponents();

// "Components in Supercomponent %d:" and the numbers of its components, for each of the
// n_super supercomponents of the labelled components.
void ListSupercomponents(const component_graph_t& components, int32_t n_super);
