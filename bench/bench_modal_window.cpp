// The cost of a frequency window (/fmin) against the same number of modes at the bottom of
// the spectrum, on a steel cantilever of 4 x 0.4 x 0.4 m in n x n/5 x n/5 boxes (default
// n = 20: about 8,000 unknowns at order 2): per run the wall time, the modes computed and
// the ratio to the bottom run. The window runs are a window the run reaches (its lower end
// at the value of the (f/2)-th mode) and one above every mode that f modes reach, which ends
// with its error after as many modes as the bottom run computes.
//   bench_modal_window [n [f]]   (f = modes asked for, default 5)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/dynamic/marrun_child.h"
#include "tests/support/child_process.h"
#include "tests/support/model_writer.h"

namespace {

struct TimedRun {
    ChildResult r;
    double wall = 0.0;
    size_t modes = 0; // computed
};

TimedRun Time(const std::vector<std::string>& args, const std::string& folder)
{
    TimedRun t;
    const auto t0 = std::chrono::steady_clock::now();
    t.r = RunMarrun(args, folder);
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    t.modes = PrintedValues(t.r.output, "frequency = ").size();
    if (std::getenv("BENCH_VERBOSE"))
        std::printf("%s\n", t.r.output.c_str());
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    const int32_t n = std::max(argc > 1 ? std::atoi(argv[1]) : 20, 5);
    const int32_t f = std::max(argc > 2 ? std::atoi(argv[2]) : 5, 2);
    const int32_t ns = std::max(n / 5, 1);
    ModelFile m = BoxMesh(n, ns, ns, {4.0, 0.4, 0.4}).build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7)};
    ScratchDir dir;
    m.write(dir.file("beam.msh"));
    std::printf("cantilever of %d x %d x %d boxes: %zu vertices, %zu edges, %zu unknowns at order 2\n", n, ns, ns,
                m.nodes.size(), m.edges.size(), 3 * (m.nodes.size() + m.edges.size()));

    const std::string modes = "/f:" + std::to_string(f);
    const TimedRun bottom = Time({"/in:beam.msh", modes, "/out:bottom.out"}, dir.path());
    if (bottom.r.status != 0) {
        std::printf("the bottom run failed:\n%s\n", bottom.r.output.c_str());
        return 1;
    }
    const std::vector<double> values = PrintedValues(bottom.r.output, "frequency = ");
    const double lower = values.at(static_cast<size_t>(f / 2));
    char window[64];
    std::snprintf(window, sizeof window, "/fmin:%.6g", lower);
    const TimedRun reached = Time({"/in:beam.msh", modes, window, "/out:window.out"}, dir.path());
    const TimedRun far = Time({"/in:beam.msh", modes, "/fmin:1e9", "/out:far.out"}, dir.path());

    std::printf("%-28s wall %7.2f s  modes %3zu  exit %d\n", ("lowest " + modes).c_str(), bottom.wall, bottom.modes,
                bottom.r.status);
    std::printf("%-28s wall %7.2f s  modes %3zu  exit %d  x %.2f\n", (modes + " " + window).c_str(), reached.wall,
                reached.modes, reached.r.status, reached.wall / bottom.wall);
    std::printf("%-28s wall %7.2f s  modes %3zu  exit %d  x %.2f\n", (modes + " /fmin:1e9").c_str(), far.wall,
                far.modes, far.r.status, far.wall / bottom.wall);
    return reached.r.status == 0 ? 0 : 1;
}
