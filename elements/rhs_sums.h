#pragma once

// The float right-hand side of a shell-only model is summed in double while the loads are
// scattered and rounded to its rows once, when the scatter is done. A self-balanced load (a
// thermal field) puts large contributions of opposite sign on every row; float partial sums
// would keep a rounding of the size of those contributions, which changes with the order of
// the elements and with the frame the model stands in. The right-hand sides of 3-dof and
// mixed models are double rows themselves: the solve takes them as summed.

#include <cstdint>

// Opens the sum over k11's float right-hand side when it exists now, all zero.
void BeginRhsSums();
// Adds n values to the sum of the float row `row` of the open right-hand side; false when the
// open sum does not hold the row (the caller adds to the row itself).
bool AddToRhsSum(float* row, const double* values, int32_t n);
// Adds the sum to its rows, rounded once, and closes it.
void FoldRhsSums();
