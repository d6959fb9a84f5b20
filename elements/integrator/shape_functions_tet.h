#pragma once

// Hierarchic functions of the tetrahedron, in the order of the element's local dofs:
// 0-3 vertices, 4-9 quadratic edge modes, 10-15 cubic edge modes, 16-19 cubic face modes,
// 20-25 quartic edge modes, 26-29 and 30-33 the two quartic face modes, 34 the interior
// mode; orders 1 to 4 use the first 4, 10, 20 or 35. Edges and faces in the local order
// of elem_types.

#include <cstdint>

#include "elements/vectors.h"

// Reference gradients (d/dxi, d/deta, d/dzeta) of the barycentric coordinates L1..L4.
extern const Vec3d TET_BARYCENTRIC_GRADIENTS[4];

// Values and reference gradients (gradients may be null) of the first `count` functions
// at the barycentric point l. The edge flags (one per local edge: 1 where the element
// runs the edge against its global direction) are read from 20 functions on, the face
// vertex orders (three per face: the local vertex at each position of the global face)
// at 35.
void EvaluateTetFunctions(const double* l, int32_t count, const int32_t* edge_flags,
                          const int32_t* face_vertex_orders, double* values, Vec3d* gradients);
