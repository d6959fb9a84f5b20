// Assembly of whole models, element kernel and scatter together: a box of tetrahedra
// assembled in process at p = 1 (the first level) and at p = 2, 3 and 4 (every level up to
// the order, each element at the full order), on one thread and on every thread.
//
// Prints, for the median run of repeated assemblies (by the element loop's wall time):
// the wall time of the whole assembly and of the element loop, the loop's set-up (its time
// outside its parallel region, the assembly's longest), and where its threads spent their time
// (busy, preempted by other work, waiting; see region_times.h). Other work on the machine
// shows up in the wall times and in the preempted and waiting shares (a thread waits for
// one that stands preempted). The CPU-based efficiency leaves it out: the one-thread loop's
// busy time against the thread count times the loop's time on an otherwise idle machine,
// estimated as the set-up (the shortest of the repeats) plus the loop's runs handed out to the threads as the loop does,
// each run waiting for those it follows, each taking the measured busy time of the threads
// over the run count. Its two factors are printed too: work (the one-thread busy time
// against the threads' summed busy time: what the threads do on top) and schedule (the
// threads' busy share of the estimated time: what they wait for each other).
//   bench_assembly [hexahedra per side at p1, default 20] [at p2-p4, default 6] [threads, default all]
// Run with OMP_WAIT_POLICY=passive (as Korvath runs), otherwise a spinning wait counts as busy.

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/region_times.h"
#include "control/base/solver_log.h"
#include "control/globals.h"
#include "control/model/model.h"
#include "elements/assembly.h"
#include "elements/assembly_state.h"
#include "elements/element_colours.h"
#include "platform/wait_policy.h"
#include "sparse/block_graphs.h"
#include "sparse/globals.h"
#include "tests/support/level_setup.h"

namespace {

constexpr int32_t REPEATS = 5;

// The runs of the loop's colouring and those each must follow.
struct RunOrder {
    std::vector<int32_t> follow_starts, follows;
    int32_t runs() const { return static_cast<int32_t>(follow_starts.size()) - 1; }
};

RunOrder LoopRuns()
{
    std::vector<const elem_t*> records;
    elem_t* e = elems;
    for (int32_t k = 0; k < n_elems; ++k, NextElement(e))
        records.push_back(e);
    const element_colours_t& c = ColoursOf(records);
    return RunOrder{c.follow_starts, c.follows};
}

// The time the runs take on threads that are never preempted: each run goes to the thread
// free first, starts when the runs it follows are done and takes cost.
double ScheduledTime(const RunOrder& order, int32_t threads, double cost)
{
    std::vector<double> free(static_cast<size_t>(threads), 0.0), done(static_cast<size_t>(order.runs()), 0.0);
    double end = 0.0;
    for (int32_t k = 0; k < order.runs(); ++k) {
        double& thread = *std::min_element(free.begin(), free.end());
        double start = thread;
        for (int32_t f = order.follow_starts[k]; f < order.follow_starts[k + 1]; ++f)
            start = std::max(start, done[order.follows[f]]);
        done[k] = thread = start + cost;
        end = std::max(end, done[k]);
    }
    return end;
}

struct Run {
    double wall;      // the whole assembly
    double loop;      // the element loop
    region_figures_t regions; // the element loop's: the assembly's longest region
    int32_t all_regions;      // every region of the assembly
    double least_setup = 0.0; // the shortest set-up of the repeats: the one least preempted

