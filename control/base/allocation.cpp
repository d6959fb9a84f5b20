/*
 * Wraps malloc and realloc with logging and a fatal report on failure, and reorders fixed-size
 * records in place. The permutation routines share one cycle walk, which uses the sign bit of each
 * perm entry as its visited flag and so needs no extra memory.
 */
#include "control/base/allocation.h"

#include <algorithm>
#include <cstdlib>

#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/globals.h"

void* Allocate(size_t size, const char* name)
{
    const bool log = name && info > 0;
    if (log)
        Message("Allocate %s: size = %zx", name, size);
    void* block = std::malloc(size);
    // A null result for size 0 is allowed by malloc and is no failure.
    if (!block && size > 0)
        OutOfMemory("Allocate", size);
    if (log)
        Message("  location = %p\n", block);
    return block;
}

// The old pointer must not be used after the call, even when the block shrinks.
void* Reallocate(void* block, size_t size, const char* name)
{
    const bool log = name && info > 0;
    if (log)
        Message("Reallocate %s: size = %zx", name, size);
    void* moved = std::realloc(block, size);
    if (!moved && size > 0)
        OutOfMemory("Reallocate", size);
    if (log)
        Message("  location = %p\n", moved);
    return moved;
}

namespace {

constexpr int32_t MARK = INT32_MIN; // sign bit: not yet placed

// The ranges must not overlap, so a and b have to differ; PermuteCycles ends a cycle before they
// could meet.
void SwapRecords(char* records, int32_t record_size, int32_t a, int32_t b)
{
    std::swap_ranges(records + static_cast<size_t>(a) * record_size,
                     records + static_cast<size_t>(a + 1) * record_size,
                     records + static_cast<size_t>(b) * record_size);
}

// Walks every cycle of perm once; forward moves record j to perm[j], inverse pulls.
void PermuteCycles(void* records, int32_t record_size, int32_t n, int32_t* perm, bool inverse)
{
    char* bytes = static_cast<char*>(records);
    for (int32_t j = 0; j < n; ++j)
        perm[j] |= MARK;
    for (int32_t j = 0; j < n; ++j) {
        if (!(perm[j] & MARK))
            continue;
        perm[j] &= ~MARK;
        int32_t c = j;
        int32_t a = perm[j];
        while (a != j) {
            // An entry already unmarked before the cycle closes is a repeat: perm {1, 1} stops
            // here on its second step.
            if (a < 0 || a >= n || !(perm[a] & MARK))
                FatalErrorCode(FATAL_INTERNAL);
            perm[a] &= ~MARK;
            // Forward, slot j carries the record in transit: perm {1, 2, 0} turns A B C into B A
            // C, then C A B. Inverse, the swap follows the chain from c: B A C, then B C A.
            SwapRecords(bytes, record_size, a, inverse ? c : j);
            c = a;
            a = perm[a];
        }
    }
}

} // namespace

void PermuteInPlace(void* records, int32_t record_size, int32_t n, int32_t* perm)
{
    PermuteCycles(records, record_size, n, perm, false);
}

void InversePermuteInPlace(void* records, int32_t record_size, int32_t n, int32_t* perm)
{
    PermuteCycles(records, record_size, n, perm, true);
}

void FillIntArray(int32_t* array, uint32_t n, const int32_t* value) { std::fill(array, array + n, *value); }

// A zero or negative count writes nothing.
void ZeroIntArray(int32_t* array, int32_t n)
{
    if (n > 0)
        std::fill(array, array + n, 0);
}
