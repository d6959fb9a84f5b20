/*
 * Holds one action per exit step and runs the installed ones in enum order.
 */
#include "control/base/exit_steps.h"

#include <atomic>

namespace {
void (*exit_actions[N_EXIT_STEPS])() = {};
std::atomic<bool> exit_started{false};
}

void SetExitStep(ExitStep step, void (*action)()) { exit_actions[step] = action; }

void RunExitSteps()
{
    // Set before the actions run, so a step that fails fatally and comes back here does not start
    // them again.
    if (exit_started.exchange(true))
        return;
    for (auto action : exit_actions)
        if (action)
            action();
}
