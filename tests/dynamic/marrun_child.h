#pragma once

// Marrun of this build run as a user runs it, and what its console and its results file say
// of the modes.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

inline ChildResult RunMarrun(const std::vector<std::string>& args, const std::string& folder)
{
    return RunChild(MARRUN_EXE, args, folder);
}

// The values the eigen driver printed for its computed modes, in order.
inline std::vector<double> PrintedValues(const std::string& output, const std::string& label)
{
    std::vector<double> v;
    for (size_t at = output.find(label); at != std::string::npos; at = output.find(label, at + 1))
        v.push_back(std::strtod(output.c_str() + at + label.size(), nullptr));
    return v;
}

// The output modes' values (Hz, or load factors) of a binary modal or buckling results file;
// empty when the file is missing or its mode block is out of reach.
inline std::vector<double> ResultModeValues(const std::string& path)
{
    const std::string b = ReadWholeFile(path);
    std::vector<double> v;
    if (b.size() < 39 || b.compare(0, 6, "QZTres") != 0)
        return v;
    int32_t kind = 0, modes = 0;
    std::memcpy(&kind, &b[10], 4);
    std::memcpy(&modes, &b[35], 4);
    // A modal file gives three participation factors after each value.
    const size_t stride = kind == 1 ? 16 : 4;
    if (modes < 0 || modes > 1000 || b.size() < 39 + stride * static_cast<size_t>(modes))
        return v;
    for (int32_t m = 0; m < modes; ++m) {
        float f;
        std::memcpy(&f, &b[39 + stride * static_cast<size_t>(m)], 4);
        v.push_back(f);
    }
    return v;
}
