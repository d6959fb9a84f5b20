#pragma once

// A timed Korvath run of the benchmarks.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

// Runs Korvath in the folder with the arguments, timing the whole run by the wall clock; the console is printed when BENCH_VERBOSE is set, and on
// failure, which returns false.
inline bool RunTimedKorvath(const std::vector<std::string>& args, const std::string& folder, ChildResult* r,
                            double* wall)
{
    const auto t0 = std::chrono::steady_clock::now();
    *r = RunKorvath(args, folder);
    *wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (std::getenv("BENCH_VERBOSE"))
        std::printf("%s\n", r->output.c_str());
    if (r->status != 0) {
        std::printf("Korvath failed with status %d:\n%s\n", r->status, r->output.c_str());
        return false;
    }
    return true;
}

// The same with the extra arguments argv[first] on.
inline bool RunTimedKorvath(std::vector<std::string> args, int argc, char** argv, int first, const std::string& folder,
                            ChildResult* r, double* wall)
{
    for (int i = first; i < argc; ++i)
        args.push_back(argv[i]);
    return RunTimedKorvath(args, folder, r, wall);
}
