// The stresses of a thick ring under internal pressure (radii 1 and 2, every element observed)
// against the Lame values on its loaded bore (hoop and radial) and on its free outer face
// (hoop), at /p:2 to /p:4: per level the mean and the
// worst relative error of the vertex nodes' stress, with the refined levels' equations and
// iterations. The loaded elements rise with the others, so the bore converges like the outer
// face; run it when the refinement or the face loads change.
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
#include "tests/support/test_math.h"

namespace {

constexpr double NU = 0.3, PRESSURE = 1.0e7, INNER = 1.0, OUTER = 2.0;

// A stress part of the vertex nodes at radius r against its Lame value (not 0 at the faces
// measured: the bore's radial stress is the pressure).
ErrorSpread PartError(const RingMesh& ring, const ResultsFile& f, double r, double PolarStress::*part)
{
    const double exact = LameStress(r, INNER, OUTER, PRESSURE).*part;
    ErrorSpread e;
    for (size_t i = 0; i < ring.cylindrical.size(); ++i)
        if (std::fabs(ring.cylindrical[i].x - r) < 1e-9)
            e.add(PolarStressAt(f.entities3[i].stress, ring.cylindrical[i].y).*part / exact - 1.0);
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
    std::printf("thick ring of %d x %d x %d cells: %zu tetrahedra; stress errors against Lame, mean / worst\n", nr, nt, nz,
                ring.model.solids.size());
    const thread_rounds_t rounds = ThreadRounds(argc, argv, sized ? 4 : 1, {2, 3, 4});
    const level_check_t check = [&](int32_t p, const ChildResult& r, double wall) {
        const ResultsFile f = ReadResultsFile(dir.file("ring.out"));
        if (!f.ok)
            return false;
        const ErrorSpread bore = PartError(ring, f, INNER, &PolarStress::hoop);
        const ErrorSpread radial = PartError(ring, f, INNER, &PolarStress::radial);
        const ErrorSpread outer = PartError(ring, f, OUTER, &PolarStress::hoop);
        std::printf("/p:%d  wall %.2f s  levels%s  bore %.3f / %.3f %%  bore radial %.3f / %.3f %%  outer %.3f / %.3f %%\n",
                    p, wall, LevelFigures(r.output).c_str(), 100.0 * bore.mean(), 100.0 * bore.worst, 100.0 * radial.mean(),
                    100.0 * radial.worst, 100.0 * outer.mean(), 100.0 * outer.worst);
        return true;
    };
    if (!RunThreadRounds(rounds, {"/in:ring.msh"}, dir.path(), check))
        return 1;
    return 0;
}
