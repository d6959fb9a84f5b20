#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// count items of values (trivially copyable) set to zero bits; null or empty does nothing.
template <typename T>
void ZeroFill(T* values, int64_t count)
{
    if (values && count > 0)
        std::memset(static_cast<void*>(values), 0, sizeof(T) * static_cast<size_t>(count));
}