    double setup() const { return std::max(0.0, loop - regions.wall); }
    double waiting() const { return regions.threads * regions.wall - regions.busy - regions.preempted; }
    double busy() const { return least_setup + regions.busy; }
};

// The model prepared for its order as the run driver would prepare it.
void Prepare(const ModelFile& model, int32_t order, int32_t threads)
{
    PrepareLevelModel(model, order == 1 ? 1 : 4);
    omp = threads;
    rbm = true;
    solve_mode = 0;
    if (order == 1) {
        AllocGraphValues(&k11);
        return;
    }
    SetAllMarks(1);
    if (NumberLevelsUpTo(order - 1) != 0) {
        std::fprintf(stderr, "the levels up to p%d cannot be numbered\n", order);
        std::exit(1);
    }
}

Run AssembleOnce(int32_t order)
{
    const SolverLog before = solver_log;
    assembly_state_t state;
    RegionTimes times;
    const auto t0 = std::chrono::steady_clock::now();
    AssembleSystem(order == 1 ? 0 : 1, &state);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return Run{wall, solver_log.assemble_stiffness.seconds - before.assemble_stiffness.seconds, times.longest(),
               times.figures().regions};
}

// The median run at the thread count.
Run Measure(const ModelFile& model, int32_t order, int32_t threads, RunOrder* run_order)
{
    Prepare(model, order, threads);
    *run_order = LoopRuns();
    std::vector<Run> runs;
    for (int32_t r = 0; r < REPEATS; ++r)
        runs.push_back(AssembleOnce(order));
    ReleaseLevelModel();
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.loop < b.loop; });
    Run median = runs[runs.size() / 2];
    median.least_setup = median.setup();
    for (const Run& r : runs)
        median.least_setup = std::min(median.least_setup, r.setup());
    return median;
}

void Print(int32_t order, int32_t threads, int32_t elements, const Run& m, const Run& one_thread,
           const RunOrder& run_order)
{
    const region_figures_t& r = m.regions;
    const double team_time = std::max(r.threads, 1) * r.wall;
    const double idle_time =
        m.least_setup + ScheduledTime(run_order, threads, r.busy / std::max(run_order.runs(), 1));
    std::printf("p%d threads %2d: %6d tets, assembly %.4f s, loop %.4f s = %8.0f tets/s (%7.0f per thread); "
                "set-up %.4f s, %d regions, the loop's %.4f s: busy %3.0f %%, preempted %3.0f %%, waiting %3.0f %%; "
                "CPU-based efficiency %3.0f %% (work %3.0f %%, schedule %3.0f %%, %d runs)\n",
                order, threads, elements, m.wall, m.loop, elements / m.loop, elements / m.loop / threads, m.setup(),
                m.all_regions, r.wall, 100.0 * r.busy / team_time, 100.0 * r.preempted / team_time,
                100.0 * m.waiting() / team_time, 100.0 * one_thread.busy() / (threads * idle_time),
                100.0 * one_thread.busy() / m.busy(), 100.0 * m.busy() / (threads * idle_time), run_order.runs());
}

} // namespace

int main(int argc, char** argv)
{
    StartWithWaitPolicy(argv);
    const int32_t n1 = argc > 1 ? std::atoi(argv[1]) : 20;
    const int32_t nh = argc > 2 ? std::atoi(argv[2]) : 6;
    const int32_t all = argc > 3 ? std::atoi(argv[3]) : omp_get_max_threads();
    const ModelFile first = BoxMesh(n1, n1, n1, {1.0, 1.0, 1.0}).build();
    const ModelFile refined = BoxMesh(nh, nh, nh, {1.0, 1.0, 1.0}).build();
    const char* policy = std::getenv("OMP_WAIT_POLICY");
    std::printf("whole-model assembly, median of %d runs, OMP_WAIT_POLICY=%s, load average at start %.2f\n",
                REPEATS, policy ? policy : "(unset)", [] {
                    double load = 0.0;
                    FILE* f = std::fopen("/proc/loadavg", "r");
                    if (f && std::fscanf(f, "%lf", &load) != 1)
                        load = 0.0;
                    if (f)
                        std::fclose(f);
                    return load;
                }());
    for (int32_t order = 1; order <= 4; ++order) {
        const ModelFile& model = order == 1 ? first : refined;
        const int32_t elements = static_cast<int32_t>(model.solids.size());
        RunOrder run_order;
        const Run one = Measure(model, order, 1, &run_order);
        const Run many = Measure(model, order, all, &run_order);
        Print(order, 1, elements, one, one, run_order);
        Print(order, all, elements, many, one, run_order);
    }
    return 0;
}
