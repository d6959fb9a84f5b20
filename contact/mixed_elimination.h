#pragma once

// The scalar elimination of mixed constraints, one body for lib3 and lib6. A scalar
// variable is component r of dof node n, numbered n * nScalars + r.

#include <cstdint>
#include <list>
#include <vector>

#include "contact/scalar_rows.h"

// x_dof = sum of a_c x_c over row + d.
struct ScalarEquation {
    int32_t contactIndex = -1; // the source of the block equation it came from
    int32_t dof = -1;          // its dependent variable
    ScalarRow row;
    double d = 0.0;
};
using ScalarEquations = std::list<ScalarEquation>;

// One row of Bmm: sum over bmm of b_p x_(column at p) = sum over rest of a_c x_c + d.
struct BmmRow {
    int32_t contactIndex = -1;
    int32_t dof = -1;
    ScalarRow bmm;  // by column position of Bmm
    ScalarRow rest; // by variable: the independent variables of the row
    double d = 0.0;
};

// Variable flags: dependent once, used on a right side, dependent in several equations;
// MIXED_USE marks a variable both dependent and used, or used by a conflicting equation.
// A variable is mixed when its flag is above FLAG_DEPENDENT.
constexpr uint8_t FLAG_USED = 1;
constexpr uint8_t FLAG_DEPENDENT = 2;
constexpr uint8_t FLAG_MIXED_USE = 3;
constexpr uint8_t FLAG_CONFLICT = 7;

// Sorts A by variable and source and flags its variables; true when mixed variables exist,
// and then the equations free of them have moved from A to the end of clean.
bool ClassifyMixedVariables(ScalarEquations& clean, ScalarEquations& A, std::vector<uint8_t>& flags);

// Consumes A: the resolved rows (dependent variable -> row over independent variables) go
// into rows, their constants into d.
void EliminateMixedVariables(ScalarMatrix& rows, ScalarRow& d, ScalarEquations& A, const std::vector<uint8_t>& flags);

void PrintBmmRows(const char* title, const std::vector<BmmRow>& rows);
