// The constrained operator Ct A C of a bonded model: a unit box cut at half height into two
// parts of n x n x n/2 hexahedra (six tetrahedra each) with nodes of their own, the upper
// part's interface nodes and edges bonded to the lower part's, clamped at x = 0 and loaded
// downwards at x = 1. Runs Korvath at p = 1 and prints the time of building C, of forming
// Ct A C and of the whole run with the peak memory.
//   bench_bonded_operator [n [options...]]   (default 46: about 106,000 vertices; the
//                                             options go to Korvath, e.g. /omp:4)

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/korvath_runs.h"

int main(int argc, char** argv)
{
    const int32_t n = argc > 1 ? std::atoi(argv[1]) : 46;
    const int32_t half = n / 2 > 0 ? n / 2 : 1;
    ModelBuilder b;
    AddBoxMesh(b, n, n, half, {0.0, 0.0, 0.0}, {1.0, 1.0, 0.5});
    const int32_t lower = b.nodeCount();
    AddBoxMesh(b, n, n, half, {0.0, 0.0, 0.5}, {1.0, 1.0, 0.5});
    ModelFile m = b.build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == 1.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 0.0, -1.0e5}, true)};
    BondCoincidentInterface(m, lower, 0.5);
    ScratchDir dir;
    m.write(dir.file("bonded.msh"));
    std::printf("two bonded boxes of %d x %d x %d hexahedra: %zu vertices, %d node and %d edge contacts\n", n, n,
                half, m.nodes.size(), m.contacts.counts[0], m.contacts.counts[1]);

    ChildResult r;
    double wall = 0.0;
    if (!RunTimedKorvath({"/in:bonded.msh", "/p:1"}, argc, argv, 2, dir.path(), &r, &wall))
        return 1;
    std::printf("threads: %s\n", Figure(r.output, "Number of OMP Threads used for Solve = ").c_str());
    std::printf("build C: %s\n", Figure(r.output, "Finished BuildConstraintsMatrix. Time = ").c_str());
    std::printf("constrained variables: %s\n", Figure(r.output, "Number of constrained variables = ").c_str());
    std::printf("dof nodes of C: %s\n", Figure(r.output, "size (C) = ").c_str());
    std::printf("Ct A C: %s\n", Figure(r.output, "Finish BuildConstrainedRealPart: ").c_str());
    std::printf("Ct A C size: %s\n", Figure(r.output, "Multipication Ct*A*C: ").c_str());
    std::printf("solver: %s\n", Figure(r.output, "Solver:").c_str());
    std::printf("peak physical memory: %s\n", Figure(r.output, "Peak physical memory usage: ").c_str());
    std::printf("whole run: %.1f s wall\n", wall);
    return 0;
}
