#include "platform/thread_teams.h"

#include <algorithm>

#include <dlfcn.h>
#include <omp.h>

void SetThreadTeamRules()
{
    omp_set_dynamic(0);
    omp_set_max_active_levels(1);
}

// The kit's supernodal factor opens teams of a size fixed when it was built, whatever the
// thread count; a teams region's thread limit caps them and every other team opened inside
// it. OpenBLAS's kernels wait for every thread of the team they asked for, so its count must
// never exceed that limit (a smaller team would hang them): it is set to the same limit, and
// the thread count that setting it changes is put back afterwards.
void RunWithThreadLimit(int32_t threads, const std::function<void()>& call)
{
    const int limit = std::max(1, std::min<int>(threads, omp_get_thread_limit()));
    const int team_size = omp_get_max_threads();
    using SetThreads = void (*)(int);
    static const auto set_blas_threads =
        reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
    if (set_blas_threads)
        set_blas_threads(limit);
#pragma omp teams num_teams(1) thread_limit(limit)
    call();
    omp_set_num_threads(team_size);
}
