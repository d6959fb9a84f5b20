#pragma once

#include <cstdint>

#include "control/base/parked_block.h"

struct graph_t;

// Connected components of a connectivity graph; label joins components into supercomponents.
struct component_graph_t {
    int32_t n = 0;                // after labelling: number of components
    int32_t n_adj = 0;            // vertices
    int32_t* starts = nullptr;    // component starts, n + 1
    int32_t* position = nullptr;  // new position of each vertex (components contiguous)
    int32_t* vertex = nullptr;    // vertex at each position
    int32_t* component = nullptr; // component of each vertex
    int32_t* label = nullptr;     // supercomponent label of each component
    parked_block_t stored_pos;    // the five arrays in the work file
    int32_t component_count = -1; // cached number of supercomponents, -1 = not computed

    void alloc();
    void free();
    int32_t componentCount();
    // Appends starts, vertex, position, component and label.
    void store();
    // false for a graph never stored; else reads the arrays back, allocating them (by the
    // counts) when starts is absent, and returns whether it allocated.
    bool restore();
};

void BuildComponentGraph(component_graph_t& cg, const graph_t& g);
