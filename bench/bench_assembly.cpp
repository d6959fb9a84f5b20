// Assembly of whole models, element kernel and scatter together: a box of tetrahedra
// assembled in process at p = 1 (the first level) and at p = 2, 3 and 4 (every level up to
// the order, each element at the full order), on one thread and on every thread. Prints the
// wall-clock median of repeated assemblies and the element loop's own split (computing,
// scatter) of the median run. Other work on the machine shows up in the spread.
//   bench_assembly [hexahedra per side at p1, default 20] [at p2-p4, default 6] [threads, default all]

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "control/base/solver_log.h"
#include "control/globals.h"
#include "control/model.h"
#include "elements/assembly.h"
#include "elements/assembly_state.h"
#include "sparse/block_graphs.h"
#include "sparse/globals.h"
#include "tests/support/level_setup.h"

namespace {

constexpr int32_t REPEATS = 5;

struct Run {
    double wall;
    double compute;
    double scatter;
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
    const auto t0 = std::chrono::steady_clock::now();
    AssembleSystem(order == 1 ? 0 : 1, &state);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return Run{wall, solver_log.calculate_matrix.seconds - before.calculate_matrix.seconds,
               solver_log.assembly_time.seconds - before.assembly_time.seconds};
}

void Measure(const ModelFile& model, int32_t order, int32_t threads)
{
    Prepare(model, order, threads);
    std::vector<Run> runs;
    for (int32_t r = 0; r < REPEATS; ++r)
        runs.push_back(AssembleOnce(order));
    const int32_t elements = n_elems;
    ReleaseLevelModel();
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.wall < b.wall; });
    const Run& m = runs[runs.size() / 2];
    std::printf("p%d threads %2d: %7d tets %8.4f s (%.4f .. %.4f), %9.0f tets/s, %8.0f tets/s per thread; "
                "loop: compute %.4f s, scatter %.4f s\n",
                order, threads, elements, m.wall, runs.front().wall, runs.back().wall, elements / m.wall,
                elements / m.wall / threads, m.compute, m.scatter);
}

} // namespace

int main(int argc, char** argv)
{
    const int32_t n1 = argc > 1 ? std::atoi(argv[1]) : 20;
    const int32_t nh = argc > 2 ? std::atoi(argv[2]) : 6;
    const int32_t all = argc > 3 ? std::atoi(argv[3]) : omp_get_max_threads();
    const ModelFile first = BoxMesh(n1, n1, n1, {1.0, 1.0, 1.0}).build();
    const ModelFile refined = BoxMesh(nh, nh, nh, {1.0, 1.0, 1.0}).build();
    std::printf("whole-model assembly, median of %d runs\n", REPEATS);
    for (int32_t order = 1; order <= 4; ++order)
        for (int32_t threads : {1, all}) {
            const ModelFile& model = order == 1 ? first : refined;
            Measure(model, order, threads);
        }
    return 0;
}
