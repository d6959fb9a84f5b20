/*
 * Defines the block matrices, component graphs and level counters that the sparse code shares;
 * ResetLevelCounters restores the counters to their starting values and leaves the matrices and
 * graphs alone.
 */
#include "sparse/globals.h"

graph_d_t k11;
k12_matrix_t k12;
k12_matrix_t k12_faces;
k12_matrix_t k12_active;
k22_matrix_t k22;
k22_matrix_t k22_faces;
k12_matrix_t k22_edge_levels;
k12_matrix_t k22_edge_faces;
k12_matrix_t k22_face_levels;
b_matrix_t b1;
b_matrix_t b2;

component_graph_t node_components;
component_graph_t edge_components;

int32_t p_cycle = 0;
int32_t p_stage = 1;
int32_t new_edge_dofs = 0;
int32_t n_active_edges = 0;
int32_t n_vertex_rows = 0;

void ResetLevelCounters()
{
    p_cycle = 0;
    p_stage = 1;
    new_edge_dofs = n_active_edges = n_vertex_rows = 0;
}
