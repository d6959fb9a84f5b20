#pragma once

// Functions of an edge on [-1, 1]: 0 and 1 the end functions, 2 the quadratic mode, 3 the
// cubic mode (oriented by the edge flag).

#include <cstdint>

// All four values at x and the derivatives d/dx of the first three.
void EvaluateEdgeFunctions(double x, int32_t edge_flag, double* values, double* derivatives);
