#pragma once

// The level's right-hand sides are summed in double while the loads are scattered and rounded
// to their float rows once, when the scatter is done. A self-balanced load (a thermal field)
// puts large contributions of opposite sign on every row; float partial sums would keep a
// rounding of the size of those contributions, which changes with the order of the elements
// and with the frame the model stands in.

#include <cstdint>

// Opens the sums over the right-hand sides that exist now (k11's, k22's, k22_faces'), all zero.
void BeginRhsSums();
// Adds n values to the sum of the float row `row` of an open right-hand side; false when no
// open sum holds the row (the caller adds to the row itself).
bool AddToRhsSum(float* row, const double* values, int32_t n);
// Adds every sum to its row, rounded once, and closes the sums.
void FoldRhsSums();
