// The two factorisations of the coarse model on the same vertex matrix: the sparse direct
// solver (the default) and the internal block Cholesky of option solver 1. Prints the time
// to fill the solver's matrix (the ordering included for solver 1), the factor time, the
// factor's off-diagonal blocks and the median time of a solve of each, on one thread unless
// told otherwise.
//   bench_coarse_factor [n | NxMxK [threads [solver]]]   (the vertex graph of n x n x n or
//       N x M x K hexahedra, six tetrahedra each; default 46, about 100,000 vertices; solver 1
//       or 2 runs that one only)
// With solver 0 it times the sparse direct solver's factorisation instead, ours against the
// kit's, on 1, 2, 4 and 8 threads (the median of several rounds, the two taking turns in each
// round so that a neighbour's load falls on both), and the analysis alone, which both share.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_support.h"
#include "control/base/work_file.h"
#include "control/globals.h"
#include "sparse/block_graphs.h"
#include "sparse/coarse/block_factorisation.h"
#include "sparse/coarse/coarse_model.h"
#include "sparse/coarse/direct_solver.h"
#include "sparse/coarse/sparse_course_model.h"
#include "sparse/globals.h"
#include "platform/sparse_cholesky.h"
#include "platform/wait_policy.h"
#include "tests/support/child_process.h"

namespace {

constexpr int SOLVES = 7;

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A vector Laplacian over the mesh edges (each edge a spring block S = I + 0.1 J) with a
// small shift: symmetric positive definite with the vertex graph of the mesh.
void EdgeSpringMatrix(const ModelFile& m, graph_d_t& g)
{
    const int32_t n = static_cast<int32_t>(m.nodes.size());
    std::vector<std::vector<int32_t>> upper(static_cast<size_t>(n));
    for (const auto& e : m.edges) {
        const int32_t a = std::min(e.first, e.second) - 1, b = std::max(e.first, e.second) - 1;
        upper[a].push_back(b);
    }
    g.n = n;
    g.half = 1;
    g.n_adj = static_cast<int32_t>(m.edges.size());
    AllocGraph(&g);
    g.xadj[0] = 0;
    int32_t at = 0;
    for (int32_t i = 0; i < n; ++i) {
        g.diag[i] = SymMat3d{1e-3, 1e-3, 1e-3, 0.0, 0.0, 0.0};
        for (int32_t j : upper[i])
            g.adjncy[at++] = j;
        g.xadj[i + 1] = at;
    }
    for (int32_t i = 0; i < n; ++i)
        for (int32_t k = g.xadj[i]; k < g.xadj[i + 1]; ++k) {
            const int32_t j = g.adjncy[k];
            for (int32_t r = 0; r < 9; ++r)
                g.offdiag[k].a[r] = -(r % 4 == 0 ? 1.1 : 0.1);
            for (SymMat3d* d : {&g.diag[i], &g.diag[j]}) {
                d->xx += 1.1;
                d->yy += 1.1;
                d->zz += 1.1;
                d->xy += 0.1;
                d->xz += 0.1;
                d->yz += 0.1;
            }
        }
}

// The median of `rounds` timings of the analysis alone and of each factorisation at each
// thread count, the kit's and ours in turn.
void TimeFactorisations(const DirectSolver& d, int rounds)
{
    const int32_t thread_counts[] = {1, 2, 4, 8};
    auto median = [](std::vector<double> t) {
        std::sort(t.begin(), t.end());
        return t[t.size() / 2];
    };
    SparseCholesky kit(SparseCholesky::NESTED_DISSECTION, SparseCholesky::KIT);
    SparseCholesky own(SparseCholesky::NESTED_DISSECTION, SparseCholesky::OWN);
    std::vector<double> analysis;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        kit.analyse(d.n, d.ia, d.ja, SparseCholesky::SUPERNODAL, false);
        analysis.push_back(Seconds(t0));
    }
    std::printf("factor of %lld entries, %.2e multiply-adds; analysis alone %.3f s (median of %d)\n",
                static_cast<long long>(kit.factorNonZeros()), kit.factorOperations(), median(analysis), rounds);
    std::printf("  thr  kit factor  own factor  kit/own  (analysis included)\n");
    for (int32_t threads : thread_counts) {
        std::vector<double> kit_times, own_times;
        for (int r = 0; r < rounds; ++r)
            for (SparseCholesky* c : {&kit, &own}) {
                const auto t0 = std::chrono::steady_clock::now();
                if (c->factor(d.n, d.ia, d.ja, d.a, SparseCholesky::SUPERNODAL, false, threads) != 0)
                    std::printf("  factorisation FAILED\n");
                (c == &kit ? kit_times : own_times).push_back(Seconds(t0));
            }
        const double k = median(kit_times), o = median(own_times);
        std::printf("  %3d  %8.3f s  %8.3f s  %7.2f   (kit on %d, own on %d thread(s))\n", threads, k, o, k / o,
                    kit.factorThreads(), own.factorThreads());
    }
}

