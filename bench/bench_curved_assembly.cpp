// Assembly of curved elements against straight ones at 1, 2, 4 and 8 threads: the thick ring
// under internal pressure with every edge curved (5 x 116 x 6 cells, 20,880 tetrahedra, about
// 100,000 unknowns at p2) and a box of as many straight tetrahedra (24 x 12 x 12 hexahedra),
// each assembled in process at p = 2, 3 and 4 (every level up to the order, each element at
// the full order). Per model, order and thread count, for the median of the repeats by the
// element loop's time: the whole assembly, the element loop, and their speed-up against one
// thread.
//   bench_curved_assembly [repeats, default 3] [threads ...]
// Pin it (taskset) on a quiet machine: the figures are wall times.

#include <algorithm>
#include <chrono>
#include <random>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "control/base/solver_log.h"
#include "control/globals.h"
#include "control/model/model.h"
#include "elements/assembly.h"
#include "elements/assembly_state.h"
#include "elements/element_colours.h"
#include "platform/wait_policy.h"
#include "sparse/globals.h"
#include "tests/support/level_setup.h"
#include "tests/support/ring_mesh.h"

namespace {

struct Timing {
    double wall = 0.0; // the whole assembly
    double loop = 0.0; // the element loop's passes
};

// The levels up to the order numbered as the run driver leaves them for its assembly.
bool Prepare(const ModelFile& model, int32_t order, int32_t threads)
{
    PrepareLevelModel(model, 4);
    omp = threads;
    omp_auto = threads > 1;
    rbm = true;
    solve_mode = 0;
    SetAllMarks(1);
    return NumberLevelsUpTo(order - 1) == 0;
}

// The loop's colouring of the prepared model: its colours, its runs and the longest chain of
// runs that must follow each other, which bounds the loop's speed-up at runs / chain.
void PrintColouring()
{
    std::vector<const elem_t*> records;
    elem_t* e = elems;
    for (int32_t k = 0; k < n_elems; ++k, NextElement(e))
        records.push_back(e);
    const element_colours_t& c = ColoursOf(records);
    const int32_t chain = LongestRunChain(c);
    std::printf("  colouring: %d colours, %d runs, the longest chain %d runs (bound x%.1f)\n", c.count(), c.runs(),
                chain, static_cast<double>(c.runs()) / std::max(chain, 1));
}

Timing AssembleOnce()
{
    const SolverLog before = solver_log;
    assembly_state_t state;
    const auto t0 = std::chrono::steady_clock::now();
    AssembleSystem(1, &state);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return Timing{wall, solver_log.assemble_stiffness.seconds - before.assemble_stiffness.seconds};
}

bool Measure(const ModelFile& model, int32_t order, int32_t threads, int32_t repeats, Timing* median)
{
    if (!Prepare(model, order, threads)) {
        std::fprintf(stderr, "the levels up to p%d cannot be numbered\n", order);
        return false;
    }
    if (threads == 1)
        PrintColouring();
    std::vector<Timing> runs;
    for (int32_t r = 0; r < repeats; ++r)
        runs.push_back(AssembleOnce());
    ReleaseLevelModel();
    std::sort(runs.begin(), runs.end(), [](const Timing& a, const Timing& b) { return a.loop < b.loop; });
    *median = runs[runs.size() / 2];
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    StartWithWaitPolicy(argv);
    const int32_t repeats = std::max(argc > 1 ? std::atoi(argv[1]) : 3, 1);
    std::vector<int32_t> counts;
    for (int i = 2; i < argc; ++i)
        counts.push_back(std::max(std::atoi(argv[i]), 1));
    if (counts.empty())
        counts = {1, 2, 4, 8};
    struct named_t {
        const char* name;
        ModelFile model;
    };
    const ModelFile ring = PressurisedRing(5, 116, 6, 1.0, 2.0, 0.5, 1.0e7, 2.0e11, 0.3).model;
    // A mesher numbers its elements in no order of their places.
    ModelFile shuffled = ring;
    std::mt19937 generator(12345);
    std::shuffle(shuffled.solids.begin(), shuffled.solids.end(), generator);
    const std::vector<named_t> models = {{"curved ring", ring},
                                         {"curved ring, elements shuffled", shuffled},
                                         {"straight box", BoxMesh(24, 12, 12, {2.0, 1.0, 1.0}).build()}};
    const char* policy = std::getenv("OMP_WAIT_POLICY");
    std::printf("whole-model assembly, median of %d runs, OMP_WAIT_POLICY=%s\n", repeats, policy ? policy : "(unset)");
    for (const named_t& m : models) {
        std::printf("%s: %zu tetrahedra, %zu vertices, %zu edges\n", m.name, m.model.solids.size(), m.model.nodes.size(),
                    m.model.edges.size());
        for (int32_t order = 2; order <= 4; ++order) {
            Timing one;
            for (size_t c = 0; c < counts.size(); ++c) {
                Timing t;
                if (!Measure(m.model, order, counts[c], repeats, &t))
                    return 1;
                if (c == 0)
                    one = t;
                std::printf("  p%d threads %d: assembly %.3f s (x%.2f), element loop %.3f s (x%.2f)\n", order, counts[c],
                            t.wall, one.wall / t.wall, t.loop, one.loop / t.loop);
            }
        }
    }
    return 0;
}
