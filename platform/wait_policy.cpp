#include "platform/wait_policy.h"

#include <cstdlib>

#include <unistd.h>

// A thread that has gone to sleep costs a wake-up of 0.1-0.3 ms under a hypervisor, more the
// larger the team, and a late thread makes the others give up their spin at the next barrier:
// once the spin is shorter than the team's wake-up, every region of an iteration pays one.
// 2,000 turns (26 microseconds at 13 ns a turn on a 15-core Xeon virtual machine) did that
// from 7 threads on, and 8 threads ran slower than 4 (Marrun's modes 2.7 times, the small
// ring 1.5 times). 30,000 turns (0.4 ms there, 0.6 ms on an 8-core EPYC at 20 ns a turn)
// bridge the wake-up up to 15 threads and stay short beside a time slice of a busy machine: a
// run beside two single-loop busy processes on 8 processors takes 1.2-1.4 times its quiet
// time (1.7 at 100,000 turns).
const runtime_setting_t WAIT_POLICY_SETTING = {"GOMP_SPINCOUNT", "30000"};
// Freed memory below 4 GiB at the top of the heap stays with the process; blocks up to the
// allocator's largest threshold (32 MiB) come from the heap, larger ones are mapped singly.
const runtime_setting_t ALLOCATOR_SETTING = {
    "GLIBC_TUNABLES", "glibc.malloc.hugetlb=1:glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=4294967296"};
const char* const WAIT_POLICY_GUARD = "KORVATH_WAIT_POLICY_SET";

std::vector<runtime_setting_t> MissingRuntimeSettings()
{
    std::vector<runtime_setting_t> missing;
    if (std::getenv(WAIT_POLICY_GUARD))
        return missing;
    if (!std::getenv("OMP_WAIT_POLICY") && !std::getenv("GOMP_SPINCOUNT"))
        missing.push_back(WAIT_POLICY_SETTING);
    if (!std::getenv(ALLOCATOR_SETTING.variable))
        missing.push_back(ALLOCATOR_SETTING);
    return missing;
}

bool NeedsWaitPolicy() { return !MissingRuntimeSettings().empty(); }

void StartWithWaitPolicy(char** argv, const std::string& executable)
{
    if (!argv || !argv[0])
        return;
    const std::vector<runtime_setting_t> missing = MissingRuntimeSettings();
    if (missing.empty())
        return;
    bool set = setenv(WAIT_POLICY_GUARD, "1", 1) == 0;
    for (const runtime_setting_t& s : missing)
        set = set && setenv(s.variable, s.value, 1) == 0;
    if (set)
        execv(executable.c_str(), argv);
    for (const runtime_setting_t& s : missing)
        unsetenv(s.variable);
    unsetenv(WAIT_POLICY_GUARD);
}
