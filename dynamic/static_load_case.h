#pragma once

// The static response to one base-excitation condition, solved by Korvath as a child run on
// Marrun's own model and output files and read back from the output file.

#include <cstdint>
#include <string>
#include <vector>

#include "control/static_solution.h"

// Korvath's executable: the value "Korvath" of the solvers' settings, else "Korvath" in the
// folder of Marrun's own executable.
std::string KorvathExecutable();

// The child's arguments: the executable, then "/in:", "/out:", "/p:2" and "/load:" with
// loadId, each path one argument whatever it holds.
std::vector<std::string> KorvathArguments(const std::string& executable, int32_t loadId);

// Fills both arrays of s (left in memory) from a child run with the load of record loadId.
// Every failure is fatal: the child cannot start (1), ends with an error (its own code) or
// by a signal (1), leaves no results (22), results of other entity counts (1) or a short
// file (13).
void SolveStaticProblem(static_solution_t* s, int32_t loadId);
