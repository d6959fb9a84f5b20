#pragma once

// Where the threads of the process's parallel regions spend their time: this benchmark
// stands in front of the OpenMP runtime's entry for parallel regions (as the platform
// tests' team counter does) and reads each thread's scheduler figures when it enters and
// leaves the region's body. A thread's share of a region splits into
//   busy:      on a processor (the kernel's on-CPU time of the thread),
//   preempted: ready to run but waiting for a processor (other work on the machine),
//   waiting:   the rest (asleep, or not yet started or already done while others work).
// Only the regions opened while a RegionTimes lives are counted. Include in one source only.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include <dlfcn.h>
#include <omp.h>

struct region_figures_t {
    int32_t regions = 0;
    int32_t threads = 0;    // of the largest region
    double wall = 0.0;      // the regions' wall time, entry to return
    double busy = 0.0;      // summed over the threads
    double preempted = 0.0; // summed over the threads
    double busiest = 0.0;   // the most busy thread of each region, summed over the regions
};

namespace region_times {

inline std::atomic<bool> watching{false};
inline std::mutex lock;
inline region_figures_t figures;
inline region_figures_t longest; // the region with the longest wall time alone

// On-CPU and run-queue seconds of the calling thread.
inline bool ThreadClocks(double* on_cpu, double* queued)
{
    FILE* f = std::fopen("/proc/thread-self/schedstat", "r");
    if (!f)
        return false;
    unsigned long long run = 0, wait = 0;
    const bool ok = std::fscanf(f, "%llu %llu", &run, &wait) == 2;
    std::fclose(f);
    *on_cpu = run * 1e-9;
    *queued = wait * 1e-9;
    return ok;
}

struct region_t {
    void (*fn)(void*);
    void* data;
    std::atomic<double> busiest{0.0};
    std::atomic<int32_t> team{0};
    double busy = 0.0, preempted = 0.0; // summed over its threads, under the lock
};

inline void TimedBody(void* p)
{
    region_t* region = static_cast<region_t*>(p);
    if (omp_get_thread_num() == 0)
        region->team = omp_get_num_threads();
    double cpu0 = 0, queue0 = 0, cpu1 = 0, queue1 = 0;
    const bool timed = ThreadClocks(&cpu0, &queue0);
    region->fn(region->data);
    if (!timed || !ThreadClocks(&cpu1, &queue1))
        return;
    std::lock_guard<std::mutex> hold(lock);
    region->busy += cpu1 - cpu0;
    region->preempted += queue1 - queue0;
    if (cpu1 - cpu0 > region->busiest)
        region->busiest = cpu1 - cpu0;
}

} // namespace region_times

// Counts the figures of the regions opened while it lives.
class RegionTimes {
public:
    RegionTimes()
    {
        region_times::figures = region_figures_t{};
        region_times::longest = region_figures_t{};
        region_times::watching = true;
    }
    ~RegionTimes() { region_times::watching = false; }
    region_figures_t figures() const
    {
        std::lock_guard<std::mutex> hold(region_times::lock);
        return region_times::figures;
    }
    region_figures_t longest() const
    {
        std::lock_guard<std::mutex> hold(region_times::lock);
        return region_times::longest;
    }
};

// The runtime's entry for a parallel region (its ABI); every region still runs through the
// runtime's own entry.
extern "C" void GOMP_parallel(void (*fn)(void*), void* data, unsigned num_threads, unsigned flags)
{
    using Entry = void (*)(void (*)(void*), void*, unsigned, unsigned);
    static const auto runtime_entry = reinterpret_cast<Entry>(dlsym(RTLD_NEXT, "GOMP_parallel"));
    if (!region_times::watching) {
        runtime_entry(fn, data, num_threads, flags);
        return;
    }
    region_times::region_t region{fn, data};
    const auto t0 = std::chrono::steady_clock::now();
    runtime_entry(region_times::TimedBody, &region, num_threads, flags);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::lock_guard<std::mutex> hold(region_times::lock);
    const region_figures_t one{1, region.team, wall, region.busy, region.preempted, region.busiest};
    region_figures_t& f = region_times::figures;
    ++f.regions;
    f.wall += wall;
    f.busy += one.busy;
    f.preempted += one.preempted;
    f.busiest += one.busiest;
    f.threads = std::max(f.threads, one.threads);
    if (wall > region_times::longest.wall)
        region_times::longest = one;
}
