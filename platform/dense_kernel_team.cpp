#include "platform/dense_kernel_team.h"

#include <algorithm>
#include <atomic>

#include <dlfcn.h>
#include <omp.h>

#include "control/base/fatal_error.h"
#include "platform/dense_kernels.h"

namespace {

using gemm_t = decltype(dgemm_);
using syrk_t = decltype(dsyrk_);
using trsm_t = decltype(dtrsm_);
using potrf_t = decltype(dpotrf_);

// OpenBLAS's entry points behind ours.
struct kernels_t {
    gemm_t* gemm;
    syrk_t* syrk;
    trsm_t* trsm;
    potrf_t* potrf;
};

// Resolved on the main thread, by the first setting of the team size.
void* Next(const char* name)
{
    void* f = dlsym(RTLD_NEXT, name);
    if (!f)
        FatalError(FATAL_INTERNAL, "The dense kernel %s is missing", name);
    return f;
}

const kernels_t& Kernels()
{
    static const kernels_t k{reinterpret_cast<gemm_t*>(Next("dgemm_")), reinterpret_cast<syrk_t*>(Next("dsyrk_")),
                             reinterpret_cast<trsm_t*>(Next("dtrsm_")), reinterpret_cast<potrf_t*>(Next("dpotrf_"))};
    return k;
}

std::atomic<int32_t> team_size{1};

// Tiles of TILE x TILE entries, for calls of at least MIN_OPERATIONS multiply-adds: smaller
// ones run whole, where a team's start would cost more than it shares. A factorisation of
// more than FACTOR_BLOCK columns goes by blocks of that width.
constexpr int TILE = 128;
constexpr double MIN_OPERATIONS = 2e6;
constexpr int FACTOR_BLOCK = 256;

bool Transposed(const char* c) { return *c != 'N' && *c != 'n'; }
bool Lower(const char* c) { return *c == 'L' || *c == 'l'; }
int Tiles(int n) { return (n + TILE - 1) / TILE; }

// OpenBLAS takes the runtime's thread count of the calling task for each call: held at 1, so
// that every kernel it runs is its one-thread kernel, whoever calls.
struct one_thread_below_t {
    int threads = omp_get_max_threads();
    one_thread_below_t() { omp_set_num_threads(1); }
    ~one_thread_below_t() { omp_set_num_threads(threads); }
};

// f(t) for t in [0, count) on the team.
template <class F>
void ShareTiles(int count, F f)
{
    const int team = std::min(DenseKernelThreads(), count);
#pragma omp parallel num_threads(std::max(team, 1)) if (team > 1)
    {
        const one_thread_below_t one;
#pragma omp for schedule(dynamic, 1)
        for (int t = 0; t < count; ++t)
            f(t);
    }
}

// Small calls, and calls from inside a parallel region (active or not, so that the choice is
// the same at every thread count), run whole.
bool Whole(double operations) { return operations < MIN_OPERATIONS || omp_get_level() > 0; }

void Gemm(const char* ta, const char* tb, int m, int n, int k, double alpha, const double* a, int lda, const double* b,
          int ldb, double beta, double* c, int ldc)
{
    const kernels_t& K = Kernels();
    if (m <= 0 || n <= 0 || Whole(double(m) * n * k) || (m <= TILE && n <= TILE)) {
        const one_thread_below_t one;
        K.gemm(ta, tb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc);
        return;
    }
    const int rows = Tiles(m);
    ShareTiles(rows * Tiles(n), [&](int t) {
        const int i0 = (t % rows) * TILE, j0 = (t / rows) * TILE;
        const int mi = std::min(TILE, m - i0), nj = std::min(TILE, n - j0);
        const double* ai = Transposed(ta) ? a + static_cast<long>(i0) * lda : a + i0;
        const double* bj = Transposed(tb) ? b + j0 : b + static_cast<long>(j0) * ldb;
        K.gemm(ta, tb, &mi, &nj, &k, &alpha, ai, &lda, bj, &ldb, &beta, c + i0 + static_cast<long>(j0) * ldc, &ldc);
    });
}

// The lower triangle of c = alpha a a^T + beta c (a n x k), or of alpha a^T a + beta c.
void SyrkLower(const char* trans, int n, int k, double alpha, const double* a, int lda, double beta, double* c, int ldc)
{
    const kernels_t& K = Kernels();
    if (n <= TILE || Whole(0.5 * n * n * k)) {
        const one_thread_below_t one;
        K.syrk("L", trans, &n, &k, &alpha, a, &lda, &beta, c, &ldc);
        return;
    }
    const int tiles = Tiles(n);
    const bool t = Transposed(trans);
    ShareTiles(tiles * tiles, [&](int at) {
        const int i0 = (at % tiles) * TILE, j0 = (at / tiles) * TILE;
        if (i0 < j0)
            return; // above the diagonal
        const int mi = std::min(TILE, n - i0), nj = std::min(TILE, n - j0);
        const double* ai = t ? a + static_cast<long>(i0) * lda : a + i0;
        const double* aj = t ? a + static_cast<long>(j0) * lda : a + j0;
        double* cij = c + i0 + static_cast<long>(j0) * ldc;
        if (i0 == j0)
            K.syrk("L", trans, &mi, &k, &alpha, ai, &lda, &beta, cij, &ldc);
        else
            K.gemm(t ? "T" : "N", t ? "N" : "T", &mi, &nj, &k, &alpha, ai, &lda, aj, &lda, &beta, cij, &ldc);
    });
}

// b = alpha op(a)^-1 b or alpha b op(a)^-1: the rows of b (right side) or its columns (left
// side) are independent.
void Trsm(const char* side, const char* uplo, const char* ta, const char* diag, int m, int n, double alpha,
          const double* a, int lda, double* b, int ldb)
{
    const kernels_t& K = Kernels();
    const bool right = !Lower(side);
    const int along = right ? m : n, order = right ? n : m;
    if (along <= TILE || Whole(0.5 * along * order * order)) {
        const one_thread_below_t one;
        K.trsm(side, uplo, ta, diag, &m, &n, &alpha, a, &lda, b, &ldb);
        return;
    }
    ShareTiles(Tiles(along), [&](int t) {
        const int s0 = t * TILE, count = std::min(TILE, along - s0);
        if (right)
            K.trsm(side, uplo, ta, diag, &count, &n, &alpha, a, &lda, b + s0, &ldb);
        else
            K.trsm(side, uplo, ta, diag, &m, &count, &alpha, a, &lda, b + static_cast<long>(s0) * ldb, &ldb);
    });
}

// The lower Cholesky factor by blocks of FACTOR_BLOCK columns: each block's diagonal on one
// thread, the rows below it and the update of the rest by tiles.
void PotrfLower(int n, double* a, int lda, int* info)
{
    const kernels_t& K = Kernels();
    if (n <= FACTOR_BLOCK || lda < n || Whole(n * double(n) * n / 6.0)) {
        const one_thread_below_t one;
        K.potrf("L", &n, a, &lda, info);
        return;
    }
    *info = 0;
    for (int j = 0; j < n; j += FACTOR_BLOCK) {
        const int width = std::min(FACTOR_BLOCK, n - j), rest = n - j - width;
        double* diagonal = a + j + static_cast<long>(j) * lda;
        int block = 0;
        {
            const one_thread_below_t one;
            K.potrf("L", &width, diagonal, &lda, &block);
        }
        if (block != 0) {
            *info = block > 0 ? j + block : block;
            return;
        }
        if (rest == 0)
            break;
        double* below = diagonal + width;
        Trsm("R", "L", "T", "N", rest, width, 1.0, diagonal, lda, below, lda);
        SyrkLower("N", rest, width, -1.0, below, lda, 1.0, below + static_cast<long>(width) * lda, lda);
    }
}

} // namespace

