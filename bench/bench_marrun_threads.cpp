// Marrun's thread scaling: the first modes of a steel cantilever of n x n/10 x n/10 boxes
// (default 60 x 6 x 6, six tetrahedra each, 10 modes) run as a user runs it, at 1, 2, 4 and 8
// threads (/omp), with the program's own wait policy. Per thread count, for the median run by
// wall time of the repeats: the phases of its XML log (both levels' assembly, the coarse
// model's fill and factorisation, the eigen iterations with the coarse solves and the
// stiffness products inside them, the whole run) and the speed-up against one thread. The
// frequencies must agree between the thread counts to 1e-6.
//   bench_marrun_threads [n [modes [repeats [threads...]]]]
// With MARRUN set, that executable runs instead of this build's. Pin it (taskset -c 4-7) and
// keep the machine otherwise quiet.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/xml_figures.h"
#include "tests/dynamic/marrun_child.h"
#include "tests/support/child_process.h"
#include "tests/support/model_writer.h"

namespace {

struct Phases {
    double wall = 0.0, assembly = 0.0, fill = 0.0, factor = 0.0, iterations = 0.0, coarse_solves = 0.0,
           products = 0.0, total = 0.0;
    std::vector<double> frequencies;
};

bool RunOnce(const std::string& folder, int32_t modes, int32_t threads, Phases* out)
{
    const std::vector<std::string> args = {"/in:beam.msh", "/f:" + std::to_string(modes),
                                           "/omp:" + std::to_string(threads), "/xmlLog:log.xml", "/out:beam.out"};
    const auto t0 = std::chrono::steady_clock::now();
    const char* other = std::getenv("MARRUN");
    const ChildResult r = other ? RunChild(other, args, folder) : RunMarrun(args, folder);
    out->wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (std::getenv("BENCH_VERBOSE"))
        std::printf("%s\n", r.output.c_str());
    if (r.status != 0) {
        std::printf("Marrun failed with status %d:\n%s\n", r.status, r.output.c_str());
        return false;
    }
    const std::string xml = ReadWholeFile(folder + "/log.xml");
    out->assembly = XmlFigure(xml, "AssemblyData", "MatrixAssembly", "Time");
    out->fill = XmlFigure(xml, "SparseSolveData", "Data", "FillB1B2Time");
    out->factor = XmlFigure(xml, "SparseSolveData", "Data", "FactorB1B2Time");
    out->coarse_solves = XmlFigure(xml, "SparseSolveData", "Data", "SolveSparseTime");
    out->products = XmlFigure(xml, "MulCM", "Data", "Time");
    out->iterations = XmlFigure(xml, "SolveData", "Data", "Time");
    out->total = XmlFigure(xml, "TotalTime", "TotalTime", "Time");
    out->frequencies = PrintedValues(r.output, "frequency = ");
    return true;
}

void Print(int32_t threads, const Phases& p, const Phases& one)
{
    auto gain = [](double base, double t) { return t > 0.0 ? base / t : 0.0; };
    std::printf("threads %d: assembly %6.2f s (x%.2f)  coarse fill %5.2f s  factor %5.2f s (x%.2f)  "
                "iterations %6.2f s (x%.2f; coarse solves %5.2f s x%.2f, stiffness products %5.2f s x%.2f)  "
                "total %6.2f s (x%.2f)  wall %6.2f s\n",
                threads, p.assembly, gain(one.assembly, p.assembly), p.fill, p.factor, gain(one.factor, p.factor),
                p.iterations, gain(one.iterations, p.iterations), p.coarse_solves,
                gain(one.coarse_solves, p.coarse_solves), p.products, gain(one.products, p.products), p.total,
                gain(one.total, p.total), p.wall);
}

} // namespace

int main(int argc, char** argv)
{
    const int32_t n = std::max(argc > 1 ? std::atoi(argv[1]) : 60, 10);
    const int32_t modes = std::max(argc > 2 ? std::atoi(argv[2]) : 10, 1);
    const int32_t repeats = std::max(argc > 3 ? std::atoi(argv[3]) : 3, 1);
    std::vector<int32_t> counts;
    for (int i = 4; i < argc; ++i)
        counts.push_back(std::max(std::atoi(argv[i]), 1));
    if (counts.empty())
        counts = {1, 2, 4, 8};

    const int32_t ns = std::max(n / 10, 1);
    const double length = 0.1 * n;
    ModelFile m = BoxMesh(n, ns, ns, {length, 0.1 * ns, 0.1 * ns}).build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7)};
    ScratchDir dir;
    m.write(dir.file("beam.msh"));
    const char* policy = std::getenv("OMP_WAIT_POLICY");
    std::printf("cantilever of %d x %d x %d boxes: %zu vertices, %zu edges, %zu unknowns at order 2; /f:%d, "
                "median of %d runs, OMP_WAIT_POLICY=%s\n",
                n, ns, ns, m.nodes.size(), m.edges.size(), 3 * (m.nodes.size() + m.edges.size()), modes, repeats,
                policy ? policy : "(the program's own)");

    Phases one;
    std::vector<double> reference;
    bool agree = true;
    for (size_t c = 0; c < counts.size(); ++c) {
        std::vector<Phases> runs(static_cast<size_t>(repeats));
        for (Phases& r : runs)
            if (!RunOnce(dir.path(), modes, counts[c], &r))
                return 1;
        std::sort(runs.begin(), runs.end(), [](const Phases& a, const Phases& b) { return a.wall < b.wall; });
        const Phases& median = runs[runs.size() / 2];
        if (c == 0) {
            one = median;
            reference = median.frequencies;
        }
        for (size_t k = 0; k < reference.size(); ++k)
            if (k >= median.frequencies.size() ||
                std::fabs(median.frequencies[k] - reference[k]) > 1e-6 * std::fabs(reference[k]))
                agree = false;
        Print(counts[c], median, one);
    }
    std::printf("frequencies (Hz):");
    for (double f : reference)
        std::printf(" %.6g", f);
    std::printf("\nthe thread counts %s\n", agree ? "agree to 1e-6" : "DISAGREE beyond 1e-6");
    return agree ? 0 : 1;
}
