// A p = 1 linear static solve of a clamped box under an end load, run as Korvath would be:
// prints the model size, the thread count, the phase times and the peak memory.
//   bench_linear_static [n [options...]]   (n x n x n hexahedra, six tetrahedra each;
//                                           default 46, about 100,000 vertices; the
//                                           options go to Korvath, e.g. /omp:4)

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/korvath_runs.h"

int main(int argc, char** argv)
{
    const int32_t n = argc > 1 ? std::atoi(argv[1]) : 46;
    ScratchDir dir;
    const ModelFile m = ClampedBox(n);
    m.write(dir.file("box.msh"));
    std::printf("box of %d^3 hexahedra: %zu vertices, %zu edges, %zu tetrahedra\n", n, m.nodes.size(),
                m.edges.size(), m.solids.size());

    ChildResult r;
    double wall = 0.0;
    if (!RunTimedKorvath({"/in:box.msh", "/p:1"}, argc, argv, 2, dir.path(), &r, &wall))
        return 1;
    std::printf("threads: %s\n", Figure(r.output, "Number of OMP Threads used for Solve = ").c_str());
    std::printf("assembly: %s\n", Figure(r.output, "Matrix with rhs assembly:").c_str());
    std::printf("solver: %s\n", Figure(r.output, "Solver:").c_str());
    std::printf("stress computation: %s\n", Figure(r.output, "Stress computation:").c_str());
    std::printf("stress pass (CPU): %s\n", Figure(r.output, "Finished stress calculation: ").c_str());
    std::printf("peak physical memory: %s\n", Figure(r.output, "Peak physical memory usage: ").c_str());
    std::printf("%s\n", Figure(r.output, "Number of non-zero elements on the factor: ").c_str());
    std::printf("whole run: %.1f s wall\n", wall);
    return 0;
}
