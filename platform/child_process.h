#pragma once

// A child program started without a shell: the argument vector reaches it as given, so blanks
// and quotes in a path cannot change its options. Standard input, output and error are
// inherited, and so are the environment and the current folder.

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

// Starts argv[0] (a path, not searched for) with argv as its arguments. Returns 0 with *pid
// set, or the system error code of the failure (ENOENT when the file is missing). The child
// is sent SIGTERM when this process ends before it.
int StartChild(const std::vector<std::string>& argv, pid_t* pid);

struct child_exit_t {
    enum Kind { EXITED, SIGNALLED, LOST };
    Kind kind = LOST;
    // EXITED: the exit status sign-extended from its 8 bits (243 -> -13), so a child ending
    // with -code gives back -code; SIGNALLED: the signal; LOST: the errno of the wait.
    int code = 0;
};

// Waits for the child by asking after it every poll interval; the caller sleeps in between.
child_exit_t WaitForChild(pid_t pid, std::chrono::milliseconds poll);
