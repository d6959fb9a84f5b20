#pragma once

// Diagnostic dumps of arrays to standard output (the option log may redirect it), used
// under the info diagnostics. A title, when not null, is printed first on its own line.

#include <cstdint>

#include "elements/vectors.h"

// values[start] .. values[start + n - 1], five to a line.
void PrintIntArray(const char* title, const int32_t* values, int32_t n, int32_t start);
void PrintDoubleArray(const char* title, const double* values, int32_t n, int32_t per_line);
void PrintArrayVec3d(const char* title, const Vec3d* vectors, int32_t n);
void PrintArrayMat3d(const char* title, const Mat3d* matrices, int32_t n);
// Each block as three lines of its full symmetric matrix.
void PrintArraySymMat3d(const char* title, const SymMat3d* matrices, int32_t n);
void PrintArraySymMat3f(const char* title, const SymMat3f* matrices, int32_t n);
void PrintArrayVec6d(const char* title, const Vec6d* vectors, int32_t n);
void PrintArrayMat6d(const char* title, const Mat6d* matrices, int32_t n);
// Each block as six lines of its full symmetric matrix.
void PrintArraySymMat6d(const char* title, const SymMat6d* matrices, int32_t n);
