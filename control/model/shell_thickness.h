#pragma once

// Thicknesses of the shell elements, by groups of faces. Every face of a group, its edges
// and their end nodes carry the group's thickness; entities without a group lie on no
// shell. The entity map is parked in the work file after reading and reloaded on demand.

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "control/base/work_file.h"

class ShellThickness {
public:
    // The section of the model file; face_runs are the faces' signed 1-based edge triples.
    void read(FILE* f, const std::vector<std::array<int32_t, 3>>& face_runs);
    // The thickness of a point entity (vertex node, n_vertex_nodes + edge) or of the face
    // n_entities + face; null when the entity has none or the model has no shells.
    const double* at(int32_t entity);
    // Reads the entity map back when it is parked, so that parallel loops only read.
    void makeResident();
    void clear();

    WorkFileArray<int32_t> entity_groups; // per entity (vertex nodes, edges, faces) its group, -1 none
    std::vector<double> thicknesses;      // per group
};

extern ShellThickness shell_thickness; // the model's shell thicknesses, filled by the model reader
