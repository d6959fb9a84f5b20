#pragma once

#include <string>

// Makes a new, empty file with a unique name "<folder>/<prefix>XXXXXX" (mode 0600), open for
// reading and writing: the caller uses that descriptor rather than the name, which another
// process could replace in between. Returns 0 with the name and the descriptor set, or the
// errno of the failure.
int CreateUniqueFile(const std::string& folder, const std::string& prefix, std::string* name, int* fd);
