// What the modes of a thin plate cost: the clamped steel plate 1 x 1 x h in one layer of 10 x
// 10 hexahedra of six tetrahedra, for h = 1/100, 1/333 and 1/1000 (or the thicknesses
// given): per plate and mode the steps the iteration took to accept it, the wall time of the
// run, its frequencies against the exact pencil's, or the error the run ended with; then the
// same for the first load factor of the plate pressed in its plane.
//   bench_thin_plate_modes [modes [h ...]]   (modes = /f, default 2; BENCH_MODEL=path keeps
//   the last plate's model there)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/dynamic/marrun_child.h"
#include "tests/dynamic/thin_plate_pencil.h"
#include "tests/support/child_process.h"

int main(int argc, char** argv)
{
    const int32_t modes = std::max(argc > 1 ? std::atoi(argv[1]) : 2, 1);
    std::vector<double> thicknesses;
    for (int i = 2; i < argc; ++i)
        thicknesses.push_back(std::atof(argv[i]));
    if (thicknesses.empty())
        thicknesses = {1.0 / 100, 1.0 / 333, 1.0 / 1000};
    for (double h : thicknesses) {
        const ClampedThinPlate plate = MakeClampedThinPlate(h);
        ScratchDir dir;
        plate.model.write(dir.file("plate.msh"));
        if (const char* keep = std::getenv("BENCH_MODEL"))
            plate.model.write(keep);
        const auto t0 = std::chrono::steady_clock::now();
        const ChildResult r = RunMarrun({"/in:plate.msh", "/f:" + std::to_string(modes)}, dir.path());
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("h = %.6g: %zu vertices, %zu edges; exit %d, wall %.1f s\n", h, plate.model.nodes.size(),
                    plate.model.edges.size(), r.status, wall);
        const std::vector<double> steps = PrintedValues(r.output, "iter ");
        const std::vector<double> computed = PrintedValues(r.output, "frequency = ");
        const std::vector<double> exact =
            ClampedThinPlateFrequencies(plate, std::max<int32_t>(static_cast<int32_t>(computed.size()), modes));
        for (size_t i = 0; i < computed.size(); ++i)
            std::printf("  mode %zu: %6.0f steps  %10.5g Hz  exact %10.5g Hz  error %9.2e\n", i,
                        i < steps.size() ? steps[i] : -1.0, computed[i], exact[i], computed[i] / exact[i] - 1.0);
        if (computed.empty())
            std::printf("  exact frequencies %10.5g %10.5g Hz\n", exact[0], exact.size() > 1 ? exact[1] : 0.0);
        if (r.status != 0) {
            const size_t at = r.output.find("Fatal error");
            std::printf("  %s\n", at == std::string::npos ? "(no fatal error printed)" : r.output.substr(at).c_str());
        }
        if (std::getenv("BENCH_VERBOSE"))
            std::printf("%s\n", r.output.c_str());

        const PressedThinPlate pressed = MakePressedThinPlate(h, 1.0e6);
        pressed.model.write(dir.file("pressed.msh"));
        const ChildResult k = RunChild(KORVATH_EXE, {"/in:pressed.msh", "/out:static.out"}, dir.path());
        const auto t1 = std::chrono::steady_clock::now();
        const ChildResult b = RunMarrun({"/in:pressed.msh", "/buckling:static.out", "/f:1"}, dir.path());
        const double bwall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
        const std::vector<double> bsteps = PrintedValues(b.output, "iter ");
        const std::vector<double> factors = PrintedValues(b.output, "corrected lambda = ");
        std::printf("  buckling: Korvath exit %d; Marrun exit %d, wall %.1f s\n", k.status, b.status, bwall);
        const double exact_factor = PressedThinPlateLoadFactors(pressed, 1)[0];
        if (!factors.empty())
            std::printf("  factor 0: %6.0f steps  %10.5g  exact %10.5g  error %9.2e\n",
                        bsteps.empty() ? -1.0 : bsteps[0], factors[0], exact_factor, factors[0] / exact_factor - 1.0);
        else
            std::printf("  exact first factor %10.5g\n", exact_factor);
        if (b.status != 0) {
            const size_t at = b.output.find("Fatal error");
            std::printf("  %s\n", at == std::string::npos ? "(no fatal error printed)" : b.output.substr(at).c_str());
        }
    }
    return 0;
}
