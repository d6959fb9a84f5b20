#include "platform/thread_teams.h"

#include <algorithm>

#include <omp.h>

#include "platform/dense_kernel_team.h"

void SetThreadTeamRules()
{
    omp_set_dynamic(0);
    omp_set_max_active_levels(1);
    SetDenseKernelThreads(1);
}

// The kit's supernodal factor opens teams of a size fixed when it was built, whatever the
// thread count; a teams region's thread limit caps them and every other team opened inside
// it. Its dense kernels share their tiles on a team of the same limit. OpenBLAS, under them,
// takes the runtime's thread count at each call and waits for every thread of the team it
// asked for: the count is 1 during the call (inside a team it runs on the calling thread
// anyway) and put back afterwards.
void RunWithThreadLimit(int32_t threads, const std::function<void()>& call)
{
    const int limit = std::max(1, std::min<int>(threads, omp_get_thread_limit()));
    const int team_size = omp_get_max_threads();
    const int32_t kernel_threads = DenseKernelThreads();
    SetDenseKernelThreads(limit);
    omp_set_num_threads(1);
#pragma omp teams num_teams(1) thread_limit(limit)
    call();
    omp_set_num_threads(team_size);
    SetDenseKernelThreads(kernel_threads);
}
