#pragma once

#include <cstdint>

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
    int64_t stored_pos = -1;
    int32_t component_count = -1; // cached number of supercomponents, -1 = not computed

    void alloc();
    void free();
    int32_t componentCount();
};

void BuildComponentGraph(component_graph_t& cg, const graph_t& g);
