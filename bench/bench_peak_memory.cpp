// Peak resident memory of a run at p:1 and p:3 on a generated box of about 100,000 vertices:
// what stays in memory between the steps of the p-cycles, against what waits in the work file.
//   bench_peak_memory [n [korvath ...]]   (n x n x n hexahedra, six tetrahedra each; default
//                                          46, about 100,000 vertices)
// With several Korvath executables (say, builds before and after a change) each one runs
// the same model and the results files are compared byte for byte with the first one's.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/child_process.h"

int main(int argc, char** argv)
{
    const int32_t n = argc > 1 ? std::atoi(argv[1]) : 46;
    const std::vector<std::string> executables = KorvathExecutables(argc, argv, 2);

    ScratchDir dir;
    const ModelFile m = ClampedBox(n);
    m.write(dir.file("box.msh"));
    std::printf("box of %d^3 hexahedra: %zu vertices, %zu edges, %zu faces, %zu tetrahedra\n", n, m.nodes.size(),
                m.edges.size(), m.faces.size(), m.solids.size());

    int failures = 0;
    for (const char* level : {"/p:1", "/p:3"}) {
        std::string first_results;
        for (size_t k = 0; k < executables.size(); ++k) {
            const std::string out = "box" + std::to_string(k) + ".out";
            const auto t0 = std::chrono::steady_clock::now();
            const ChildResult r = RunChild(executables[k], {"/in:box.msh", level, "/out:" + out}, dir.path());
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            std::printf("%s %s\n", level, executables[k].c_str());
            if (r.status != 0) {
                std::printf("  failed with status %d:\n%s\n", r.status, r.output.c_str());
                ++failures;
                continue;
            }
            std::printf("  peak resident (child): %.1f MiB\n", r.peak_kb / 1024.0);
            std::printf("  peak physical memory: %s\n", Figure(r.output, "Peak physical memory usage: ").c_str());
            std::printf("  peak work file size: %s\n", Figure(r.output, "Peak work file size: ").c_str());
            std::printf("  %s\n", Figure(r.output, "Number of non-zero elements on the factor: ").c_str());
            std::printf("  wall time: %.1f s\n", wall);
            const std::string results = ReadWholeFile(dir.file(out));
            if (k == 0) {
                first_results = results;
            } else {
                const bool same = results == first_results;
                std::printf("  results file: %s\n", same ? "byte-identical to the first" : "DIFFERS from the first");
                failures += same ? 0 : 1;
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
