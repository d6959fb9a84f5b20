#pragma once

#include <cstddef>

// A large block about to be written through at once (the coarse factor's values): its pages
// are asked of the system in one call, as huge pages where the system grants them, instead
// of one page fault per 4 KiB on the first write (a fault costs tens of microseconds under a
// hypervisor, seconds for a factor of a gigabyte). Advice only: where the system refuses,
// the block is faulted in on first use as before. Blocks under a few megabytes are left alone.
void PrefaultBlock(void* block, size_t bytes);
