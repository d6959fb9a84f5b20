#pragma once

// Geometry coefficients of the model's edges and faces for the face and edge integrals,
// in the hierarchic form of the element geometry: the end or corner points, then per edge
// the quadratic coefficient (x_m - (x_a + x_b)/2) / edge_mode_mid of its mid-point, so that
// a curved edge passes through its mid-point exactly as in the elements that hold it.
// Points come from node_xyz; the edge and face tables must be in memory.

#include <cstdint>

#include "elements/vectors.h"

// The quadratic coefficient of the mid-point m of the chord a-b. With curved given and still
// false, it becomes true when m lies off the chord's midpoint by more than 0.001 of the
// chord's length; once true it stays, so it collects over the edges of an element. An offset
// within the rounding of the float points is none.
Vec3d EdgeCoefficient(const Vec3d& a, const Vec3d& b, const Vec3d& m, bool* curved = nullptr);

// Three coefficients: the edge's end nodes in edge_nodes order, then its coefficient.
void ModelEdgeGeometry(int32_t edge, Vec3d* geometry);

// Six coefficients: the face's corners in face_nodes order, then the coefficients of its
// edges 0-1, 0-2, 1-2 (face_edges).
void ModelFaceGeometry(int32_t face, Vec3d* geometry);
