#pragma once

// Stresses carried at the integration points from one load increment to the next, and the
// nodal stresses of the last increment's state.

#include <cstdint>
#include <vector>

#include "control/base/work_file.h"
#include "elements/vectors.h"

// Four per solid element (the points of the 4-point rule), record (element number - 1) x 4
// + point: the trial stresses of the large-deformation iterations, written by the
// load-increment driver and read by the solid element routine.
extern WorkFileArray<SymMat3f> solid_increment_stresses;

// The same layout, thermal runs only: the heating accumulated over the increments so far,
// as stress taken to the current configuration. They act in the solids' internal forces beside the stresses above, but add
// no geometric stiffness: the heating of an increment is not yet relaxed when its tangent is
// built, and its compression would soften a body that expands freely.
extern WorkFileArray<SymMat3f> solid_increment_thermal_stresses;

// Four per shell element (six floats each: membrane stress and bending moment, as the element
// stores its state): the accumulated states of the shell load increments, written by the
// shell-only driver and read by the balancing load.
extern WorkFileArray<SymMat3f> shell_increment_states;

// Moves the point stresses of the solids (4 per solid element, in element order) from the
// configuration of coordinates a to that of b (one point per entity each): with Q = J_a
// J_b^-1 at every point, S becomes Q^T S Q. A rigid turn R from a to b gives R S R^T, equal
// coordinates leave S as it is. The CPU time goes to the "Stress transformation" row.
void TransformPointStresses(SymMat3f* stresses, const Vec3f* a, const Vec3f* b);

// The same against a reference configuration kept from the first call: that call only keeps
// J and J^-1 of every point on coordinates and leaves the stresses. Later calls, with J on
// coordinates: Q = J J_ref^-1 when to_reference is set (from the configuration of
// coordinates back to the reference), else Q = J_ref J^-1 (from the reference to it).
void TransformPointStressesStored(SymMat3f* stresses, const Vec3f* coordinates, bool to_reference);
// Forgets the reference configuration of the stored variant.
void ReleaseStoredJacobians();

// Nodal stresses (one per entity) from the point stresses of the solids: each element's
// four points extrapolated to its vertices and edge mid-points, summed and divided by the
// number of elements at the entity; an entity of no solid stays zero. Needs node_xyz.
void AverageSolidStresses(std::vector<SymMat3f>& nodal, const SymMat3f* stresses);

// Both surface stresses (one per entity each) of the shells' states (4 per shell element, the
// centroid's first): each vertex the mean over its elements of the centroid's surface
// stresses, each edge the mean of its two ends. Needs node_xyz and edge_nodes.
void AverageShellStresses(std::vector<SymMat3f>& surface1, std::vector<SymMat3f>& surface2, const SymMat3f* states);
