#pragma once

// The edge entries of a 3-dof nodal field between the hierarchic form (the amplitude of the
// quadratic edge mode) and the nodal form (the value at the edge's mid-point):
// nodal = edge_mode_mid h + (v_a + v_b) / 2 over the end vertices a and b. Edges without a
// dof node are passed over; edge_nodes must be in memory.

#include "elements/vectors.h"

namespace lib3 {

// The row of edge e's quadratic mode in the level's fields, -1 for none.
int32_t EdgeModeRow(int32_t e);

void HierarchicToNodalEdges(Vec3d* v);
// The transpose, for loads and images: v_a += v_e / 2, v_b += v_e / 2, v_e *= edge_mode_mid.
void NodalToHierarchicEdges(Vec3d* v);
// The same on a float field, every product formed in float.
void NodalToHierarchicEdgesF(Vec3f* v);

} // namespace lib3
