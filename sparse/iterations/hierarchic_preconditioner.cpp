#include "sparse/iterations/hierarchic_preconditioner.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include <omp.h>

#include "contact/contact_library.h"

#include "control/base/allocation.h"
#include "control/base/clocks.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/base/solver_log.h"
#include "control/globals.h"
#include "elements/dense_solve.h"
#include "elements/vector_ops.h"
#include "platform/sub_team.h"
#include "platform/supernodal_solve.h"
#include "sparse/coarse/coarse_model.h"
#include "sparse/coarse/direct_solver.h"
#include "sparse/coarse/sparse_course_model.h"
#include "sparse/globals.h"
#include "sparse/level_block_products.h"
#include "sparse/whole_matrix_product.h"

SymMat3f* k22diag = nullptr;

namespace {

// A factor entry on a solve's way: 8 bytes read once forward and once back, as
// SparseCholesky::solveBytes counts them.
constexpr int64_t SOLVE_BYTES_PER_ENTRY = 16;

int32_t FactorBlocks(const LevelDiagBlock* blocks, int32_t count, int32_t first)
{
    return FactorSymBlocks(blocks, count, k22diag + first);
}

[[noreturn]] void DegenerateBlock(int32_t i, const LevelDiagBlock& d)
{
    Message("Degenerate element k22diag [%d] =\n", i);
    Message("%15.6g%15.6g%15.6g\n", d.xx, d.xy, d.xz);
    Message("%15.6g%15.6g%15.6g\n", d.xy, d.yy, d.yz);
    Message("%15.6g%15.6g%15.6g\n", d.xz, d.yz, d.zz);
    FatalErrorCode(FATAL_DEGENERATE_FIRST_LEVEL_BLOCK);
}

// The work arrays of the constrained two-level step (whole arrays), kept from one call to
// the next and freed with the hierarchic factors.
struct constrained_step_work_t {
    std::vector<Vec3d> product, coupled, scratch;
} constrained_step_work;

// The two-level form over Ct A C, whose vertex rows and hierarchic dofs meet through A and
// through C alike: coarse solve of the vertex rows, block-diagonal step on the hierarchic
// residual left by it, coarse re-solve of the vertex residual left by that. Beside each
// other, the two steps let a thin part's bending pass between them unseen by either, and the
// iteration of a bonded thin wall ran into its bound where the one-piece wall converged.
void ApplyConstrainedTwoLevelPreconditioner(Vec3d* z, const Vec3d* r)
{
    const int32_t n = k11.n, all = WholeSystemSize();
    constrained_step_work_t& w = constrained_step_work;
    w.product.resize(static_cast<size_t>(all));
    w.coupled.resize(static_cast<size_t>(all));
    w.scratch.resize(static_cast<size_t>(all));
    Vec3d* coupled = w.coupled.data();
    std::fill(z + n, z + all, Vec3d{0.0, 0.0, 0.0});
    lib3::SolveCourseModel(z, r);
    lib3::ConstrainedMatrixVectorMul(w.product.data(), z, w.scratch.data(), true);
#pragma omp parallel for num_threads(LoopThreads(all - n)) schedule(static)
    for (int32_t i = n; i < all; ++i)
        coupled[i] = r[i] - w.product[i];
    if (k22diag)
        ApplyK22DiagonalInverse(z + n, coupled + n);
    else
        std::copy(coupled + n, coupled + all, z + n);
    std::fill(coupled, coupled + n, Vec3d{0.0, 0.0, 0.0});
    std::copy(z + n, z + all, coupled + n);
    lib3::ConstrainedMatrixVectorMul(w.product.data(), coupled, w.scratch.data(), true);
#pragma omp parallel for num_threads(LoopThreads(n)) schedule(static)
    for (int32_t i = 0; i < n; ++i)
        coupled[i] = r[i] - w.product[i];
    lib3::SolveCourseModel(z, coupled);
}

// y = S x with the coarse solve beside the hierarchic blocks: threads 0 .. coarse - 1 take
// w = -K12 x and w = K11^-1 w, the others the diagonal blocks of y = K_hh x; every thread
// then takes chunks of the hierarchic blocks until none is left (the coarse part once its
// solve is done, so that the two parts end together), and the whole team adds the chunks'
// sums and y += K21 w. Each step sums every entry as the product on the whole team does (a
// factor the kit solves there apart), so neither the split nor who took which chunk changes
// a bit.
void OverlappedProduct(Vec3d* y, const Vec3d* x, Vec3d* w, SupernodalSolve& team, int32_t coarse, int32_t threads)
{
    SubTeam coarse_part(coarse), blocks_part(threads - coarse), whole(threads), alone(1);
    double blocks_time = 0.0, coarse_time = 0.0, k12_time = 0.0;
    const int32_t n = k11.n;
    const int64_t chunks = HierarchicChunks();
    std::atomic<int64_t> next_chunk{0};
    auto take_chunks = [&] {
        for (int64_t c = next_chunk.fetch_add(1, std::memory_order_relaxed); c < chunks;
             c = next_chunk.fetch_add(1, std::memory_order_relaxed))
            MulHierarchicChunk(c, x);
    };
#pragma omp parallel num_threads(threads)
    {
        const int32_t id = omp_get_thread_num();
        // A smaller team than asked for (a region inside another) leaves every step to its
        // first thread, each on a part of one: the same bits.
        const bool short_team = omp_get_num_threads() != threads;
        const team_share_t one{&alone, 0};
        if (short_team) {
            if (id == 0) {
                std::fill(w, w + n, Vec3d{0.0, 0.0, 0.0});
                MulK12(w, x, -1.0, one);
                SolveDirect(w, team, one);
                MulHierarchicDiagonals(y, x, one);
                take_chunks();
                AddHierarchicSums(y, one);
                MulK21(y, w, 1.0, one);
            }
        } else if (id < coarse) {
            const team_share_t me{&coarse_part, id};
            const double begin = GetTime(0);
            std::fill(w + me.lo(n), w + me.hi(n), Vec3d{0.0, 0.0, 0.0});
            me.barrier();
            MulK12(w, x, -1.0, me);
            const double solve = GetTime(0);
            SolveDirect(w, team, me);
            if (id == 0) {
                k12_time = solve - begin;
                coarse_time = GetTime(0) - solve;
            }
            take_chunks();
        } else {
            const team_share_t me{&blocks_part, id - coarse};
            const double begin = GetTime(0);
            MulHierarchicDiagonals(y, x, me);
            take_chunks();
            if (me.id == 0)
                blocks_time = GetTime(0) - begin;
        }
        if (!short_team) {
            const team_share_t all{&whole, id};
#pragma omp barrier
            AddHierarchicSums(y, all);
#pragma omp barrier
            MulK21(y, w, 1.0, all);
        }
    }
    solver_log.mul_2b_p_22.add(blocks_time);
    solver_log.mul_2a_p_od12_right.add(k12_time);
    solver_log.solve_sparse_time.add(coarse_time);
}

int32_t CoarseThreadsOf(int32_t threads, const SupernodalSolve& team)
{
    // The bytes the busiest thread of the coarse part streams, its way: the coupling product
    // and the solve's longest way (its shares dealt evenly, a part of c threads taking
    // threads / c of them). The chunks of the hierarchic blocks go to whichever thread is
    // free, the coarse part's too once its solve is done, so the product lasts about the
    // longer of that way and an even share of all the work. The smallest part whose way fits
    // in the share leaves the solve's barriers to the fewest threads; the parts that divide
    // the team keep the solve's shares even.
    const int64_t coupling = CouplingProductBytes(), blocks = LevelProductBytes() - 2 * coupling;
    const int64_t path = SOLVE_BYTES_PER_ENTRY * team.longestPath();
    const int64_t even = (coupling + path * threads + blocks) / threads;
    int32_t best = 1;
    int64_t best_way = INT64_MAX;
    for (int32_t c = 1; c < threads; ++c) {
        if (threads % c != 0)
            continue;
        const int64_t way = coupling / c + path * (threads / c);
        if (way <= even)
            return c;
        if (way < best_way) {
            best_way = way;
            best = c;
        }
    }
    return best;
}

} // namespace

