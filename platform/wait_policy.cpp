#include "platform/wait_policy.h"

#include <cstdlib>

#include <unistd.h>

// 2,000 turns of the runtime's spin are about 40 microseconds (20 ns a turn on an 8-core
// EPYC virtual machine): longer than the serial steps between the regions of an iteration,
// short beside a time slice of a busy machine. Longer spins gain a few per cent at most on a
// quiet machine and cost a busy one: at 100,000 turns a run beside two single-loop busy
// processes takes 1.5 times its quiet time instead of 1.1-1.2.
const runtime_setting_t WAIT_POLICY_SETTING = {"GOMP_SPINCOUNT", "2000"};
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
