// The solid element kernel alone: stiffness of straight and curved tetrahedra of order 1 to
// 4, on one thread and on every thread (each with its own integrator), as elements per
// second. Each figure is the median of repeated runs; other work on the machine shows up
// in the spread, printed beside it.
//   bench_element_kernel [seconds per figure, default 0.3] [threads, default all]

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "elements/assembly_state.h"
#include "elements/integrator/shape_functions.h"
#include "tests/support/tet_integrators.h"

namespace {

constexpr int32_t REPEATS = 7;

material_t Steel()
{
    material_t m = Isotropic(210e3, 0.3);
    SetConstant(m.density, 7.8e-9);
    SetConstant(m.alpha, 1.2e-5);
    return m;
}

// Vertex numbers that flip some edges and turn the faces, as in a mesh.
const int32_t NODES[4] = {7, 2, 9, 4};

// Elements per second of one thread for about `seconds`.
double Rate(int32_t order, bool curved, double seconds, const material_t* m)
{
    ElementIntegrator e = MakeTet(SKEWED, order, m, curved ? BENT : nullptr, NODES);
    const int32_t n = TET_FUNCTIONS[order];
    std::vector<Mat3d> k(static_cast<size_t>(n * (n + 1) / 2));
    std::vector<Vec3d> f(n), r(n);
    Vec3d* loads[2] = {f.data(), r.data()};
    const assembly_state_t state;
    element_inputs_t inputs;
    inputs.levels = 4;
    using clock = std::chrono::steady_clock;
    const auto t0 = clock::now();
    int64_t count = 0;
    double elapsed = 0.0;
    do {
        for (int32_t i = 0; i < 16; ++i) {
            std::fill(k.begin(), k.end(), Mat3d{});
            e.solidMatrices(k.data(), loads, state, inputs);
        }
        count += 16;
        elapsed = std::chrono::duration<double>(clock::now() - t0).count();
    } while (elapsed < seconds);
    return count / elapsed;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Median and spread (lowest, highest) of the per-thread rate over the repeats.
void Measure(int32_t order, bool curved, int32_t threads, double seconds, const material_t* m)
{
    std::vector<double> repeats;
    for (int32_t rep = 0; rep < REPEATS; ++rep) {
        std::vector<double> rates(static_cast<size_t>(threads));
#pragma omp parallel num_threads(threads)
        rates[omp_get_thread_num()] = Rate(order, curved, seconds, m);
        double sum = 0.0;
        for (double x : rates)
            sum += x;
        repeats.push_back(sum / threads);
    }
    const auto [low, high] = std::minmax_element(repeats.begin(), repeats.end());
    std::printf("p%d %-8s threads %2d: %10.0f tets/s per thread (%.0f .. %.0f), %8.1f us/tet, %10.0f tets/s in all\n",
                order, curved ? "curved" : "straight", threads, Median(repeats), *low, *high, 1e6 / Median(repeats),
                Median(repeats) * threads);
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0.3;
    const int32_t all = argc > 2 ? std::atoi(argv[2]) : omp_get_max_threads();
    const material_t steel = Steel();
    std::printf("solid element kernel, median of %d runs of %.2f s each\n", REPEATS, seconds);
    for (bool curved : {false, true})
        for (int32_t order = 1; order <= 4; ++order)
            for (int32_t threads : {1, all})
                Measure(order, curved, threads, seconds, &steel);
    return 0;
}
