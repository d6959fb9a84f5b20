// Time and peak memory per unknown of the solve on thick and thin parts, for one or more
// Korvath executables (say, builds before and after a change):
//   bench_thin_parts [threads [korvath ...]]   (default 3 threads, this build's Korvath)
// Each figure is that of the fastest of three runs. The thick part is a clamped unit box of
// 12^3 hexahedra, the thin one the plate 1 x 1 x 0.01 in one layer of 20 x 20 hexahedra,
// clamped on one edge and sheared on the other, both at /p:2 and /p:3 (the condensed
// iteration); then the wall 1 x 1 x 0.001 of 10 x 10 hexahedra so held and sheared, in one
// piece (condensed) and cut at x = 0.5 and bonded again on matching meshes (the constrained
// iteration), at /p:2. Printed per run: the unknowns of the last level, the threads, the wall
// time, the equations and iteration steps of each refined solve, the assembly and solver
// times of the run's timing table, the peak resident memory and the peak work file, and the
// time and memory per unknown.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/child_process.h"
#include "tests/support/test_math.h"
#include "tests/support/thin_wall.h"

namespace {

ModelFile ThinPlate()
{
    ModelFile m = BoxMesh(20, 20, 1, {1.0, 1.0, 0.01}).build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == 1.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 0.0, -27.0}, true)};
    return m;
}

struct BenchPart {
    std::string name;
    ModelFile model;
    std::vector<std::string> levels;
};

// The last "n_dof = " of the run: the dof nodes of its last level.
long LastDofNodes(const std::string& output)
{
    const std::string label = "n_dof = ";
    const size_t at = output.rfind(label);
    return at == std::string::npos ? 0 : std::atol(output.c_str() + at + label.size());
}

} // namespace

int main(int argc, char** argv)
{
    const int threads = argc > 1 ? std::atoi(argv[1]) : 3;
    const std::vector<std::string> executables = KorvathExecutables(argc, argv, 2);

    ScratchDir dir;
    const std::vector<BenchPart> models = {
        {"thick box 12^3", ClampedBox(12), {"/p:2", "/p:3"}},
        {"thin plate 20 x 20 x 1, h = 0.01", ThinPlate(), {"/p:2", "/p:3"}},
        {"thin wall 10 x 10 x 1, h = 0.001, one piece", ShearedThinWall(0.001, false), {"/p:2"}},
        {"thin wall 10 x 10 x 1, h = 0.001, cut and bonded", ShearedThinWall(0.001, true), {"/p:2"}}};
    int failures = 0;
    for (size_t m = 0; m < models.size(); ++m) {
        const std::string file = "model" + std::to_string(m) + ".msh";
        models[m].model.write(dir.file(file));
        std::printf("%s: %zu vertices, %zu edges, %zu faces, %zu tetrahedra\n", models[m].name.c_str(),
                    models[m].model.nodes.size(), models[m].model.edges.size(), models[m].model.faces.size(),
                    models[m].model.solids.size());
        for (const std::string& level : models[m].levels)
            for (const std::string& exe : executables) {
                // The fastest of three runs: on a shared machine the others' load only adds.
                ChildResult r;
                double wall = 0.0;
                for (int k = 0; k < 3; ++k) {
                    const auto t0 = std::chrono::steady_clock::now();
                    ChildResult run =
                        RunChild(exe, {"/in:" + file, level, "/omp:" + std::to_string(threads), "/out:run.out"}, dir.path());
                    const double w = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                    if (k == 0 || w < wall || run.status != 0) {
                        r = run;
                        wall = w;
                    }
                    if (run.status != 0)
                        break;
                }
                std::printf("  %s %s\n", level.c_str(), exe.c_str());
                if (r.status != 0) {
                    std::printf("    failed with status %d\n", r.status);
                    ++failures;
                    continue;
                }
                const long unknowns = 3 * LastDofNodes(r.output);
                std::printf("    unknowns %ld, threads %d, wall %.2f s\n", unknowns, threads, wall);
                std::printf("    equations/steps:%s\n", LevelFigures(r.output).c_str());
                std::printf("    assembly: %s\n", Figure(r.output, "Matrix with rhs assembly:").c_str());
                std::printf("    solver:   %s\n", Figure(r.output, "Solver:").c_str());
                std::printf("    peak resident %.1f MiB, peak work file %s\n", r.peak_kb / 1024.0,
                            Figure(r.output, "Peak work file size: ").c_str());
                if (unknowns > 0)
                    std::printf("    per unknown: %.2f us, %.0f bytes resident\n", 1e6 * wall / unknowns,
                                1024.0 * r.peak_kb / unknowns);
            }
    }
    return failures == 0 ? 0 : 1;
}
