#pragma once

#include <string>

// Makes a new, empty file with a unique name "<folder>/<prefix>XXXXXX" (mode 0600).
// Returns 0 with the name set, or the errno of the failure.
int CreateUniqueFile(const std::string& folder, const std::string& prefix, std::string* name);
