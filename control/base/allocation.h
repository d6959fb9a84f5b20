#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Large arrays are plain blocks released with free; a failure is the fatal out-of-memory
// report. With a name and info > 0 every call is logged.
void* Allocate(size_t size, const char* name);
void* Reallocate(void* block, size_t size, const char* name);

// Moves record i to slot perm[i] / gives record i the old record perm[i]; perm is
// unchanged on return. An entry out of range or repeated is fatal 1.
void PermuteInPlace(void* records, int32_t record_size, int32_t n, int32_t* perm);
void InversePermuteInPlace(void* records, int32_t record_size, int32_t n, int32_t* perm);

void FillIntArray(int32_t* array, uint32_t n, const int32_t* value);
void ZeroIntArray(int32_t* array, int32_t n);

// Frees a block and clears the pointer that held it.
template <typename T>
void FreeArray(T*& block)
{
    std::free(block);
    block = nullptr;
}

// Allocates count items where the pointer holds none yet (no block for a count of 0).
template <typename T>
void AllocIfAbsent(T*& block, int64_t count)
{
    if (!block && count > 0)
        block = static_cast<T*>(Allocate(sizeof(T) * static_cast<size_t>(count), nullptr));
}
