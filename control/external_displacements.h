#pragma once

struct level_solution_t;

// The external displacement file: an int32 count (vertex nodes plus edges), then x, y, z
// doubles per vertex node and per edge (an edge's value at its midpoint). Edge values are
// turned into quadratic edge-mode amplitudes.
void ImportExternalDisplacements(const char* path, level_solution_t* out);

// The file's field placed in the solution of all levels, each entity's value at its dof
// node: /importdisp makes it the whole solution (the modes it does not give, the higher edge
// and face modes and the rotations of shell nodes, become zero), /subtractdisp takes it from
// the vertex and quadratic edge values and keeps the rest. The kept quadratic fields of the
// distorted elements follow.
void ApplyExternalDisplacements(const char* path, bool subtract, level_solution_t* solution);
