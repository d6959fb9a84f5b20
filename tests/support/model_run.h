#pragma once

// Runs Korvath on model bytes in a scratch folder, for the model files that end the run.

#include <string>
#include <vector>

#include "tests/support/child_process.h"

constexpr int EXIT_STATUS_2 = 256 - 2;
constexpr int EXIT_STATUS_6 = 256 - 6;
constexpr int EXIT_STATUS_7 = 256 - 7;
constexpr int EXIT_STATUS_13 = 256 - 13;

ChildResult RunModelBytes(const std::string& bytes, std::vector<std::string> options = {});

// The run printed fatal error code with this text, or without a text when it is empty.
bool PrintedFatal(const std::string& output, int code, const std::string& text = "");
