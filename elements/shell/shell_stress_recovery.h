#pragma once

// Stress recovery of shell-only models: both surface stresses of every shell at its
// vertices, averaged at the nodes (edges take the mean of their ends), with the element
// states kept for the load increments and the balancing load.

#include <cstdint>
#include <vector>

#include "elements/stress/nodal_results.h"
#include "elements/stress/stress_recovery.h"
#include "elements/vectors.h"

class ElementIntegrator;

// The points of a shell's surface stresses: centroid, vertices, edge midpoints.
constexpr int32_t SHELL_STRESS_POINTS = 7;

// Both surface stresses of one shell at its points for its vertex motions u (three Vec6d);
// its state records are kept for the load increments.
void ShellSurfaceStresses(const counted_element_t& c, const Vec6d* u, ElementIntegrator& integrator,
                          SymMat3d* surface1, SymMat3d* surface2);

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
