#pragma once

// Geometry of the model's quadratic triangular faces (three corners from face_nodes and
// three edge points from face_edges, read from node_xyz).

#include <cstdint>

#include "elements/vectors.h"

// Unit normal of the face at its node 0-5 (corners 0-2, then the midpoints of the edges
// (c0,c1), (c0,c2), (c1,c2)); the zero vector where the surface is degenerate.
Vec3d* FaceNodeNormal(Vec3d* out, int32_t face, int32_t node);