double Residual(const graph_d_t& g, const std::vector<Vec3d>& x, const std::vector<Vec3d>& b)
{
    std::vector<Vec3d> y(x.size());
    g.multiply(x.data(), y.data());
    double r = 0.0, s = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        r += std::pow(y[i].x - b[i].x, 2) + std::pow(y[i].y - b[i].y, 2) + std::pow(y[i].z - b[i].z, 2);
        s += b[i].x * b[i].x + b[i].y * b[i].y + b[i].z * b[i].z;
    }
    return std::sqrt(r / s);
}

} // namespace

int main(int argc, char** argv)
{
    // The runtimes' settings of a run: the threads' bounded spin and the allocator's huge
    // pages (without them the factor's page faults took a third of a one-thread factorisation).
    StartWithWaitPolicy(argv);
    int nx = 46, ny = 46, nz = 46;
    if (argc > 1 && std::sscanf(argv[1], "%dx%dx%d", &nx, &ny, &nz) != 3)
        nx = ny = nz = std::atoi(argv[1]);
    omp = argc > 2 ? std::atoi(argv[2]) : 1;
    ScratchDir dir;
    work_file.create(dir.file("bench.tmp").c_str());
    const ModelFile m = BoxMesh(nx, ny, nz, {1.0, 1.0, 1.0}).build();
    EdgeSpringMatrix(m, k11);
    std::printf("vertex graph of %d x %d x %d hexahedra: %d vertices, %d couplings, %d thread(s)\n", nx, ny, nz, k11.n,
                k11.n_adj, omp);
    std::vector<Vec3d> b(static_cast<size_t>(k11.n));
    for (int32_t i = 0; i < k11.n; ++i)
        b[i] = Vec3d{std::sin(0.1 * i), 1.0, std::cos(0.2 * i)};

    const int32_t only = argc > 3 ? std::atoi(argv[3]) : -1;
    if (only == 0) {
        solver = 2;
        FillB1B2();
        TimeFactorisations(*direct_solver, 5);
        return 0;
    }
    for (int32_t choice : {2, 1}) {
        if (only > 0 && choice != only)
            continue;
        solver = choice;
        auto t0 = std::chrono::steady_clock::now();
        FillB1B2();
        const double fill_time = Seconds(t0);
        t0 = std::chrono::steady_clock::now();
        const bool ok = solver == 1 ? FactorCourseBlocks() : direct_solver->factor() == 0;
        const double factor_time = Seconds(t0);
        const long long blocks = solver == 1 ? b2.n_mat : direct_solver->factorNonZeros();
        // The coarse solve runs once or twice per iteration: the median of several.
        std::vector<double> solve_times;
        std::vector<Vec3d> x;
        for (int r = 0; r < SOLVES; ++r) {
            x = b;
            t0 = std::chrono::steady_clock::now();
            ApplyCourseModel(x.data());
            solve_times.push_back(Seconds(t0));
        }
        std::sort(solve_times.begin(), solve_times.end());
        std::printf("%-26s fill %.2f s, factor %s %.2f s, together %.2f s, %lld off-diagonal factor blocks, "
                    "solve %.4f s (median of %d), residual %.1e\n",
                    solver == 1 ? "internal block Cholesky:" : "sparse direct solver:", fill_time, ok ? "ok" : "FAILED",
                    factor_time, fill_time + factor_time, blocks, solve_times[SOLVES / 2], SOLVES,
                    Residual(k11, x, b));
        DiscardCourseFactor();
    }
    return 0;
}
