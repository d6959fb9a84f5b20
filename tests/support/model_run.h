#pragma once

// Runs Korvath on model bytes in a scratch folder, for the model files that end the run.

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/fatal_exit.h"

ChildResult RunModelBytes(const std::string& bytes, std::vector<std::string> options = {});
