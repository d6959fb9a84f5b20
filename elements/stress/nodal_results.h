#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "elements/vectors.h"

// The arrays of one result pass, owned by the record and released together.
struct NodalResults {
    std::vector<Vec3d> displacements;           // per 3-dof class position
    std::vector<SymMat3f> stresses;             // per entity; surface 1 of a 6-dof entity
    std::vector<SymMat3f> point_stresses;       // per element output point
    std::vector<float> element_energy;          // per counted element
    std::vector<float> node_weights;            // per entity
    std::vector<std::array<SymMat3d, 4>> gauss_stresses; // per element, at its 4 integration points
    // Per element (large-deformation thermal runs): the normal thermal stresses of the 4
    // points, then their free thermal strains.
    std::vector<std::array<double, 16>> gauss_thermal;
    std::vector<Vec6d> displacements6;          // per 6-dof class position
    std::vector<SymMat3f> stresses6;            // per 6-dof class position: surface 2
    std::vector<Vec3d> contact_pressures;       // per 3-dof class position
    std::vector<Vec6d> contact_pressures6;      // per 6-dof class position
};

struct level_solution_t;

// Work-file offset of the nodal stresses of the last stress pass (-1 = none stored).
extern int64_t stress_store_pos;

// The dof node of an edge's quadratic mode: the numbered one while a hierarchic numbering
// is in memory, else the edge's own dof node.
int32_t QuadraticEdgeDof(int32_t edge_entity);

// Per-entity displacements from a level solution (one Vec3d per dof node): vertex values
// as they are, edge mid-points as the finite-element value there: the mean of the ends plus
// the quadratic and the quartic edge mode of the numbering in memory.
void ExpandNodalDisplacements(std::vector<Vec3d>& displacements, std::vector<Vec6d>& displacements6,
                              const Vec3d* solution, int32_t n_solution);
