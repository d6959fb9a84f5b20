#pragma once

// Geometry of the model's quadratic triangular faces (three corners from face_nodes and
// three edge points from face_edges, read from node_xyz).

#include <cstdint>

#include "elements/vectors.h"

// Unit normal of the face at its node 0-5 (corners 0-2, then the midpoints of the edges
// (c0,c1), (c0,c2), (c1,c2)); the zero vector where the surface is degenerate.
Vec3d* FaceNodeNormal(Vec3d* out, int32_t face, int32_t node);

// Unit normal of the flat triangle through the face's corners, (c1 - c0) x (c2 - c1) as a
// shell's frame takes it; the zero vector for a degenerate one.
Vec3d FlatFaceNormal(int32_t face);

// Packed upper triangle (21 values, by rows) of the integrals of N_i N_j over the face, for
// its vertex functions and quadratic edge modes, or with nodal set for the quadratic
// triangle's Lagrange functions at its six nodes (in the order above).
void FaceMassMatrix(double* out, int32_t face, bool nodal);
