#pragma once

// Files that must not outlive the process, or not stay half-written, when the user stops
// it from the shell: SIGINT, SIGTERM, SIGHUP and SIGQUIT remove the one file and empty the
// other, then the signal ends the process with its usual status. One file of each kind is
// watched; a later call replaces it.
void RemoveFileOnSignal(const char* path);
// The file is removed by its owner from now on.
void ForgetFileOnSignal();

// The file is cut to length 0 by a signal (an output that is either complete or empty).
void EmptyFileOnSignal(const char* path);
void ForgetEmptyFileOnSignal();
