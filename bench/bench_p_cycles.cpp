// The p-cycles of a thick ring under internal pressure (curved mid-side nodes on its arcs),
// whose Lame solution is exact in three dimensions, run as Korvath would be at /p:1 to /p:4
// on one thread and on all: per run the wall time, the equations and conjugate-gradient
// iterations of every level, the CPU rows of the timing table, the peak memory, and the
// largest relative error of the radial displacement at the vertex nodes.
//   bench_p_cycles [nt [options...]]   (nt cells around, nt / 16 radially, nt / 12 in z;
//                                       default 96: 27,648 tetrahedra; the options go to
//                                       Korvath, e.g. /epsCG:1e-8)

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/korvath_runs.h"
#include "tests/support/child_process.h"
#include "tests/support/results_reader.h"
#include "tests/support/ring_mesh.h"

namespace {

constexpr double YOUNG = 2.0e11, NU = 0.3, PRESSURE = 1.0e7, INNER = 1.0, OUTER = 2.0;

// The CPU seconds of a timing-table row (its first figure).
std::string RowSeconds(const std::string& output, const std::string& row)
{
    const std::string line = Figure(output, row);
    const size_t start = line.find_first_not_of(' ');
    return start == std::string::npos ? "?" : line.substr(start, line.find(',', start) - start);
}

} // namespace

int main(int argc, char** argv)
{
    const int32_t nt = std::max(argc > 1 ? std::atoi(argv[1]) : 96, 16);
    const int32_t nr = std::max(nt / 16, 1), nz = std::max(nt / 12, 1);
    const RingMesh ring = PressurisedRing(nr, nt, nz, INNER, OUTER, 0.5, PRESSURE, YOUNG, NU);
    const ModelFile& m = ring.model;
    ScratchDir dir;
    m.write(dir.file("ring.msh"));
    std::printf("thick ring of %d x %d x %d cells: %zu vertices, %zu edges, %zu tetrahedra\n", nr, nt, nz,
                m.nodes.size(), m.edges.size(), m.solids.size());
    std::printf("per refined level: equations/CG iterations; times are the console's CPU sums\n");

    const unsigned all = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    for (unsigned threads : {1u, all}) {
        for (int32_t p = 1; p <= 4; ++p) {
            ChildResult r;
            double wall = 0.0;
            if (!RunTimedKorvath({"/in:ring.msh", "/p:" + std::to_string(p), "/omp:" + std::to_string(threads)}, argc,
                                 argv, 2, dir.path(), &r, &wall))
                return 1;
            const ResultsFile f = ReadResultsFile(dir.file("ring.out"));
            std::printf("threads %u /p:%d  wall %.2f s  levels%s  assembly %s  solver %s  stresses %s  "
                        "peak %.1f MB  error %.3g%%\n",
                        threads, p, wall, LevelFigures(r.output).c_str(),
                        RowSeconds(r.output, "Matrix with rhs assembly:").c_str(), RowSeconds(r.output, "Solver:").c_str(),
                        RowSeconds(r.output, "Stress computation:").c_str(), r.peak_kb / 1024.0,
                        f.ok ? 100.0 * WorstLameRadialError(ring, EntityDisplacements(f, m.nodes.size()), INNER, OUTER, PRESSURE, YOUNG, NU) : -1.0);
        }
    }
    return 0;
}
