#pragma once

// The drilling rotations of a shell bend each of its edges in the shell's plane: the edge's
// displacement across it gains L/8 (theta_b - theta_a) at its middle. Nodal fixes of the
// edge's translations hold its ends, not that bulge, so a prescribed edge with free drilling
// rotations bulged and its stresses were wrong whatever the mesh. Such an edge is marked on
// its shells, which leave the bulge out of it.

#include <cstdint>

#include "elements/vectors.h"

// Both end entities of the edge a-b hold the translation across it in a plane of normal n
// (a unit vector), within the rounding of the single-precision node points.
bool HeldAcrossEdge(int32_t a, int32_t b, const Vec3d& n);

// Sets elem_t::held_edges of every shell element from the node fixes in memory.
void MarkHeldShellEdges();
