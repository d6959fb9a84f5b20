// A p = 1 linear static solve of a clamped box under an end load, run as Korvath would be:
// prints the model size, the thread count, the phase times and the peak memory.
//   bench_linear_static [n [options...]]   (n x n x n hexahedra, six tetrahedra each;
//                                           default 46, about 100,000 vertices; the
//                                           options go to Korvath, e.g. /omp:4)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "bench/bench_support.h"

int main(int argc, char** argv)
{
    const int32_t n = argc > 1 ? std::atoi(argv[1]) : 46;
    ScratchDir dir;
    const ModelFile m = ClampedBox(n);
    m.write(dir.file("box.msh"));
    std::printf("box of %d^3 hexahedra: %zu vertices, %zu edges, %zu tetrahedra\n", n, m.nodes.size(),
                m.edges.size(), m.solids.size());

    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::string> args{"/in:box.msh", "/p:1"};
    for (int i = 2; i < argc; ++i)
        args.push_back(argv[i]);
    const ChildResult r = RunKorvath(args, dir.path());
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (std::getenv("BENCH_VERBOSE"))
        std::printf("%s\n", r.output.c_str());
    if (r.status != 0) {
        std::printf("Korvath failed with status %d:\n%s\n", r.status, r.output.c_str());
        return 1;
    }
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
