#include "platform/wait_policy.h"

#include <cstdlib>

#include <unistd.h>

const char* const WAIT_POLICY_VARIABLE = "OMP_WAIT_POLICY";
const char* const WAIT_POLICY_VALUE = "passive";
const char* const WAIT_POLICY_GUARD = "KORVATH_WAIT_POLICY_SET";

bool NeedsWaitPolicy()
{
    return !std::getenv("OMP_WAIT_POLICY") && !std::getenv("GOMP_SPINCOUNT") && !std::getenv(WAIT_POLICY_GUARD);
}

void StartWithWaitPolicy(char** argv, const std::string& executable)
{
    if (!argv || !argv[0] || !NeedsWaitPolicy())
        return;
    if (setenv(WAIT_POLICY_VARIABLE, WAIT_POLICY_VALUE, 1) != 0 || setenv(WAIT_POLICY_GUARD, "1", 1) != 0) {
        unsetenv(WAIT_POLICY_VARIABLE);
        unsetenv(WAIT_POLICY_GUARD);
        return;
    }
    execv(executable.c_str(), argv);
    unsetenv(WAIT_POLICY_VARIABLE);
    unsetenv(WAIT_POLICY_GUARD);
}
