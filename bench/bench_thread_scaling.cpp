// How Korvath's p-cycles scale with threads: the 80 x 8 x 8 box of 6-tet hexahedra (clamped
// at one end, loaded at the other) and a thick ring with curved edges under internal
// pressure (about 100,000 unknowns; its p-cycles end at p2, where its observables settle),
// each at /p:3 and /p:4, run at 1, 2, 4 and 8 threads (/omp:N). Per thread count, the run of
// median wall time of `runs`:
//   wall, the speed-up over the first thread count, the process's user and system seconds
//   and minor page faults, and the phases of its XML log: start-up and model read, assembly,
//   coarse factorisation, the refined-level solves (the conjugate-gradient phase) with the
//   condensed products in it and all coarse triangular solves, and the stresses; the
//   iterations, and the rate the condensed products reach (the bytes they stream, from an
//   /info run) with how many times slower that is than the machine's read bandwidth at the
//   same thread count. Per model first, without a clock: the coarse factor's entries, flops
//   and elimination-tree width under nested dissection (the ordering in use) and under the
//   kit's own choice.
//   bench_thread_scaling [runs [threads ...]]   (default 3 runs, threads 1 2 4 8)
// With KORVATH set, that executable runs instead of this build's. Pin it (taskset) on a quiet
// machine: the figures are wall times.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <omp.h>
#include <sys/resource.h>

#include "bench/bench_support.h"
#include "bench/coarse_orderings.h"
#include "tests/support/child_process.h"
#include "tests/support/ring_mesh.h"

namespace {

ModelFile Box80x8x8()
{
    ModelFile m = BoxMesh(80, 8, 8, {10.0, 1.0, 1.0}).build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == 10.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 0.0, -1.0e5}, true)};
    return m;
}

// The value of attribute `attr` at or after the first element `name` of the XML log: the
// figures of a timed element sit in the Data element that follows it. 0 when absent.
double XmlFigure(const std::string& xml, const std::string& name, const std::string& attr)
{
    size_t at = 0;
    for (;; ++at) {
        at = xml.find("<" + name, at);
        if (at == std::string::npos)
            return 0.0;
        const char next = xml[at + 1 + name.size()];
        if (next == ' ' || next == '>')
            break;
    }
    const size_t value = xml.find(" " + attr + "=\"", at);
    return value == std::string::npos ? 0.0 : std::atof(xml.c_str() + value + attr.size() + 3);
}

struct run_t {
    bool ok = false;
    double wall = 0.0, user = 0.0, system = 0.0;
    long minor_faults = 0;
    double pre = 0.0, assembly = 0.0, factor = 0.0, cg = 0.0, condensed = 0.0, coarse_solves = 0.0,
           stresses = 0.0;
    int iterations = 0;
};

double Seconds(const timeval& t) { return t.tv_sec + 1e-6 * t.tv_usec; }

// What the condensed products of a run stream, from the /info lines of each refined level:
// its bytes per product times its products (one per iteration, one at the start and one
// for the final check).
struct traffic_t {
    double total = 0.0;     // bytes
    double last = 0.0;      // bytes per product of the last level
    double unknowns = 0.0;  // of the last level
    int last_iterations = 0;
};

traffic_t Traffic(const std::string& output)
{
    traffic_t t;
    const std::string level = "n_dof = ", streams = "Condensed product streams ";
    for (size_t at = output.find(level); at != std::string::npos;) {
        const size_t next = output.find(level, at + 1);
        const size_t end = next == std::string::npos ? output.size() : next;
        const size_t figure = output.find(streams, at);
        if (figure < end) {
            int iterations = 0;
            for (size_t k = output.find("rnr =", at); k < end; k = output.find("rnr =", k + 1))
                ++iterations;
            t.last = 1e6 * std::atof(output.c_str() + figure + streams.size());
            t.total += t.last * (iterations + 2);
            t.unknowns = 3.0 * std::atof(output.c_str() + at + level.size());
            t.last_iterations = iterations;
        }
        at = next;
    }
    return t;
}

run_t RunOnce(const std::string& exe, const std::vector<std::string>& args, const std::string& folder)
{
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    const auto t0 = std::chrono::steady_clock::now();
    const ChildResult r = RunChild(exe, args, folder);
    run_t run;
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    getrusage(RUSAGE_CHILDREN, &after);
    if (r.status != 0) {
        std::printf("Korvath failed with status %d:\n%s\n", r.status, r.output.c_str());
        return run;
    }
    run.ok = true;
    run.user = Seconds(after.ru_utime) - Seconds(before.ru_utime);
    run.system = Seconds(after.ru_stime) - Seconds(before.ru_stime);
    run.minor_faults = after.ru_minflt - before.ru_minflt;
    const std::string xml = ReadWholeFile(folder + "/run.xml");
    run.pre = XmlFigure(xml, "PreProcess", "Time");
    run.assembly = XmlFigure(xml, "MatrixAssembly", "Time");
    run.factor = XmlFigure(xml, "SparseSolveData", "FactorB1B2Time");
    run.coarse_solves = XmlFigure(xml, "SparseSolveData", "SolveSparseTime");
    run.cg = XmlFigure(xml, "RefinedModelSolveData", "Time");
    run.condensed = XmlFigure(xml, "MatrixVectorMulRMinSubspace", "Time");
    run.stresses = XmlFigure(xml, "StressComputation", "Time");
    run.iterations = static_cast<int>(XmlFigure(xml, "CGIterationsData", "NumIterations"));
    return run;
}

