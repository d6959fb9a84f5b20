// The bending stress of a cantilever 8 x 1 x 1 (n x n/8 x n/8 hexahedra of six tetrahedra,
// nu = 0), clamped at x = 0, under a pressure on its top face and every element observed: per
// level /p:2 to /p:4 the mean and the worst relative error of the mid-span vertex nodes' sxx on
// the loaded top face and on the free face below against the elasticity solution of the
// uniformly loaded beam, with the refined levels' equations and iterations. The loaded elements
// rise with the others, so both faces converge alike; run it when the refinement or the face
// loads change.
//   bench_pressed_cantilever [n] [options...]   (default n = 16; the options go to Korvath, e.g.
//                                                 /epsCG:1e-10, but for the thread rounds'
//                                                 --threads=1,4,8 --rounds=3 --p=3,4 of
//                                                 bench/thread_rounds.h)

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_support.h"
#include "bench/thread_rounds.h"
#include "tests/support/child_process.h"
#include "tests/support/pressed_cantilever.h"
#include "tests/support/results_reader.h"
#include "tests/support/test_math.h"

namespace {

// sxx of the vertex nodes at mid-span on the face z against sign times the loaded face's value.
ErrorSpread MidSpanError(const PressedCantilever& beam, const ModelFile& m, const ResultsFile& f, double z,
                         double sign)
{
    const double s = 0.5 * beam.length, exact = sign * beam.topStress(s);
    ErrorSpread e;
    for (size_t i = 0; i < m.nodes.size(); ++i) {
        const Vec3d& x = m.nodes[i].xyz;
        if (std::fabs(x.x - (beam.length - s)) < 1e-9 && std::fabs(x.z - z) < 1e-9)
            e.add(f.entities3[i].stress[0] / exact - 1.0);
    }
    return e;
}

} // namespace

int main(int argc, char** argv)
{
    const bool sized = argc > 1 && std::isdigit(static_cast<unsigned char>(argv[1][0]));
    PressedCantilever beam;
    beam.nx = std::max(sized ? std::atoi(argv[1]) : 16, 8);
    beam.ny = beam.nz = std::max(beam.nx / 8, 1);
    const ModelFile m = beam.model();
    ScratchDir dir;
    m.write(dir.file("beam.msh"));
    std::printf("pressed cantilever of %d x %d x %d cells: %zu tetrahedra; mid-span sxx error, mean / worst\n",
                beam.nx, beam.ny, beam.nz, m.solids.size());
    const thread_rounds_t rounds = ThreadRounds(argc, argv, sized ? 2 : 1, {2, 3, 4});
    const level_check_t check = [&](int32_t p, const ChildResult& r, double wall) {
        const ResultsFile f = ReadResultsFile(dir.file("beam.out"));
        if (!f.ok)
            return false;
        const ErrorSpread top = MidSpanError(beam, m, f, beam.side, 1.0), bottom = MidSpanError(beam, m, f, 0.0, -1.0);
        std::printf("/p:%d  wall %.2f s  levels%s  loaded top %.4f / %.4f %%  free bottom %.4f / %.4f %%\n", p, wall,
                    LevelFigures(r.output).c_str(), 100.0 * top.mean(), 100.0 * top.worst, 100.0 * bottom.mean(),
                    100.0 * bottom.worst);
        return true;
    };
    if (!RunThreadRounds(rounds, {"/in:beam.msh"}, dir.path(), check))
        return 1;
    return 0;
}
