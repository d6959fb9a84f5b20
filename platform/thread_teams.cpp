#include "platform/thread_teams.h"

#include <omp.h>

void SetThreadTeamRules()
{
    omp_set_dynamic(0);
    omp_set_max_active_levels(1);
}