int32_t FactorSymBlocks(const LevelDiagBlock* blocks, int32_t count, SymMat3f* factors)
{
    for (int32_t i = 0; i < count; ++i) {
        const SymMat3d* f = LdltSymMat3dTmp(&blocks[i]);
        if (!f)
            return i;
        factors[i] = SymMat3f{static_cast<float>(f->xx), static_cast<float>(f->yy), static_cast<float>(f->zz),
                              static_cast<float>(f->xy), static_cast<float>(f->xz), static_cast<float>(f->yz)};
    }
    return -1;
}

int32_t HierarchicDofCount() { return WholeSystemSize() - k11.n; }

void AllocK22Diagonal()
{
    AllocIfAbsent(k22diag, HierarchicDofCount());
}

void FreeK22Diagonal()
{
    FreeArray(k22diag);
    constrained_step_work = constrained_step_work_t{};
}

void FactorK22Diagonal()
{
    const int32_t edges = k22.diag_count;
    const int32_t faces = HierarchicDofCount() - edges;
    if (edges + faces > 0 && !k22diag)
        InternalError("k22diag is not allocated");
    if (edges > 0 && !k22.diag)
        InternalError("The hierarchic blocks of the level are not in memory");
    // With contacts the constrained hierarchic rows are condensed into a copy of the blocks.
    std::vector<LevelDiagBlock> condensed;
    const LevelDiagBlock* blocks = k22.diag;
    if (edges > 0 && !six_dof_model && ModelHasContacts(false)) {
        condensed.assign(k22.diag, k22.diag + edges);
        lib3::contactManager->condenseDiagonal(condensed.data(), static_cast<int32_t>(condensed.size()));
        blocks = condensed.data();
    }
    const int32_t bad = FactorBlocks(blocks, edges, 0);
    if (bad >= 0) {
        if (p_cycle == 1)
            DegenerateBlock(bad, blocks[bad]);
        FatalErrorCode(FATAL_DEGENERATE_EDGE_BLOCK);
    }
    if (faces > 0 && FactorBlocks(k22_faces.diag, faces, edges) >= 0)
        FatalErrorCode(FATAL_DEGENERATE_FACE_BLOCK);
}

