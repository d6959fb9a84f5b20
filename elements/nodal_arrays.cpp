/*
 * Clears, fills, allocates and reduces arrays of nodal vectors and matrix blocks. Most exported
 * functions are thin typed wrappers over a few templates, so a change to a template reaches every
 * type that uses it. Single arrays are not filled when allocated, while the two-dimensional ones
 * are filled row by row as they are built. The dot products share one reduction that may run in
 * parallel, and the norms are square roots of those dot products; the other loops run on the
 * calling thread.
 */
#include "elements/nodal_arrays.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "control/base/allocation.h"
#include "elements/vector_ops.h"
#include "platform/thread_order_team.h"

namespace {

// Clears by assigning a value-initialised T, so it works for plain doubles as well as for structs.
// With n of 0 or less, a is never touched and may be null.
template <class T>
void ZeroItems(T* a, int64_t n)
{
    if (n > 0)
        std::fill(a, a + n, T{});
}

template <class T>
T* FillItems(T* a, int64_t n, const T* value)
{
    if (n > 0)
        std::fill(a, a + n, *value);
    return a;
}

// A negative n is treated like 0, which keeps it from becoming a huge size_t in the byte count.
// *result is overwritten without freeing what it pointed to.
template <class T>
T* AllocItems(T** result, int64_t n, const char* name)
{
    *result = n > 0 ? static_cast<T*>(Allocate(static_cast<size_t>(n) * sizeof(T), name)) : nullptr;
    return *result;
}

template <class T>
T** AllocRows(int32_t rows, int32_t columns, const T* value)
{
    if (rows <= 0)
        return nullptr;
    // Each row is its own allocation, so rows are not contiguous in memory, and the caller has to
    // remember the row count to free them.
    T** a = static_cast<T**>(Allocate(static_cast<size_t>(rows) * sizeof(T*), nullptr));
    for (int32_t i = 0; i < rows; ++i) {
        // Set first so that with no columns the row is a null pointer, which FreeArray2d can pass
        // to free.
        a[i] = nullptr;
        if (columns > 0) {
            a[i] = static_cast<T*>(Allocate(static_cast<size_t>(columns) * sizeof(T), nullptr));
            std::fill(a[i], a[i] + columns, *value);
        }
    }
    return a;
}

// Every reduction is one region of the runtime's default team; its sums in thread order.
template <class A, class B, class Dot>
double ReduceDot(const A* a, const B* b, int64_t n, Dot dot)
{
    // Short vectors stay on the calling thread: a region costs more than it saves there.
    const int32_t threads = n >= 2048 ? omp_get_max_threads() : 1;
    // Each call sums the range [lo, hi) into its own double. Floating-point addition is not
    // associative, so a changed thread count can move the last bits; 2047 items use one thread,
    // 2048 up to the runtime's maximum.
    return ThreadOrderSums<1>(n, threads, [&](int64_t lo, int64_t hi) {
        double local = 0.0;
        for (int64_t i = lo; i < hi; ++i)
            local += dot(&a[i], &b[i]);
        return std::array<double, 1>{local};
    })[0];
}

} // namespace

void ZeroArrayVec3d(Vec3d* a, int64_t n) { ZeroItems(a, n); }
// The pointer type picks the overload, so this one and the next clear Vec6f and SymMat3f arrays
// despite the shared name.
void ZeroArrayVec3d(Vec6f* a, int64_t n) { ZeroItems(a, n); }
void ZeroArrayVec3d(SymMat3f* a, int64_t n) { ZeroItems(a, n); }
void ZeroArrayVec3f(Vec3f* a, int64_t n) { ZeroItems(a, n); }
void ZeroArrayVec6d(Vec6d* a, int64_t n) { ZeroItems(a, n); }
void ZeroArrayMat3f(Mat3f* a, int64_t n) { ZeroItems(a, n); }
void ZeroArrayMat3d(Mat3d* a, int64_t n) { ZeroItems(a, n); }
void ZeroArrayMat6d(Mat6d* a, int64_t n) { ZeroItems(a, n); }
void ZeroArraySymMat6d(SymMat6d* a, int64_t n) { ZeroItems(a, n); }
void ZeroArrayDouble(double* a, int64_t n) { ZeroItems(a, n); }

Vec3d* FillArrayVec3d(Vec3d* a, int64_t n, const Vec3d* value) { return FillItems(a, n, value); }
Vec6d* FillArrayVec6d(Vec6d* a, int64_t n, const Vec6d* value) { return FillItems(a, n, value); }
Mat3d* FillArrayMat3d(Mat3d* a, int64_t n, const Mat3d* value) { return FillItems(a, n, value); }
SymMat3d* FillArraySymMat3d(SymMat3d* a, int64_t n, const SymMat3d* value)
{
    return FillItems(a, n, value);
}
Mat6d* FillArrayMat6d(Mat6d* a, int64_t n, const Mat6d* value) { return FillItems(a, n, value); }
double* FillArrayDouble(double* a, int64_t n, const double* value) { return FillItems(a, n, value); }
int64_t* FillArrayInt64(int64_t* a, int64_t n, const int64_t* value)
{
    return FillItems(a, n, value);
}

