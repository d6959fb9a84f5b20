/*
 * Interposes the OpenMP runtime's GOMP_parallel: the region's function is swapped for a wrapper
 * that measures the team from inside, then calls the real one. The counters are shared by the
 * whole process, so overlapping TeamSizes objects would reset and stop each other's count.
 */
#include "team_sizes.h"

#include <atomic>

#include <dlfcn.h>
#include <omp.h>

namespace {

std::atomic<bool> watching{false};
std::atomic<int32_t> region_count{0};
std::atomic<int32_t> largest_team{0};

struct Region {
    void (*fn)(void*);
    void* data;
};

void CountedRegion(void* p)
{
    const Region* region = static_cast<const Region*>(p);
    // Thread 0 exists once in a team, so a region of four threads counts once.
    if (watching && omp_get_thread_num() == 0) {
        ++region_count;
        const int32_t size = omp_get_num_threads();
        int32_t seen = largest_team;
        // A failed exchange reloads seen, so a larger size stored meanwhile ends the loop.
        while (size > seen && !largest_team.compare_exchange_weak(seen, size)) {
        }
    }
    region->fn(region->data);
}

} // namespace

// The runtime's entry for a parallel region (its ABI); every region still runs through the
// runtime's own entry, unchanged.
extern "C" void GOMP_parallel(void (*fn)(void*), void* data, unsigned num_threads, unsigned flags)
{
    using Entry = void (*)(void (*)(void*), void*, unsigned, unsigned);
    // RTLD_NEXT looks past this definition, which would otherwise call itself.
    static const auto runtime_entry = reinterpret_cast<Entry>(dlsym(RTLD_NEXT, "GOMP_parallel"));
    Region region{fn, data};
    runtime_entry(CountedRegion, &region, num_threads, flags);
}

TeamSizes::TeamSizes()
{
    region_count = 0;
    largest_team = 0;
    watching = true;
}

TeamSizes::~TeamSizes() { watching = false; }

int32_t TeamSizes::regions() const { return region_count; }

int32_t TeamSizes::largest() const { return largest_team; }
