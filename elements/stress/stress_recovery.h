#pragma once

// Stress recovery: each element's stresses at its nodal points, averaged at the nodes with
// the element's weight, blended across contacts and corrected on edges that do not trust
// their mid-side value. A pass runs PrepareStressResults, CalculateStress (or the shell
// pass), the stores, and ReleaseStressResults.

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "control/base/work_file.h"
#include "elements/element_records.h"
#include "elements/stress/nodal_results.h"
#include "elements/vectors.h"

// Stresses at the 4 integration points of every solid element (4 records per element).
extern WorkFileArray<SymMat3f> solid_gauss_stresses;
// Four stored states of every shell element, and their thermal parts (large-deformation
// thermal runs), for the load increments.
extern WorkFileArray<SymMat3f> shell_stress_states;
extern WorkFileArray<SymMat3f> thermal_stress_states;
// The p2 displacement coefficients (4 vertices, 6 edges) of every distorted element, kept
// from p_cycle 1 on: its stresses stay those of its quadratic field.
extern std::map<int32_t, std::array<Vec3d, 10>> distorted_elements;
// Elements found distorted at the first level.
extern int32_t distorted_element_count;
// Takes a field given per point entity (vertex values, quadratic edge-mode amplitudes) from
// the kept coefficients of every distorted element; the model arrays must be in memory.
void SubtractFromDistortedElements(const Vec3d* entity_values);

// An element that takes part in stress recovery, with the position of its first output
// point (its centroid) in NodalResults::point_stresses.
struct counted_element_t {
    elem_t* element;
    int32_t index;  // 0-based element number
    int32_t offset; // first output point
};

// Every mesh element that is not skipped, in element order; count is set to the number of
// output points (per element its centroid, vertices and, with mid-side nodes, edges).
std::vector<counted_element_t> CountedElements(int32_t* count);
// The entities of an element's output points after its centroid: vertices, then edges.
int32_t OutputNodeCount(const elem_t* e);

// Sets the element orders of the current p_cycle and sizes the arrays of a pass.
void PrepareStressResults(NodalResults& r);
// The recovery of 3-dof and mixed models from a level solution (one Vec3d per dof node);
// the largest element energy of the pass is returned through largest_energy.
void CalculateStress(NodalResults& r, const Vec3d* solution, int32_t n_solution, double* largest_energy,
                     double load_value);
// The nodal stresses at stress_store_pos, then the integration-point and shell states.
void StoreStressResults(const NodalResults& r);
void ReleaseStressResults(NodalResults& r);
