#pragma once

// Thread rounds of a Korvath benchmark: each level of the benchmark solved at every thread
// count of --threads, --rounds times, the thread counts taking turns within a round so that
// the machine's load falls on all of them alike. Per level and thread count the run of median
// wall time is shown with the phases of its XML log and its speed-up against the first
// thread count (one thread when --threads starts with 1).
//   --threads=1,4,8   the thread counts (/omp); without it the benchmark runs once per level
//   --rounds=3        the repeats of each thread count
//   --p=3,4           the levels (default: the benchmark's own)
// The other arguments go to Korvath.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/korvath_runs.h"
#include "bench/xml_figures.h"
#include "tests/support/child_process.h"

struct thread_rounds_t {
    std::vector<int32_t> threads; // empty: one run per level, as the benchmark always did
    std::vector<int32_t> levels;
    int32_t rounds = 1;
    std::vector<std::string> korvath; // the arguments for Korvath
};

// The phases of one run, from its XML log, and its wall time.
struct korvath_phases_t {
    double wall = 0.0, total = 0.0, solution = 0.0, assembly = 0.0, solve = 0.0, factor = 0.0, post = 0.0,
           stresses = 0.0, wf_write = 0.0;
    // Inside the solution, what is neither assembly nor the solves (level set-up, graphs,
    // numbering, fixes, parking).
    double rest() const { return solution - assembly - solve; }
};

inline std::vector<int32_t> CountList(const std::string& text)
{
    std::vector<int32_t> counts;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find(',', at), text.size());
        const int32_t v = std::atoi(text.substr(at, end - at).c_str());
        if (v > 0)
            counts.push_back(v);
        at = end + 1;
    }
    return counts;
}

// Splits argv[first..] into the round options and Korvath's arguments.
inline thread_rounds_t ThreadRounds(int argc, char** argv, int first, std::vector<int32_t> levels)
{
    thread_rounds_t t;
    t.levels = std::move(levels);
    for (int i = first; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--threads=", 0) == 0)
            t.threads = CountList(a.substr(10));
        else if (a.rfind("--rounds=", 0) == 0)
            t.rounds = std::max(std::atoi(a.c_str() + 9), 1);
        else if (a.rfind("--p=", 0) == 0)
            t.levels = CountList(a.substr(4));
        else
            t.korvath.push_back(a);
    }
    return t;
}

inline korvath_phases_t LogPhases(const std::string& xml, double wall)
{
    korvath_phases_t f;
    f.wall = wall;
    f.total = XmlFigure(xml, "TotalTime", "TotalTime", "Time");
    f.solution = XmlFigure(xml, "SolveSummary", "Solution", "Time");
    f.post = XmlFigure(xml, "SolveSummary", "PostProcess", "Time");
    f.wf_write = XmlFigure(xml, "SolveSummary", "WorkFileReadWrite", "WFWriteTime");
    f.assembly = XmlFigure(xml, "AssemblyData", "MatrixAssembly", "Time");
    f.factor = XmlFigure(xml, "SparseSolveData", "Data", "FactorB1B2Time");
    f.solve = XmlFigure(xml, "SolveData", "Data", "Time");
    f.stresses = XmlFigure(xml, "PostProcessData", "StressComputation", "Time");
    return f;
}

inline void PrintPhases(int32_t level, int32_t threads, const korvath_phases_t& p, const korvath_phases_t& one)
{
    auto gain = [](double base, double t) { return t > 0.0 ? base / t : 0.0; };
    std::printf("/p:%d threads %d: wall %6.2f s (x%.2f)  total %6.2f s  assembly %5.2f s (x%.2f)  solves %6.2f s "
                "(x%.2f; coarse factor %4.2f s)  rest of solution %4.2f s (x%.2f)  post-process %4.2f s (x%.2f; "
                "stresses %4.2f s)  work file writes %4.2f s\n",
                level, threads, p.wall, gain(one.wall, p.wall), p.total, p.assembly, gain(one.assembly, p.assembly),
                p.solve, gain(one.solve, p.solve), p.factor, p.rest(), gain(one.rest(), p.rest()), p.post,
                gain(one.post, p.post), p.stresses, p.wf_write);
}

// `check` reads the results the run left for `level` and prints its line; false ends the
// benchmark.
using level_check_t = std::function<bool(int32_t level, const ChildResult& r, double wall)>;

// The level's run with the given extra arguments, its check, and its phases when the log was
// asked for.
inline bool RunLevel(const thread_rounds_t& t, const std::vector<std::string>& base, int32_t level,
                     std::vector<std::string> extra, const std::string& folder, const level_check_t& check,
                     korvath_phases_t* phases)
{
    std::vector<std::string> args = base;
    args.push_back("/p:" + std::to_string(level));
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), t.korvath.begin(), t.korvath.end());
    ChildResult r;
    double wall = 0.0;
    if (!RunTimedKorvath(args, folder, &r, &wall) || !check(level, r, wall))
        return false;
    if (phases)
        *phases = LogPhases(ReadWholeFile(folder + "/rounds.xml"), wall);
    return true;
}

// Runs the benchmark's levels as the options ask; base holds the model's own arguments.
inline bool RunThreadRounds(const thread_rounds_t& t, const std::vector<std::string>& base, const std::string& folder,
                            const level_check_t& check)
{
    if (t.threads.empty()) {
        for (int32_t level : t.levels)
            if (!RunLevel(t, base, level, {}, folder, check, nullptr))
                return false;
        return true;
    }
    std::printf("thread rounds: median of %d rounds by wall time; speed-up against %d thread%s\n", t.rounds,
                t.threads[0], t.threads[0] == 1 ? "" : "s");
    for (int32_t level : t.levels) {
        std::vector<std::vector<korvath_phases_t>> runs(t.threads.size());
        for (int32_t round = 0; round < t.rounds; ++round)
            for (size_t c = 0; c < t.threads.size(); ++c) {
                korvath_phases_t f;
                if (!RunLevel(t, base, level, {"/omp:" + std::to_string(t.threads[c]), "/xmlLog:rounds.xml"}, folder,
                              check, &f))
                    return false;
                runs[c].push_back(f);
            }
        korvath_phases_t one;
        for (size_t c = 0; c < t.threads.size(); ++c) {
            std::sort(runs[c].begin(), runs[c].end(),
                      [](const korvath_phases_t& a, const korvath_phases_t& b) { return a.wall < b.wall; });
            const korvath_phases_t& median = runs[c][runs[c].size() / 2];
            if (c == 0)
                one = median;
            PrintPhases(level, t.threads[c], median, one);
        }
    }
    return true;
}
