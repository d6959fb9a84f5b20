#pragma once

#include <string>

// The full path of the running program's executable (/proc/self/exe), whatever its length;
// empty when the system cannot tell.
std::string OwnExecutablePath();
