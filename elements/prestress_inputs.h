#pragma once

// The static stress state that a prestressed dynamic run turns into geometric stiffness,
// as the solid element reads it: one stress tensor per entity of the prestress file (edge
// entries as quadratic hierarchic coefficients).

#include <cstddef>
#include <cstdint>

#include "elements/vectors.h"

struct solid_prestress_t {
    const SymMat3f* stress_state3 = nullptr; // per 3-dof entity of the prestress file, class order
    size_t count = 0;
    // Mixed models: per 6-dof entity in class order the stress a solid reads where it meets
    // the shells.
    const SymMat3f* stress_state6 = nullptr;
    size_t count6 = 0;
    const uint32_t* entity_class = nullptr; // mixed models: per entity DOF_CLASS_SIX | its place in class order
    size_t entity_count = 0;
    int32_t n6_nodes = 0;        // 6-dof vertex nodes of the prestress file
    int32_t n_vertex_nodes = 0;  // of the model
    bool mixed = false;          // the model joins solids and shells (MT_MIXED)

    // The stress of the element function on entity e: a vertex's nodal stress, an edge's
    // quadratic coefficient. An entity outside the state is fatal 1.
    const SymMat3f& of(int32_t e) const;
};
