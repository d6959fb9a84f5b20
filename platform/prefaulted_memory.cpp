/*
 * Asks the system to back a large block with pages before its first use, requesting huge pages
 * first so that the populating call can already use them.
 */
#include "platform/prefaulted_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <unistd.h>

namespace {

constexpr size_t SMALLEST_PREFAULTED = size_t(4) << 20;

} // namespace

void PrefaultBlock(void* block, size_t bytes)
{
    if (!block || bytes < SMALLEST_PREFAULTED)
        return;
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // Rounds inwards to whole pages, leaving neighbouring memory alone: with 4096-byte pages a
    // block at 5000 starts at 8192.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(page - 1);
    if (end <= begin)
        return;
    void* first = reinterpret_cast<void*>(begin);
    const size_t length = end - begin;
    // Both calls only advise: their failure (an older kernel, no huge pages) changes nothing.
#ifdef MADV_HUGEPAGE
    (void)madvise(first, length, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    (void)madvise(first, length, MADV_POPULATE_WRITE);
#endif
}
