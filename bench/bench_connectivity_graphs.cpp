// The connectivity graphs of a large box mesh: sizes, times and peak memory per builder.
// Usage: bench_connectivity_graphs [nx ny nz]   (default 33 33 31: 202,554 tetrahedra)
// The table goes to standard error, the solver's own lines to standard output.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "control/globals.h"
#include "control/model/model.h"
#include "sparse/connectivity_graphs.h"
#include "sparse/globals.h"
#include "sparse/supercomponents.h"
#include "tests/support/model_loader.h"
#include "tests/support/model_writer.h"

namespace {

// Peak resident memory of the process in MB (VmHWM).
double PeakMemoryMB()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return 0.0;
    char line[256];
    double kb = 0.0;
    // The value follows the six characters of the label. atof skips the blanks before the number
    // and stops at the unit after it, so a value of 204800 kB comes back as 200.0 MB.
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            kb = std::atof(line + 6);
    std::fclose(f);
    return kb / 1024.0;
}

// Times one call of the phase on the steady clock, which a change of the system time cannot move.
double Seconds(const std::function<void()>& phase)
{
    const auto t0 = std::chrono::steady_clock::now();
    phase();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The peak is read here, after the phase has been timed, and is the high-water mark of the whole
// process. It never falls from row to row, so a builder that needs less than an earlier phase
// repeats that phase's figure.
void Report(const char* phase, int64_t rows, int64_t entries, double seconds)
{
    std::fprintf(stderr, "%-26s rows %9lld  entries %11lld  %8.3f s  peak %8.1f MB\n", phase,
                 static_cast<long long>(rows), static_cast<long long>(entries), seconds, PeakMemoryMB());
}

} // namespace

int main(int argc, char** argv)
{
    int32_t n[3] = {33, 33, 31};
    // Exactly three sizes replace the defaults; with another number of arguments the default box
    // runs. Each cell gives six tetrahedra: 33 x 33 x 31 x 6 = 202,554.
    if (argc == 4)
        for (int i = 0; i < 3; ++i)
            n[i] = std::atoi(argv[i + 1]);

    ModelFile file;
    const double build = Seconds([&] { file = BoxMesh(n[0], n[1], n[2], {1.0, 1.0, 1.0}).build(); });
    double load = Seconds([&] { LoadModel(file); });
    std::fprintf(stderr, "\nbox %d x %d x %d: %d tetrahedra, %d vertex nodes, %d edges, %d faces; threads 1 (serial builders)\n",
                 n[0], n[1], n[2], n_elems, n_vertex_nodes, n_edges, n_faces);
    Report("model file and read", n_elems, 0, build + load);

    graph_p_t square;
    csr_graph_t rect;
    // The sizes are reported before the graph is freed, and the freeing stays outside the measured
    // time. The next builder then fills the same object again.
    auto square_phase = [&](const char* name, const std::function<void()>& b) {
        const double t = Seconds(b);
        Report(name, square.n, square.n_adj, t);
        square.freeStructure();
    };
    auto rect_phase = [&](const char* name, const std::function<void()>& b) {
        const double t = Seconds(b);
        Report(name, rect.n, rect.n_adj, t);
        FreeCsrGraph(&rect);
    };
    square_phase("BuildNodeGraph", [&] { BuildNodeGraph(square, false); });
    rect_phase("BuildNodeEdgeGraph", [&] { BuildNodeEdgeGraph(rect, false); });
    rect_phase("BuildEdgeNodeGraph", [&] { BuildEdgeNodeGraph(rect); });
    square_phase("BuildEdgeGraph", [&] { BuildEdgeGraph(square, false); });
    rect_phase("BuildNodeFaceGraph", [&] { BuildNodeFaceGraph(rect); });
    square_phase("BuildFaceGraph", [&] { BuildFaceGraph(square); });
    rect_phase("BuildEdgeFaceGraph", [&] { BuildEdgeFaceGraph(rect); });

    // The order is a global, set before the call below that runs under it.
    p = 3;
    const double all = Seconds([] {
        std::fflush(stdout);
        FindSupercomponents();
    });
    Report("FindSupercomponents (p 3)", k11.n, k11.n_adj, all);
    // The casts keep the divisions from being integer ones: 15 entries over 2 rows print as 7.50,
    // not 7.
    std::fprintf(stderr, "k11.n_adj / k11.n = %.2f, k22 entries / k11.n_adj = %.2f, edge-face entries / k11.n_adj = %.2f\n",
                 double(k11.n_adj) / k11.n, double(connectivity_graphs.edge.n_adj) / k11.n_adj,
                 double(connectivity_graphs.edge_face.n_adj) / k11.n_adj);
    return 0;
}
