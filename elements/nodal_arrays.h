#pragma once

// Arrays of nodal values and blocks: clearing, filling, allocation through Allocate,
// and the dot products and norms over whole nodal arrays. A count of 0 or less leaves
// an array untouched.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "elements/vectors.h"

void ZeroArrayVec3d(Vec3d* a, int64_t n);
void ZeroArrayVec3d(Vec6f* a, int64_t n);
void ZeroArrayVec3d(SymMat3f* a, int64_t n);
void ZeroArrayVec3f(Vec3f* a, int64_t n);
void ZeroArrayVec6d(Vec6d* a, int64_t n);
void ZeroArrayMat3f(Mat3f* a, int64_t n);
void ZeroArrayMat3d(Mat3d* a, int64_t n);
void ZeroArrayMat6d(Mat6d* a, int64_t n);
void ZeroArraySymMat6d(SymMat6d* a, int64_t n);
void ZeroArrayDouble(double* a, int64_t n);

// n copies of *value; the destination is returned.
Vec3d* FillArrayVec3d(Vec3d* a, int64_t n, const Vec3d* value);
Vec6d* FillArrayVec6d(Vec6d* a, int64_t n, const Vec6d* value);
Mat3d* FillArrayMat3d(Mat3d* a, int64_t n, const Mat3d* value);
SymMat3d* FillArraySymMat3d(SymMat3d* a, int64_t n, const SymMat3d* value);
Mat6d* FillArrayMat6d(Mat6d* a, int64_t n, const Mat6d* value);
double* FillArrayDouble(double* a, int64_t n, const double* value);
// Work-file offsets are marked as not stored with -1.
int64_t* FillArrayInt64(int64_t* a, int64_t n, const int64_t* value);

// n items through Allocate under the name; n = 0 gives null without allocating. The
// pointer is stored in *result and returned.
Vec3d* AllocArrayVec3d(Vec3d** result, int64_t n, const char* name);
Mat3d* AllocArrayMat3d(Mat3d** result, int64_t n, const char* name);
SymMat3d* AllocArraySymMat3d(SymMat3d** result, int64_t n, const char* name);

// Row pointers, each row holding `columns` copies of *value; no rows gives null, no
// columns gives null rows. Released with FreeArray2d.
double** AllocArray2dDouble(int32_t rows, int32_t columns, const double* value);
Mat3d** AllocArray2dMat3d(int32_t rows, int32_t columns, const Mat3d* value);
Mat6d** AllocArray2dMat6d(int32_t rows, int32_t columns, const Mat6d* value);
Vec3d** AllocArray2dVec3d(int32_t rows, int32_t columns, const Vec3d* value);
SymMat3d** AllocArray2dSymMat3d(int32_t rows, int32_t columns, const SymMat3d* value);
Vec6d** AllocArray2dVec6d(int32_t rows, int32_t columns, const Vec6d* value);

// Frees every row, nulling its pointer, and then the pointer array.
template <class T>
void FreeArray2d(T** a, int32_t rows)
{
    if (!a)
        return;
    for (int32_t i = 0; i < rows; ++i) {
        std::free(a[i]);
        a[i] = nullptr;
    }
    std::free(a);
}

// Resizes the table to `rows` rows of `columns` copies of the value.
void AssignTableVec3d(std::vector<std::vector<Vec3d>>& table, int32_t rows, int32_t columns,
                      const Vec3d& value);

// y[i] += s x[i] in float, through ScaleVec6f.
void AxpyArrayVec6f(Vec6f* y, const Vec6f* x, double s, int64_t n);

// inv[perm[i]] = i for i < n; returns n.
int32_t InvertPermutation(int32_t* inv, const int32_t* perm, int32_t n);
// Exchanges n bytes between the two buffers.
void SwapBytes(void* a, void* b, size_t n);

// One parallel region each, with the runtime's default team and static schedule; the
// partial sums are added in thread order, so the bits depend on the team size only.
double DotArrayVec3d(const Vec3d* a, const Vec3d* b, int64_t n);
double DotArrayVec3f(const Vec3f* a, const Vec3f* b, int64_t n);
double DotArrayVec3dVec3f(const Vec3d* a, const Vec3f* b, int64_t n);
double DotArrayVec6d(const Vec6d* a, const Vec6d* b, int64_t n);
double DotArrayVec6f(const Vec6f* a, const Vec6f* b, int64_t n);
double NormArrayVec3d(const Vec3d* a, int64_t n);
double NormArrayVec3f(const Vec3f* a, int64_t n);
double NormArrayVec6d(const Vec6d* a, int64_t n);
double NormArrayVec6f(const Vec6f* a, int64_t n);
