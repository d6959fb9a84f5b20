#pragma once

// The visible steps of the process exit, in the order they run: the status-report path
// is released, the host link disconnected, the work file closed and removed. Each
// service installs its step when it comes to life; RunExitSteps runs them once, after
// main returns (registered with atexit) or from the fatal path before it ends the process.
enum ExitStep {
    EXIT_STATUS_REPORT = 0,
    EXIT_INDICATOR = 1,
    EXIT_WORK_FILE = 2,
    N_EXIT_STEPS = 3
};

void SetExitStep(ExitStep step, void (*action)());
void RunExitSteps();
