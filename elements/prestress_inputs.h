#pragma once

// The static stress state that a prestressed dynamic run turns into geometric stiffness,
// as the solid element reads it: one stress tensor per 3-dof entity of the prestress file
// (edge entries as quadratic hierarchic coefficients).

#include <cstddef>
#include <cstdint>

#include "elements/vectors.h"

struct solid_prestress_t {
    const SymMat3f* stress_state3 = nullptr; // per 3-dof entity of the prestress file
    size_t count = 0;
    const int32_t* class_index_map = nullptr; // mixed models: per entity its place in its class
    size_t map_count = 0;
    int32_t n6_nodes = 0;        // 6-dof vertex nodes of the prestress file
    int32_t n_vertex_nodes = 0;  // of the model
    bool mixed = false;          // the model joins solids and shells (MT_MIXED)

    // The stress of the element function whose entity (vertex functions) or global dof
    // (the further ones) is e; a place outside the state is fatal 1.
    const SymMat3f& of(int32_t e, bool vertex_function) const;
};
