#pragma once

struct level_solution_t;

// The external displacement file: an int32 count (vertex nodes plus edges), then x, y, z
// doubles per vertex node and per edge (an edge's value at its midpoint). Edge values are
// turned into quadratic edge-mode amplitudes.
void ImportExternalDisplacements(const char* path, level_solution_t* out);
