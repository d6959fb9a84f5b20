#pragma once

// What the benchmarks share: the generated model they run and the figures they read from
// Korvath's output.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/model_writer.h"

// A unit box of n x n x n hexahedra (six tetrahedra each), clamped at x = 0 and loaded
// downwards at x = 1.
inline ModelFile ClampedBox(int32_t n)
{
    ModelFile m = BoxMesh(n, n, n, {1.0, 1.0, 1.0}).build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == 1.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 0.0, -1.0e5}, true)};
    return m;
}

// The value after a label on one line of Korvath's output, or "?".
inline std::string Figure(const std::string& output, const std::string& label)
{
    const size_t at = output.find(label);
    if (at == std::string::npos)
        return "?";
    const size_t start = at + label.size();
    return output.substr(start, output.find('\n', start) - start);
}

// Per refined solve "equations/iterations" of a Korvath console, in the order the levels ran.
inline std::string LevelFigures(const std::string& output)
{
    std::string figures;
    size_t at = 0;
    while ((at = output.find("n_dof = ", at)) != std::string::npos) {
        const int dofs = std::atoi(output.c_str() + at + 8);
        const size_t end = output.find("residuale ratio", at);
        int iterations = 0;
        for (size_t k = output.find("rnr =", at); k < end; k = output.find("rnr =", k + 1))
            ++iterations;
        figures += " " + std::to_string(dofs) + "/" + std::to_string(iterations);
        at = end == std::string::npos ? output.size() : end;
    }
    return figures.empty() ? " -" : figures;
}

// The Korvath programs to compare, given from argument first on; this build's when none is.
inline std::vector<std::string> KorvathExecutables(int argc, char** argv, int first)
{
    std::vector<std::string> executables(argv + std::min(first, argc), argv + argc);
    if (executables.empty())
        executables.push_back(KORVATH_EXE);
    return executables;
}
