// The bending stress of a cantilever 1 x 0.1 x 0.1 m (n x n/10 x n/10 hexahedra of six
// tetrahedra), clamped at x = 0, a tip shear on its face x = 1 and every element observed,
// so that every element away from the loaded face rises to p4: per level the mean nodal
// stress xx at mid-span on the top and bottom faces against M c / I, the refined levels'
// equations and iterations, and the wall time.
//   bench_cantilever_stress [n] [options...]   (default n = 60; the options go to Korvath,
//                                                e.g. /epsCG:1e-8, but for the thread rounds'
//                                                --threads=1,4,8 --rounds=3 --p=3,4 of
//                                                bench/thread_rounds.h)

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/thread_rounds.h"
#include "tests/support/child_process.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"

namespace {

constexpr double LENGTH = 1.0, SIDE = 0.1, FORCE = 1.0e4;


double MidSpanStress(const ModelFile& m, const ResultsFile& f, double z)
{
    double sum = 0.0;
    int count = 0;
    for (size_t i = 0; i < m.nodes.size(); ++i) {
        const Vec3d& x = m.nodes[i].xyz;
        if (std::fabs(x.x - 0.5 * LENGTH) < 1e-9 && std::fabs(x.z - z) < 1e-9) {
            sum += f.entities3[i].stress[0];
            ++count;
        }
    }
    return count > 0 ? sum / count : 0.0;
}

} // namespace

int main(int argc, char** argv)
{
    const bool sized = argc > 1 && std::isdigit(static_cast<unsigned char>(argv[1][0]));
    const int32_t n = std::max(sized ? std::atoi(argv[1]) : 60, 10);
    ModelFile m = BoxMesh(n, n / 10, n / 10, {LENGTH, SIDE, SIDE}).build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& x) { return x.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& x) { return x.x == LENGTH; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 0.0, -FORCE}, true)};
    m.tagged.push_back(AdaptivityRecord(7, 1.0, {}, {}, {{1, static_cast<int32_t>(m.solids.size())}}, {}));
    ScratchDir dir;
    m.write(dir.file("beam.msh"));
    // M c / I at mid-span: the top face in tension under the downward tip force.
    const double beam = FORCE * 0.5 * LENGTH * 0.5 * SIDE / (SIDE * SIDE * SIDE * SIDE / 12.0);
    std::printf("cantilever of %d x %d x %d cells: %zu tetrahedra; mid-span M c / I = %.6g Pa\n", n, n / 10, n / 10,
                m.solids.size(), beam);
    const thread_rounds_t rounds = ThreadRounds(argc, argv, sized ? 2 : 1, {2, 3, 4});
    const level_check_t check = [&](int32_t p, const ChildResult& r, double wall) {
        const ResultsFile f = ReadResultsFile(dir.file("beam.out"));
        if (!f.ok)
            return false;
        const double bottom = MidSpanStress(m, f, 0.0), top = MidSpanStress(m, f, SIDE);
        std::printf("/p:%d  wall %.2f s  levels%s  bottom %+.4f %%  top %+.4f %%\n", p, wall,
                    LevelFigures(r.output).c_str(), 100.0 * (-bottom / beam - 1.0), 100.0 * (top / beam - 1.0));
        return true;
    };
    if (!RunThreadRounds(rounds, {"/in:beam.msh"}, dir.path(), check))
        return 1;
    return 0;
}