// Bytes per second the machine reads from memory with `threads` threads: the best of a few
// sums over an array far larger than the caches.
double ReadBandwidth(int threads)
{
    const size_t n = size_t{1} << 26; // 512 MiB of doubles
    std::vector<double> a(n);
#pragma omp parallel for num_threads(threads) schedule(static)
    for (size_t i = 0; i < n; ++i)
        a[i] = 1.0 / static_cast<double>(i + 1);
    double best = 0.0, sink = 0.0;
    for (int k = 0; k < 5; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        double s = 0.0;
#pragma omp parallel for num_threads(threads) schedule(static) reduction(+ : s)
        for (size_t i = 0; i < n; ++i)
            s += a[i];
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        sink += s;
        best = std::max(best, sizeof(double) * static_cast<double>(n) / t);
    }
    return sink > 0.0 ? best : 0.0;
}

struct model_t {
    std::string name;
    std::string file;
    ModelFile model;
};

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::vector<int> thread_counts;
    for (int i = 2; i < argc; ++i)
        thread_counts.push_back(std::max(1, std::atoi(argv[i])));
    if (thread_counts.empty())
        thread_counts = {1, 2, 4, 8};
    const char* korvath = std::getenv("KORVATH");
    const std::string exe = korvath ? korvath : KORVATH_EXE;

    std::vector<double> bandwidth;
    for (int t : thread_counts)
        bandwidth.push_back(ReadBandwidth(t));

    ScratchDir dir;
    std::vector<model_t> models;
    models.push_back({"box 80 x 8 x 8 hexahedra", "box.msh", Box80x8x8()});
    models.push_back({"thick ring 5 x 116 x 6 cells, curved edges", "ring.msh",
                      PressurisedRing(5, 116, 6, 1.0, 2.0, 0.5, 1.0e7, 2.0e11, 0.3).model});
    std::printf("runs per figure: %d (median by wall time); times in seconds\n", runs);
    for (size_t k = 0; k < thread_counts.size(); ++k)
        std::printf("read bandwidth at %d threads: %.1f GB/s\n", thread_counts[k], bandwidth[k] * 1e-9);

    int failures = 0;
    for (const model_t& m : models) {
        m.model.write(dir.file(m.file));
        std::printf("\n%s: %zu vertices, %zu edges, %zu tetrahedra\n", m.name.c_str(), m.model.nodes.size(),
                    m.model.edges.size(), m.model.solids.size());
        PrintCoarseOrderings(m.model, thread_counts);
        for (const char* p : {"/p:3", "/p:4"}) {
            // What the products stream, from a run that prints it.
            const ChildResult info = RunChild(exe, {"/in:" + m.file, p, "/omp:1", "/info:1", "/out:run.out"}, dir.path());
            const traffic_t traffic = Traffic(info.output);
            std::printf("%s: %.0f unknowns at the last level (%d iterations), its condensed product streams %.1f MB\n",
                        p, traffic.unknowns, traffic.last_iterations, traffic.last * 1e-6);
            std::printf("  thr   wall  speed    user   sys  minflt |   pre  assem factor     cg (condensed coarse)  "
                        "stress |  iter  GB/s  bound\n");
            double first_wall = 0.0;
            for (size_t k = 0; k < thread_counts.size(); ++k) {
                const int t = thread_counts[k];
                std::vector<run_t> all;
                for (int i = 0; i < runs; ++i) {
                    all.push_back(RunOnce(exe, {"/in:" + m.file, p, "/omp:" + std::to_string(t), "/out:run.out",
                                                "/xmlLog:run.xml"},
                                          dir.path()));
                    if (!all.back().ok)
                        break;
                }
                if (!all.back().ok) {
                    ++failures;
                    continue;
                }
                std::sort(all.begin(), all.end(), [](const run_t& a, const run_t& b) { return a.wall < b.wall; });
                const run_t& r = all[all.size() / 2];
                if (k == 0)
                    first_wall = r.wall;
                // The rate the condensed products reach, over every level; bound: how many
                // times the time they would take at the machine's read bandwidth.
                const double rate = r.condensed > 0.0 ? traffic.total / r.condensed : 0.0;
                std::printf("  %3d %6.2f %5.2fx %7.2f %5.2f %7ld | %5.2f %6.2f %6.2f %6.2f (%9.2f %6.2f) %7.2f | %5d "
                            "%5.1f %5.2fx\n",
                            t, r.wall, first_wall / r.wall, r.user, r.system, r.minor_faults, r.pre, r.assembly,
                            r.factor, r.cg, r.condensed, r.coarse_solves, r.stresses, r.iterations,
                            rate * 1e-9, rate > 0.0 ? bandwidth[k] / rate : 0.0);
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
