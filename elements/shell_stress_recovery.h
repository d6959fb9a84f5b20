#pragma once

// Stress recovery of shell-only models: both surface stresses of every shell at its
// vertices, averaged at the nodes (edges take the mean of their ends), with the element
// states kept for the load increments and the balancing load.

#include <cstdint>
#include <vector>

#include "elements/nodal_results.h"
#include "elements/vectors.h"

// The arrays of a shell pass: displacements6, both stresses and the node weights per
// entity, four state records per element and, in large-deformation runs with a thermal load
// or a temperature gradient, four thermal records per element.
void SizeShellStressResults(NodalResults& r);
// Vertex values copied from the vertex solution, every edge the mean of its ends.
void ExpandShellDisplacements(std::vector<Vec6d>& displacements6, const Vec6d* solution, int32_t n_solution);
// The pass itself over a prepared record; solution: one Vec6d per vertex node.
void CalculateShellStress(NodalResults& r, const Vec6d* solution, int32_t n_solution);
// A whole pass: prepare, calculate, store the nodal stresses and the states, fold the
// observables of p_cycle, release; returns 0.
int32_t ComputeShellStressResults(const Vec6d* solution, int32_t n_solution);
