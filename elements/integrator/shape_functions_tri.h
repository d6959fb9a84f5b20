#pragma once

// Hierarchic functions of the triangle (shell elements and element faces): 0-2 vertices,
// 3-5 quadratic modes of the edges (0,1), (0,2), (1,2), 6-8 cubic edge modes, 9 the cubic
// face mode, 10-12 quartic edge modes, 13 and 14 the quartic face modes; orders 1 to 4
// use the first 3, 6, 10 or 15.

#include <cstdint>

#include "elements/vectors.h"

// Reference gradients (d/dxi, d/deta, 0) of the area coordinates L1..L3.
extern const Vec3d TRIANGLE_BARYCENTRIC_GRADIENTS[3];

// Values of the first `count` functions at the area coordinates l, and reference
// gradients of the first `gradient_count` of them. The edge flags are read from 10
// functions on, the vertex order of the face (its local vertex at each global position)
// at 15.
void EvaluateTriangleFunctions(const double* l, int32_t count, int32_t gradient_count,
                               const int32_t* edge_flags, const int32_t* vertex_order,
                               double* values, Vec3d* gradients);
