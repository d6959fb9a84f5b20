#pragma once

// Connectivity graphs of the mesh entities, built from the element topology: which vertex
// nodes, edges and faces share an element. They give the sparsity of k11 (node graph), k12
// (node-edge), k22 (edge graph) and the face couplings of the higher levels. Rows are sorted
// ascending; the square graphs leave out the self entries and store both triangles.
// Every builder counts each row before it fills it, so the arrays are sized exactly.

#include <cstdint>

#include "elements/element_records.h"
#include "sparse/block_graphs.h"

// For every entity of one kind (vertex node, edge or face) the elements that contain it.
struct element_lists_t {
    int32_t n = 0;                 // entities
    int32_t* starts = nullptr;     // n + 1 list starts
    elem_t** elements = nullptr;   // starts[n] element pointers, entity by entity
};

// withContacts adds the contact pair elements (walked after the mesh elements); their
// entities outside the kind's range (-1, edge points in vertex slots) are passed over.
void BuildNodeElementLists(element_lists_t& lists, bool withContacts);
void BuildEdgeElementLists(element_lists_t& lists, bool withContacts);
void BuildFaceElementLists(element_lists_t& lists);
void FreeElementLists(element_lists_t& lists);

void BuildNodeGraph(graph_p_t& g, bool withContacts);        // vertex nodes x vertex nodes
void BuildNodeEdgeGraph(csr_graph_t& g, bool withContacts);  // vertex nodes x edges (k12 pattern)
void BuildEdgeNodeGraph(csr_graph_t& g);                     // edges x vertex nodes
void BuildEdgeGraph(graph_p_t& g, bool withContacts);        // edges x edges (k22 pattern)
void BuildNodeFaceGraph(csr_graph_t& g);                     // vertex nodes x faces
void BuildFaceGraph(graph_p_t& g);                           // faces x faces
void BuildEdgeFaceGraph(csr_graph_t& g);                     // edges x faces

// The block structure of k11 from the vertex-node graph; in mixed models rows are dof nodes
// (a shell node has a translation and a rotation row).
void BuildK11Structure(graph_d_t& k11, const graph_t& g);

int CompareInts(const void* a, const void* b);
void SortInts(int32_t* a, int32_t n);
