#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

// count items of values (trivially copyable) set to zero bits; null or empty does nothing.
// A block of 8 MB or more is cleared by a team of `threads`, 2 MB at a time: its first write
// is when the system clears its new pages, the longer part of the work under a hypervisor.
template <typename T>
void ZeroFill(T* values, int64_t count, int32_t threads = 1)
{
    if (!values || count <= 0)
        return;
    constexpr size_t CHUNK = size_t{1} << 21;
    char* const bytes = reinterpret_cast<char*>(static_cast<void*>(values));
    const size_t total = sizeof(T) * static_cast<size_t>(count);
    if (threads <= 1 || total < 4 * CHUNK) {
        std::memset(bytes, 0, total);
        return;
    }
    const int64_t chunks = static_cast<int64_t>((total + CHUNK - 1) / CHUNK);
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int64_t c = 0; c < chunks; ++c) {
        const size_t begin = static_cast<size_t>(c) * CHUNK;
        std::memset(bytes + begin, 0, std::min(CHUNK, total - begin));
    }
}
