// The hoop stress of a thick ring under internal pressure (radii 1 and 2, every element
// observed) against the Lame value on its loaded bore and on its free outer face, at /p:2 to
// /p:4: per level the mean and the worst relative error of the vertex nodes' stress on each
// face, with the refined levels' equations and iterations.
//   bench_ring_stress [nr nt nz] [options...]   (default 6 x 48 x 2 cells; the options go to
//                                                 Korvath, e.g. /epsCG:1e-8, but for the thread
//                                                 rounds' --threads=1,4,8 --rounds=3 --p=3,4 of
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
#include "tests/support/results_reader.h"
#include "tests/support/ring_mesh.h"

namespace {

constexpr double YOUNG = 2.0e11, NU = 0.3, PRESSURE = 1.0e7, INNER = 1.0, OUTER = 2.0;

struct FaceError {
    double mean = 0.0, worst = 0.0;
};

// The hoop stress of the vertex nodes at radius r against sigma_t = A (1 + b^2 / r^2),
// A = p a^2 / (b^2 - a^2); stresses are stored xx, xy, xz, yy, yz, zz.
FaceError HoopError(const RingMesh& ring, const ResultsFile& f, double r)
{
    const double a2 = INNER * INNER, b2 = OUTER * OUTER;
    const double lame = PRESSURE * a2 / (b2 - a2) * (1.0 + b2 / (r * r));
    FaceError e;
    int count = 0;
    for (size_t i = 0; i < ring.cylindrical.size(); ++i) {
        if (std::fabs(ring.cylindrical[i].x - r) > 1e-9)
            continue;
        const double c = std::cos(ring.cylindrical[i].y), s = std::sin(ring.cylindrical[i].y);
        const auto& t = f.entities3[i].stress;
        const double hoop = t[0] * s * s - 2.0 * t[1] * s * c + t[3] * c * c;
        const double rel = std::fabs(hoop / lame - 1.0);
        e.mean += rel;
        e.worst = std::max(e.worst, rel);
        ++count;
    }
    if (count > 0)
        e.mean /= count;
    return e;
}

} // namespace

int main(int argc, char** argv)
{
    const bool sized = argc > 3 && std::isdigit(static_cast<unsigned char>(argv[1][0]));
    const int32_t nr = sized ? std::max(std::atoi(argv[1]), 1) : 6;
    const int32_t nt = sized ? std::max(std::atoi(argv[2]), 8) : 48;
    const int32_t nz = sized ? std::max(std::atoi(argv[3]), 1) : 2;
    RingMesh ring = PressurisedRing(nr, nt, nz, INNER, OUTER, 0.5, PRESSURE, YOUNG, NU);
    ring.model.tagged = {AdaptivityRecord(7, 1.0, {}, {}, {{1, static_cast<int32_t>(ring.model.solids.size())}}, {})};
    ScratchDir dir;
    ring.model.write(dir.file("ring.msh"));
    std::printf("thick ring of %d x %d x %d cells: %zu tetrahedra; hoop stress error, mean / worst\n", nr, nt, nz,
                ring.model.solids.size());
    const thread_rounds_t rounds = ThreadRounds(argc, argv, sized ? 4 : 1, {2, 3, 4});
    const level_check_t check = [&](int32_t p, const ChildResult& r, double wall) {
        const ResultsFile f = ReadResultsFile(dir.file("ring.out"));
        if (!f.ok)
            return false;
        const FaceError bore = HoopError(ring, f, INNER), outer = HoopError(ring, f, OUTER);
        std::printf("/p:%d  wall %.2f s  levels%s  bore %.3f / %.3f %%  outer %.3f / %.3f %%\n", p, wall,
                    LevelFigures(r.output).c_str(), 100.0 * bore.mean, 100.0 * bore.worst, 100.0 * outer.mean,
                    100.0 * outer.worst);
        return true;
    };
    if (!RunThreadRounds(rounds, {"/in:ring.msh"}, dir.path(), check))
        return 1;
    return 0;
}
