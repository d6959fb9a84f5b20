#pragma once

// The visible steps of the process exit, in the order they run: a results file still being
// written (or one that Marrun's Korvath child wrote) is emptied, the status-report path is
// released, the host link disconnected, the companion and the work file closed and removed.
// Each service installs its step when it comes to life; RunExitSteps runs them once, after
// main returns (registered with atexit) or from the fatal path before it ends the process.
enum ExitStep {
    EXIT_RESULTS_FILE = 0,
    EXIT_STATUS_REPORT = 1,
    EXIT_INDICATOR = 2,
    EXIT_COMPANION_WORK_FILE = 3,
    EXIT_WORK_FILE = 4,
    N_EXIT_STEPS = 5
};

void SetExitStep(ExitStep step, void (*action)());
void RunExitSteps();
