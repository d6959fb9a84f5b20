/*
 * Redirects stdout to stderr and searches captured output for a fatal error.
 */
#include "tests/support/fatal_exit.h"

#include <cstdio>

#include <unistd.h>

void StdoutToStderr()
{
    // Without this flush, text already buffered would go to stderr.
    std::fflush(stdout);
    dup2(2, 1);
}

bool PrintedFatal(const std::string& output, int code, const std::string& text)
{
    // The text after the number keeps code 1 from matching 12.
    const std::string mark = "Fatal error #" + std::to_string(code) +
                             (text.empty() ? std::string("\nExiting the program.") : ": '" + text + "'. ");
    return output.find(mark) != std::string::npos;
}
