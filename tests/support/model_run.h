#pragma once

// Runs Korvath on a model in a scratch folder: model bytes for the files that end the run, or a
// written model whose run must succeed and whose results file is read back.

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"

// What a run that a fatal error ended leaves in its folder: no work file, and its results file
// empty or never made (as gtest failures).
void ExpectNothingLeftByFatal(const ScratchDir& dir, const std::string& results);

ChildResult RunModelBytes(const std::string& bytes, std::vector<std::string> options = {});

struct SolvedRun {
    ChildResult child;
    ResultsFile results;
};

// Expects exit status 0 and a readable results file (as gtest failures, so a test goes on).
SolvedRun Solve(const ModelFile& model, const std::vector<std::string>& options);

// The same for a thermal stress run of the model under the thermal load file (/thermal), whose
// results records carry the file's points and temperatures.
SolvedRun SolveThermal(const ModelFile& model, const ThermalLoadFile& thermal, const std::vector<std::string>& options);

struct ThreadRun {
    ChildResult child;
    std::string bytes; // the results file's
    ResultsFile results;
};

// Korvath in dir on args with /omp:threads, writing threads + ".out": its console, the results
// file's bytes (to compare runs bit for bit) and the file read back.
ThreadRun RunKorvathOnThreads(const ScratchDir& dir, std::vector<std::string> args, const std::string& threads);

// The line of that table that stands for a run of labels without contacts.
bool IsLabelRunLine(const std::string& line);

// The last "Total forces on contacts" table of a run's output, summed over its labels (NaN
// when there is none).
Vec3d LastContactTotal(const std::string& out);

struct LinearAndIncrementsRuns {
    SolvedRun linear;
    SolvedRun increments;
};

// The same model solved linearly and in two load increments (/epsNL:1e-6), both with the
// given options; expects the second increment to be reached.
LinearAndIncrementsRuns SolveLinearlyAndInIncrements(const ModelFile& model, const std::vector<std::string>& options);