Vec3d* AllocArrayVec3d(Vec3d** result, int64_t n, const char* name)
{
    return AllocItems(result, n, name);
}
Mat3d* AllocArrayMat3d(Mat3d** result, int64_t n, const char* name)
{
    return AllocItems(result, n, name);
}
SymMat3d* AllocArraySymMat3d(SymMat3d** result, int64_t n, const char* name)
{
    return AllocItems(result, n, name);
}

double** AllocArray2dDouble(int32_t rows, int32_t columns, const double* value)
{
    return AllocRows(rows, columns, value);
}
Mat3d** AllocArray2dMat3d(int32_t rows, int32_t columns, const Mat3d* value)
{
    return AllocRows(rows, columns, value);
}
Mat6d** AllocArray2dMat6d(int32_t rows, int32_t columns, const Mat6d* value)
{
    return AllocRows(rows, columns, value);
}
Vec3d** AllocArray2dVec3d(int32_t rows, int32_t columns, const Vec3d* value)
{
    return AllocRows(rows, columns, value);
}
SymMat3d** AllocArray2dSymMat3d(int32_t rows, int32_t columns, const SymMat3d* value)
{
    return AllocRows(rows, columns, value);
}
Vec6d** AllocArray2dVec6d(int32_t rows, int32_t columns, const Vec6d* value)
{
    return AllocRows(rows, columns, value);
}

void AssignTableVec3d(std::vector<std::vector<Vec3d>>& table, int32_t rows, int32_t columns,
                      const Vec3d& value)
{
    // Clamping comes before the cast: -1 rows gives an empty table, not a request for an enormous
    // size. Old contents are discarded.
    table.assign(static_cast<size_t>(std::max(rows, 0)),
                 std::vector<Vec3d>(static_cast<size_t>(std::max(columns, 0)), value));
}

void AxpyArrayVec6f(Vec6f* y, const Vec6f* x, double s, int64_t n)
{
    for (int64_t i = 0; i < n; ++i) {
        Vec6f t;
        // The scaled item is complete before y[i] changes, so x and y may be the same array.
        ScaleVec6f(&t, &x[i], s);
        y[i].tx += t.tx;
        y[i].ty += t.ty;
        y[i].tz += t.tz;
        y[i].rx += t.rx;
        y[i].ry += t.ry;
        y[i].rz += t.rz;
    }
}

// perm must hold each of 0 to n - 1 once, and inv must be a different array. For perm {2, 0, 1}
// the writes are inv[2] = 0, inv[0] = 1 and inv[1] = 2, giving {1, 2, 0}.
int32_t InvertPermutation(int32_t* inv, const int32_t* perm, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        inv[perm[i]] = i;
    return n;
}

// The two buffers must not overlap, as swap_ranges requires.
void SwapBytes(void* a, void* b, size_t n)
{
    std::swap_ranges(static_cast<unsigned char*>(a), static_cast<unsigned char*>(a) + n,
                     static_cast<unsigned char*>(b));
}

double DotArrayVec3d(const Vec3d* a, const Vec3d* b, int64_t n)
{
    return ReduceDot(a, b, n, DotVec3d);
}

double DotArrayVec3f(const Vec3f* a, const Vec3f* b, int64_t n)
{
    return ReduceDot(a, b, n, [](const Vec3f* u, const Vec3f* v) {
        // Widening before the multiplication keeps each product exact: two 24-bit float mantissas
        // need at most 48 of a double's 53 bits.
        return static_cast<double>(u->x) * v->x + static_cast<double>(u->y) * v->y +
               static_cast<double>(u->z) * v->z;
    });
}

double DotArrayVec3dVec3f(const Vec3d* a, const Vec3f* b, int64_t n)
{
    return ReduceDot(a, b, n, DotVec3dVec3f);
}

double DotArrayVec6d(const Vec6d* a, const Vec6d* b, int64_t n)
{
    return ReduceDot(a, b, n, DotVec6dHalves);
}

double DotArrayVec6f(const Vec6f* a, const Vec6f* b, int64_t n)
{
    return ReduceDot(a, b, n, DotVec6fHalves);
}

// There is no scaling before squaring, so in the double arrays a component beyond about 1e154
// overflows the sum to infinity.
double NormArrayVec3d(const Vec3d* a, int64_t n) { return std::sqrt(DotArrayVec3d(a, a, n)); }
double NormArrayVec3f(const Vec3f* a, int64_t n) { return std::sqrt(DotArrayVec3f(a, a, n)); }
double NormArrayVec6d(const Vec6d* a, int64_t n) { return std::sqrt(DotArrayVec6d(a, a, n)); }
double NormArrayVec6f(const Vec6f* a, int64_t n) { return std::sqrt(DotArrayVec6f(a, a, n)); }
