#pragma once

#include <sys/types.h>

// Files that must not outlive the process, or not stay half-written, when a signal ends it:
// every signal whose default action ends the process and that comes from outside (the shell's
// SIGINT, SIGTERM, SIGHUP and SIGQUIT, a closed pipe, a file-size or CPU limit, a timer or a
// user signal) and every fault signal (SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, sent
// from outside or the program's own) removes the files of the first kind, empties the other
// and ends the child being waited for, then ends the process with the signal's usual status
// and core. A fault signal that already has a handler (a sanitizer's) keeps it. Files to remove are watched
// in REMOVED_FILE_SLOTS slots, the emptied file in one; a later call for a slot replaces its
// file.
constexpr int REMOVED_FILE_SLOTS = 2;
void RemoveFileOnSignal(const char* path, int slot);
// The file of the slot is removed by its owner from now on.
void ForgetFileOnSignal(int slot);

// The file is cut to length 0 by a signal (an output that is either complete or empty).
void EmptyFileOnSignal(const char* path);
void ForgetEmptyFileOnSignal();

// The running child is ended (SIGTERM, then waited for; SIGKILL when it has not ended after
// 2 s) before the process ends, so that it cannot write into this process's files afterwards.
void EndChildOnSignal(pid_t child);
void ForgetChildOnSignal();
