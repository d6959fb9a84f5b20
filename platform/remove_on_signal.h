#pragma once

// A file that must not outlive the process when the user stops it from the shell: SIGINT
// and SIGTERM remove it, then the signal ends the process with its usual status. Only one
// file is watched; a later call replaces it.
void RemoveFileOnSignal(const char* path);

// The file is removed by its owner from now on.
void ForgetFileOnSignal();
