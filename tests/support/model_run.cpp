/*
 * Starts Korvath as a child process in a scratch folder and reads back what it wrote. Each helper
 * writes the input files, puts its own arguments beside the caller's and returns the child's
 * result, with the results file where one is expected. Failed checks are recorded as gtest
 * failures without stopping, so the caller still gets the run back.
 */
#include "tests/support/model_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

void ExpectNothingLeftByFatal(const ScratchDir& dir, const std::string& results)
{
    // rfind with position 0 can match only at the start, so this tests the prefix of the name.
    for (const std::string& e : dir.entries())
        EXPECT_NE(e.rfind("Zel", 0), 0u) << "work file left: " << e;
    if (FileExists(dir.file(results))) {
        EXPECT_EQ(ReadWholeFile(dir.file(results)), "") << results;
    }
}

// The thread count also names the results file, so runs with "1" and "4" in the same folder write
// 1.out and 4.out and do not overwrite each other.
ThreadRun RunKorvathOnThreads(const ScratchDir& dir, std::vector<std::string> args, const std::string& threads)
{
    const std::string out = threads + ".out";
    args.push_back("/omp:" + threads);
    args.push_back("/out:" + out);
    ThreadRun r;
    r.child = RunKorvath(args, dir.path());
    r.bytes = ReadWholeFile(dir.file(out));
    r.results = ReadResultsFile(dir.file(out));
    return r;
}

ChildResult RunModelBytes(const std::string& bytes, std::vector<std::string> options)
{
    ScratchDir dir;
    WriteTextFile(dir.file("model.msh"), bytes);
    options.insert(options.begin(), "/in:model.msh");
    return RunKorvath(options, dir.path());
}

namespace {

// The results are read from m.out, the input's name with another ending, so the options must not
// redirect the output.
SolvedRun SolveIn(const ScratchDir& dir, const ModelFile& model, std::vector<std::string> args,
                  const ResultsLayout& layout)
{
    model.write(dir.file("m.msh"));
    args.insert(args.begin(), "/in:m.msh");
    SolvedRun r;
    r.child = RunKorvath(args, dir.path());
    EXPECT_EQ(r.child.status, 0) << r.child.output;
    r.results = ReadResultsFile(dir.file("m.out"), layout);
    EXPECT_TRUE(r.results.ok) << r.results.error;
    return r;
}

} // namespace

SolvedRun Solve(const ModelFile& model, const std::vector<std::string>& options)
{
    // The temporary folder lives until the end of this full expression, so it outlasts the run and
    // the reading of its results.
    return SolveIn(ScratchDir(), model, options, ResultsLayout());
}

SolvedRun SolveThermal(const ModelFile& model, const ThermalLoadFile& thermal, const std::vector<std::string>& options)
{
    ScratchDir dir;
    WriteTextFile(dir.file("t.res"), thermal.bytes());
    std::vector<std::string> args{"/thermal:t.res"};
    args.insert(args.end(), options.begin(), options.end());
    ResultsLayout layout;
    layout.thermal_points = true;
    return SolveIn(dir, model, args, layout);
}

LinearAndIncrementsRuns SolveLinearlyAndInIncrements(const ModelFile& model, const std::vector<std::string>& options)
{
    std::vector<std::string> stepped = options;
    stepped.insert(stepped.end(), {"/nloadsteps:2", "/epsNL:1e-6"});
    LinearAndIncrementsRuns r{Solve(model, options), Solve(model, stepped)};
    EXPECT_NE(r.increments.child.output.find("Load increment 2\n"), std::string::npos) << r.increments.child.output;
    return r;
}

bool IsLabelRunLine(const std::string& line) { return line.rfind("(no contacts carry the labels ", 0) == 0; }

// Searches from the end, as each increment may print its own table. Label-run lines are skipped,
// and the first other line that does not start with three numbers ends the table.
Vec3d LastContactTotal(const std::string& out)
{
    const std::string title = "Total forces on contacts\n";
    const size_t at = out.rfind(title);
    if (at == std::string::npos)
        return {std::nan(""), std::nan(""), std::nan("")};
    std::istringstream lines(out.substr(at + title.size()));
    Vec3d sum{0.0, 0.0, 0.0};
    for (std::string line; std::getline(lines, line);) {
        if (IsLabelRunLine(line))
            continue;
        std::istringstream values(line);
        double x, y, z;
        if (!(values >> x >> y >> z))
            break;
        sum.x += x, sum.y += y, sum.z += z;
    }
    return sum;
}
