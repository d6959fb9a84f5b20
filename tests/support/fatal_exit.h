#pragma once

// How a fatal error looks from outside: the exit status and the printed text.

#include <string>

// The status the shell sees when the process ends with fatal error code (it exits with -code,
// of which the low byte is left).
constexpr int FatalStatus(int code) { return (256 - code % 256) % 256; }

// The system prints on standard output; a death test reads standard error only.
void StdoutToStderr();

// The run printed fatal error code with this text, or without a text when it is empty.
bool PrintedFatal(const std::string& output, int code, const std::string& text = "");
