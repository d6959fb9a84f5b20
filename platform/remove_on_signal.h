#pragma once

// Files that must not outlive the process, or not stay half-written, when the user stops
// it from the shell: SIGINT, SIGTERM, SIGHUP and SIGQUIT remove the files of the first kind
// and empty the other, then the signal ends the process with its usual status. Files to
// remove are watched in REMOVED_FILE_SLOTS slots, the emptied file in one; a later call for
// a slot replaces its file.
constexpr int REMOVED_FILE_SLOTS = 2;
void RemoveFileOnSignal(const char* path, int slot);
// The file of the slot is removed by its owner from now on.
void ForgetFileOnSignal(int slot);

// The file is cut to length 0 by a signal (an output that is either complete or empty).
void EmptyFileOnSignal(const char* path);
void ForgetEmptyFileOnSignal();
