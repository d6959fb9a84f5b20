/*
 * Prints arrays of numbers, vectors and matrices to standard output in fixed-width columns for
 * inspection. Types made of plain doubles are viewed as one flat array and go through
 * PrintDoubleArray, while symmetric ones are expanded from their stored entries to full square
 * form. Each dump ends with a flush, so its text is out even if the program stops soon after.
 */
#include "control/base/array_dumps.h"

#include <cstdio>

namespace {

void PrintTitle(const char* title)
{
    if (title)
        std::printf("%s\n", title);
}

// One body serves double and float matrices; the stored xy, xz and yz are each printed twice, once
// on either side of the diagonal.
template <class T>
void PrintSym3(const char* title, const T* matrices, int32_t n)
{
    PrintTitle(title);
    for (int32_t i = 0; i < n; ++i) {
        const T& s = matrices[i];
        std::printf("%15.6g%15.6g%15.6g\n", static_cast<double>(s.xx), static_cast<double>(s.xy),
                    static_cast<double>(s.xz));
        std::printf("%15.6g%15.6g%15.6g\n", static_cast<double>(s.xy), static_cast<double>(s.yy),
                    static_cast<double>(s.yz));
        std::printf("%15.6g%15.6g%15.6g\n", static_cast<double>(s.xz), static_cast<double>(s.yz),
                    static_cast<double>(s.zz));
    }
    std::fflush(stdout);
}

} // namespace

void PrintIntArray(const char* title, const int32_t* values, int32_t n, int32_t start)
{
    PrintTitle(title);
    for (int32_t i = 0; i < n; ++i) {
        // start shifts where reading begins but not the line breaks, which count printed values.
        std::printf("%10d", values[start + i]);
        if ((i + 1) % 5 == 0)
            std::printf("\n");
    }
    // Ends a partly filled last line: 7 values need it after the second line, while 10 have
    // already been ended by the loop.
    if (n > 0 && n % 5 != 0)
        std::printf("\n");
    std::fflush(stdout);
}

void PrintDoubleArray(const char* title, const double* values, int32_t n, int32_t per_line)
{
    PrintTitle(title);
    // Keeps the remainder below from dividing by zero.
    if (per_line < 1)
        per_line = 1;
    for (int32_t i = 0; i < n; ++i) {
        std::printf("%15.6g", values[i]);
        if ((i + 1) % per_line == 0)
            std::printf("\n");
    }
    if (n > 0 && n % per_line != 0)
        std::printf("\n");
    std::fflush(stdout);
}

void PrintArrayVec3d(const char* title, const Vec3d* vectors, int32_t n)
{
    // Relies on Vec3d being three doubles without padding, so that each line shows one vector.
    PrintDoubleArray(title, reinterpret_cast<const double*>(vectors), 3 * n, 3);
}

void PrintArrayMat3d(const char* title, const Mat3d* matrices, int32_t n)
{
    // Each matrix takes three lines in storage order, with no gap before the next.
    PrintDoubleArray(title, reinterpret_cast<const double*>(matrices), 9 * n, 3);
}

void PrintArraySymMat3d(const char* title, const SymMat3d* matrices, int32_t n)
{
    PrintSym3(title, matrices, n);
}

void PrintArraySymMat3f(const char* title, const SymMat3f* matrices, int32_t n)
{
    PrintSym3(title, matrices, n);
}

void PrintArrayVec6d(const char* title, const Vec6d* vectors, int32_t n)
{
    PrintDoubleArray(title, reinterpret_cast<const double*>(vectors), 6 * n, 6);
}

void PrintArrayMat6d(const char* title, const Mat6d* matrices, int32_t n)
{
    // The count is formed in 32 bits, so n may be at most 59652323.
    PrintDoubleArray(title, reinterpret_cast<const double*>(matrices), 36 * n, 6);
}

void PrintArraySymMat6d(const char* title, const SymMat6d* matrices, int32_t n)
{
    PrintTitle(title);
    for (int32_t k = 0; k < n; ++k)
        for (int i = 0; i < 6; ++i) {
            // SYM6_INDEX maps (i, j) to its place in the packed storage, which is why the flat
            // printer cannot be used here. Six columns of 13 keep a row at 78 characters.
            for (int j = 0; j < 6; ++j)
                std::printf("%13.5g", matrices[k].a[SYM6_INDEX[i][j]]);
            std::printf("\n");
        }
    std::fflush(stdout);
}