void SetDenseKernelThreads(int32_t threads)
{
    Kernels();
    team_size.store(std::max<int32_t>(threads, 1), std::memory_order_relaxed);
}

int32_t DenseKernelThreads() { return team_size.load(std::memory_order_relaxed); }

extern "C" {

void dgemm_(const char* ta, const char* tb, const int* m, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
            const int* ldc)
{
    Gemm(ta, tb, *m, *n, *k, *alpha, a, *lda, b, *ldb, *beta, c, *ldc);
}

void dsyrk_(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha, const double* a,
            const int* lda, const double* beta, double* c, const int* ldc)
{
    if (Lower(uplo) && *n >= 0 && *k >= 0) {
        SyrkLower(trans, *n, *k, *alpha, a, *lda, *beta, c, *ldc);
        return;
    }
    const one_thread_below_t one;
    Kernels().syrk(uplo, trans, n, k, alpha, a, lda, beta, c, ldc);
}

void dtrsm_(const char* side, const char* uplo, const char* ta, const char* diag, const int* m, const int* n,
            const double* alpha, const double* a, const int* lda, double* b, const int* ldb)
{
    if (*m >= 0 && *n >= 0) {
        Trsm(side, uplo, ta, diag, *m, *n, *alpha, a, *lda, b, *ldb);
        return;
    }
    const one_thread_below_t one;
    Kernels().trsm(side, uplo, ta, diag, m, n, alpha, a, lda, b, ldb);
}

void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info)
{
    if (Lower(uplo) && *n >= 0) {
        PotrfLower(*n, a, *lda, info);
        return;
    }
    const one_thread_below_t one;
    Kernels().potrf(uplo, n, a, lda, info);
}
}
