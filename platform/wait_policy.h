#pragma once

// The OpenMP runtime's waiting threads spin a long while before they sleep, and beside busy
// processes that spinning takes the processors from the threads that have work. The runtime
// reads its wait policy only from the environment, when the program is loaded: so the
// program starts itself again, once, with the policy in its environment. A policy the user
// set (OMP_WAIT_POLICY or GOMP_SPINCOUNT) is always kept.

#include <string>

// The variable and value the program starts again with, and the variable that marks the
// second start.
extern const char* const WAIT_POLICY_VARIABLE;
extern const char* const WAIT_POLICY_VALUE;
extern const char* const WAIT_POLICY_GUARD;

// True when the environment is to get the policy: neither wait setting of the user is
// present, and this is not already the second start.
bool NeedsWaitPolicy();

// At the very start of main, before any thread is started: starts executable (the
// program's own file) again with the same arguments and the policy set, when
// NeedsWaitPolicy. Returns when nothing is to be done or the new start fails; the run then
// goes on with the runtime's default and the environment as it was.
void StartWithWaitPolicy(char** argv, const std::string& executable = "/proc/self/exe");
