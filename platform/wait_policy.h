#pragma once

// Settings of the runtimes that they read only from the environment, when the program is
// loaded; the program starts itself again, once, with them in its environment. A setting the
// user made is always kept.
//
// Waiting threads: the OpenMP runtime's spin a long while before they sleep (300,000 turns,
// 4-6 ms), and beside busy processes that spinning takes the processors from the threads that
// have work; sleeping at once instead costs a wake-up for every small parallel region of an
// iteration. A bounded spin bridges the gaps between the regions of one iteration and sleeps
// through longer ones (a coarse solve, a busy machine). The user's OMP_WAIT_POLICY or
// GOMP_SPINCOUNT replaces it.
//
// Large blocks: the C library's allocator hands every block of more than a few megabytes back
// to the system when it is freed, so the large short-lived arrays of the levels and the solves
// are faulted in again, one page fault per 4 KiB, at every use (a fault costs microseconds
// under a hypervisor: a second or more per run). It is told to keep freed memory for reuse and
// to map its memory in huge pages. The user's GLIBC_TUNABLES replaces it.

#include <string>
#include <vector>

struct runtime_setting_t {
    const char* variable;
    const char* value;
};

extern const runtime_setting_t WAIT_POLICY_SETTING;
extern const runtime_setting_t ALLOCATOR_SETTING;
// The variable that marks the second start.
extern const char* const WAIT_POLICY_GUARD;

// The settings the environment is to get: those the user has not made, none when this is
// already the second start.
std::vector<runtime_setting_t> MissingRuntimeSettings();
bool NeedsWaitPolicy();

// At the very start of main, before any thread is started: starts executable (the
// program's own file) again with the same arguments and the missing settings, when
// NeedsWaitPolicy. Returns when nothing is to be done or the new start fails; the run then
// goes on with the runtimes' defaults and the environment as it was.
void StartWithWaitPolicy(char** argv, const std::string& executable = "/proc/self/exe");
