#pragma once

// Orientation data of an element, so that the edge and face modes depend only on the
// global numbering and two elements sharing an entity see the same function there. Both
// read the model's edge_nodes and face_nodes, which must be in memory.

#include <cstdint>

#include "elements/element_records.h"

// One flag per local edge: 0 when the edge's first local vertex (elem_types edge_vertex)
// is the first end node of the global edge, 1 otherwise.
void ComputeEdgeFlags(const elem_t* e, int32_t* flags);

// Three entries per local face: entry s of face f is the element's local vertex that
// stands at position s of the global face's node list. A position that none of the
// face's vertices fills is fatal 12.
void ComputeFaceVertexOrders(const elem_t* e, int32_t* orders);