void ApplyK22DiagonalInverse(Vec3d* z, const Vec3d* r)
{
    const int32_t a = HierarchicDofCount();
#pragma omp parallel for num_threads(std::max(omp, 1)) if (RunsParallel(a)) schedule(static)
    for (int32_t i = 0; i < a; ++i)
        z[i] = K22DiagonalInverse(i, r[i]);
}

Vec3d K22DiagonalInverse(int32_t i, const Vec3d& r_i) { return *LdltSolveSymMat3fVec3dTmp(&k22diag[i], &r_i); }

void ApplyPreconditioner(Vec3d* z, const Vec3d* r)
{
    if (!ModelHasContacts(false)) {
        ApplyTwoLevelPreconditioner(z, r);
        return;
    }
    ApplyConstrainedTwoLevelPreconditioner(z, r);
}

void ApplyTwoLevelPreconditioner(Vec3d* z, const Vec3d* r)
{
    const int32_t n = k11.n, a = HierarchicDofCount();
    Vec3d* z_h = z + n;
    const Vec3d* r_h = r + n;
    std::memcpy(z, r, sizeof(Vec3d) * static_cast<size_t>(n));
    ApplyCourseModel(z);
    std::memcpy(z_h, r_h, sizeof(Vec3d) * static_cast<size_t>(a));
    MulK21(z_h, z, -1.0);
    if (k22diag)
        ApplyK22DiagonalInverse(z_h, z_h);
    std::memcpy(z, r, sizeof(Vec3d) * static_cast<size_t>(n));
    SubtractK12Product(z, z_h);
    ApplyCourseModel(z);
}

int32_t CondensedCoarseThreads()
{
    const int32_t threads = LoopThreads(HierarchicDofCount());
    if (threads < 2 || tpath != 0 || p_cycle < 1 || p_cycle > 3)
        return 0;
    const SupernodalSolve* team = CourseTeamSolve();
    return team ? CoarseThreadsOf(threads, *team) : 0;
}

void MatrixVectorMulRMinSubspace(Vec3d* y, const Vec3d* x, Vec3d* w)
{
    MatrixVectorMulRMinSubspace(y, x, w, CondensedCoarseThreads());
}

void MatrixVectorMulRMinSubspace(Vec3d* y, const Vec3d* x, Vec3d* w, int32_t coarse_threads)
{
    const double start = GetTime(0);
    if (coarse_threads <= 0) {
        MulHierarchicBlocks(y, x);
        solver_log.mul_2b_p_22.add(GetTime(0) - start);
        std::memset(w, 0, sizeof(Vec3d) * static_cast<size_t>(k11.n));
        SubtractK12Product(w, x);
        ApplyCourseModel(w);
        MulK21(y, w, 1.0);
        solver_log.mul_rm_in_subspace.add(GetTime(0) - start);
        return;
    }
    SupernodalSolve* team = CourseTeamSolve();
    const int32_t threads = std::max(omp, 1);
    if (!team || coarse_threads >= threads)
        InternalError("The coarse solve cannot share the condensed product's team");
    PrepareThreadedProducts();
    OverlappedProduct(y, x, w, *team, coarse_threads, threads);
    solver_log.mul_rm_in_subspace.add(GetTime(0) - start);
}

int64_t CondensedProductBytes()
{
    return LevelProductBytes() + (solver != 1 && direct_solver ? direct_solver->solveBytes() : 0);
}
