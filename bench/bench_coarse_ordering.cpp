// Deterministic figures of the coarse model's orderings on the vertex graph of a box mesh:
// the off-diagonal factor blocks, the factor's scalar nonzeros and flops (the sparse direct
// solver's measure: the sum of the squared scalar column counts, diagonal included) and the
// supernodes under the quotient minimum degree ordering, under the sparse direct solver's
// own minimum degree (AMD) and nested dissection (METIS) on the same graph, and the sparse
// direct solver's own analysis of the scalar matrix under each of its orderings (the one it
// uses, nested dissection, and the kit's own choice), with the width of the factor's tree. Tells the ordering's fill from
// the factorisation's speed without a clock (the times printed are those of the orderings).
//   bench_coarse_ordering [n | NxMxK]   (n x n x n or N x M x K hexahedra, six tetrahedra each;
//       default 46)

#include <suitesparse/cholmod.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_support.h"
#include "bench/coarse_orderings.h"
#include "sparse/coarse/minimum_degree.h"
#include "sparse/coarse/supernodal_cholesky.h"

namespace {

constexpr int B = 3; // unknowns per vertex
constexpr int32_t NARROW = 4;

struct Graph {
    int32_t n = 0;
    std::vector<int32_t> xadj, adjncy; // both triangles, no diagonal
};

Graph VertexGraph(const ModelFile& m)
{
    Graph g;
    g.n = static_cast<int32_t>(m.nodes.size());
    std::vector<std::vector<int32_t>> rows(static_cast<size_t>(g.n));
    for (const auto& e : m.edges) {
        rows[e.first - 1].push_back(e.second - 1);
        rows[e.second - 1].push_back(e.first - 1);
    }
    g.xadj.push_back(0);
    for (auto& r : rows) {
        std::sort(r.begin(), r.end());
        g.adjncy.insert(g.adjncy.end(), r.begin(), r.end());
        g.xadj.push_back(static_cast<int32_t>(g.adjncy.size()));
    }
    return g;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The symbolic factor under a given ordering and its figures.
void Report(const char* name, const Graph& g, const std::vector<int32_t>& perm, double seconds)
{
    const size_t un = static_cast<size_t>(g.n);
    std::vector<int32_t> invp(un), xlnz(un + 1), xnzsub(un + 1), work(3 * un);
    for (int32_t k = 0; k < g.n; ++k)
        invp[perm[k]] = k;
    std::vector<int32_t> nzsub;
    int32_t n_lnz = 0, used = 0;
    for (int64_t capacity = 40 * static_cast<int64_t>(g.n);; capacity *= 2) {
        nzsub.assign(static_cast<size_t>(capacity), 0);
        used = static_cast<int32_t>(capacity);
        if (SmbFct(g.n, g.xadj.data(), g.adjncy.data(), invp.data(), perm.data(), xlnz.data(), &n_lnz, xnzsub.data(),
                   nzsub.data(), &used, work.data(), work.data() + un, work.data() + 2 * un) == 0)
            break;
    }
    // The supernodes of the internal factorisation (64 columns at most) and the share of the
    // flops in narrow ones, where the dense kernels run slowest.
    const std::vector<int32_t> starts =
        supernodal_cholesky::FindSupernodes(g.n, xlnz.data(), xnzsub.data(), nzsub.data(), 64);
    double nonzeros = 0.0, flops = 0.0, narrow = 0.0;
    for (size_t s = 0; s + 1 < starts.size(); ++s)
        for (int32_t k = starts[s]; k < starts[s + 1]; ++k)
            for (int u = 1; u <= B; ++u) {
                const double count = static_cast<double>(B) * (xlnz[k + 1] - xlnz[k]) + u;
                nonzeros += count;
                flops += count * count;
                narrow += starts[s + 1] - starts[s] < NARROW ? count * count : 0.0;
            }
    std::printf("%-20s %11d blocks  %.4e nonzeros  %.4e flops  %7zu supernodes (%.1f %% of the flops in "
                "fewer than %d columns)  ordered in %.2f s\n",
                name, n_lnz, nonzeros, flops, starts.size() - 1, 100.0 * narrow / flops, NARROW, seconds);
}

// The upper triangle of the pattern (columns hold their rows above the diagonal).
cholmod_sparse Pattern(const Graph& g, std::vector<SuiteSparse_long>& p, std::vector<SuiteSparse_long>& i)
{
    p.assign(1, 0);
    i.clear();
    for (int32_t c = 0; c < g.n; ++c) {
        for (int32_t k = g.xadj[c]; k < g.xadj[c + 1]; ++k)
            if (g.adjncy[k] < c)
                i.push_back(g.adjncy[k]);
        p.push_back(static_cast<SuiteSparse_long>(i.size()));
    }
    cholmod_sparse a{};
    a.nrow = a.ncol = static_cast<size_t>(g.n);
    a.nzmax = i.size();
    a.p = p.data();
    a.i = i.data();
    a.stype = 1;
    a.itype = CHOLMOD_LONG;
    a.xtype = CHOLMOD_PATTERN;
    a.dtype = CHOLMOD_DOUBLE;
    a.sorted = 1;
    a.packed = 1;
    return a;
}

} // namespace

int main(int argc, char** argv)
{
    int nx = 46, ny = 46, nz = 46;
    if (argc > 1 && std::sscanf(argv[1], "%dx%dx%d", &nx, &ny, &nz) != 3)
        nx = ny = nz = std::atoi(argv[1]);
    const ModelFile model = BoxMesh(nx, ny, nz, {1.0, 1.0, 1.0}).build();
    const Graph g = VertexGraph(model);
    std::printf("vertex graph of %d x %d x %d hexahedra: %d vertices, %d couplings\n", nx, ny, nz, g.n,
                g.xadj.back() / 2);

    auto t0 = std::chrono::steady_clock::now();
    symbolic_factor_t qmd;
    OrderAndAnalyse(g.n, g.xadj.data(), g.adjncy.data(), &qmd);
    Report("quotient min. degree", g, qmd.perm, Seconds(t0));

    cholmod_common common;
    cholmod_l_start(&common);
    std::vector<SuiteSparse_long> p, i, perm(static_cast<size_t>(g.n));
    cholmod_sparse a = Pattern(g, p, i);
    std::vector<int32_t> order(static_cast<size_t>(g.n));
    t0 = std::chrono::steady_clock::now();
    if (!cholmod_l_amd(&a, nullptr, 0, perm.data(), &common))
        return 1;
    const double amd_time = Seconds(t0);
    std::copy(perm.begin(), perm.end(), order.begin());
    Report("AMD", g, order, amd_time);
    t0 = std::chrono::steady_clock::now();
    if (!cholmod_l_metis(&a, nullptr, 0, 1, perm.data(), &common))
        return 1;
    const double metis_time = Seconds(t0);
    std::copy(perm.begin(), perm.end(), order.begin());
    Report("nested dissection", g, order, metis_time);

    cholmod_l_finish(&common);

    // The sparse direct solver's analysis of the scalar matrix under each of its orderings.
    PrintCoarseOrderings(model, {2, 4, 8});
    return 0;
}
