#pragma once

// The block matrices of the current p level; empty until a level fills them.

#include <cstdint>

#include "sparse/block_graphs.h"
#include "sparse/component_graph.h"
#include "sparse/level/level_matrices.h"

extern graph_d_t k11;                  // the vertex system
extern k12_matrix_t k12;               // vertex rows x edge dofs, one group per edge level
extern k12_matrix_t k12_faces;         // vertex rows x face dofs, one group per face level
extern k12_matrix_t k12_active;        // active edges x vertex nodes (preparation stage)
extern k22_matrix_t k22;               // edge dofs x edge dofs of the same level
extern k22_matrix_t k22_faces;         // face dofs x face dofs of the same face level
extern k12_matrix_t k22_edge_levels;   // edge dofs of level a x edge dofs of level b > a
extern k12_matrix_t k22_edge_faces;    // edge dofs of each level x face dofs of each face level
extern k12_matrix_t k22_face_levels;   // face dofs of level a x face dofs of level b > a
extern b_matrix_t b1;                  // coarse-model blocks
extern b_matrix_t b2;

extern component_graph_t node_components; // components of the vertex-node graph, with supercomponent labels
extern component_graph_t edge_components; // components of the first level's edge graph

// Level counters shared by the numbering, the level graphs and the scatter.
extern int32_t p_cycle;         // current p level, 0 for p = 1; written by the level cursor
extern int32_t p_stage;         // 1 first level, 0 after the hand-over to the p-cycles, -1 during them; level cursor
extern int32_t new_edge_dofs;   // hierarchic dof nodes known so far; 0 = no hierarchic rows
extern int32_t n_active_edges;  // edges whose p2 dof is numbered with the vertex system
extern int32_t n_vertex_rows;   // k11 rows: the vertex dof nodes of the model
// The counters above as a process starts with them.
void ResetLevelCounters();
