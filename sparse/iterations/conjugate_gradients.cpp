#include "sparse/iterations/conjugate_gradients.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "contact/contact_library.h"
#include "control/base/allocation.h"
#include "control/base/fatal_error.h"
#include "control/base/indicator.h"
#include "control/base/messages.h"
#include "control/base/solver_log.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "elements/nodal_arrays.h"
#include "elements/vector_ops.h"
#include "platform/thread_order_team.h"
#include "sparse/coarse/coarse_model.h"
#include "sparse/coarse/sparse_course_model.h"
#include "sparse/dirichlet_fixes.h"
#include "sparse/globals.h"
#include "sparse/iterations/hierarchic_preconditioner.h"
#include "sparse/iterations/soft_spring.h"
#include "sparse/level_block_products.h"
#include "sparse/whole_matrix_product.h"

namespace {

// A work array of one solve, released on every way out.
template <class T>
class WorkArray {
public:
    explicit WorkArray(int32_t n)
        : _data(static_cast<T*>(Allocate(sizeof(T) * static_cast<size_t>(std::max(n, 1)), nullptr)))
    {
    }
    ~WorkArray() { std::free(_data); }
    WorkArray(const WorkArray&) = delete;
    WorkArray& operator=(const WorkArray&) = delete;
    operator T*() const { return _data; }
    T* get() const { return _data; }

private:
    T* _data;
};

// The divergence rules both solvers share.
struct divergence_watch_t {
    int32_t sign_changes = 0;
    int32_t last_sign = 0;

    void step(int32_t i, double alpha)
    {
        const int32_t sign = (alpha > 0.0) - (alpha < 0.0);
        if (i > 1 && sign * last_sign < 0)
            ++sign_changes;
        last_sign = sign;
    }

    bool diverged(int32_t i, double rnr) const
    {
        return !(rnr <= 1e10) || i >= 15000 || sign_changes > 5;
    }
};

// x += alpha d and r -= alpha q for one entry.
inline void StepEntry(Vec3d& x, Vec3d& r, const Vec3d& d, const Vec3d& q, double alpha)
{
    x.x += alpha * d.x;
    x.y += alpha * d.y;
    x.z += alpha * d.z;
    r.x -= alpha * q.x;
    r.y -= alpha * q.y;
    r.z -= alpha * q.z;
}

inline double Dot(const Vec3d& a, const Vec3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

inline double LargestComponent(double largest, const Vec3d& v)
{
    return std::max({largest, std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
}

using Member = ThreadOrderTeam::Member;

// What a step of either iteration leaves: d . A d and the step length alpha = r . d / d . A d
// (0 when d . A d is 0).
struct step_t {
    double pap = 0.0;
    double alpha = 0.0;
};

// A step on the member's block, with q = A d: q . d and r . d summed on the team, then
// x += alpha d and r -= alpha q entry by entry, entry(i) after each.
template <class Entry>
step_t TakeStep(Member& me, Vec3d* x, Vec3d* r, const Vec3d* d, const Vec3d* q, Entry entry)
{
    std::array<double, 2> mine{};
    for (int64_t i = me.lo; i < me.hi; ++i) {
        mine[0] += Dot(q[i], d[i]);
        mine[1] += Dot(r[i], d[i]);
    }
    const auto [pap, rd] = me.sum<2>(mine);
    const double alpha = pap != 0.0 ? rd / pap : 0.0;
    for (int64_t i = me.lo; i < me.hi; ++i) {
        StepEntry(x[i], r[i], d[i], q[i], alpha);
        entry(i);
    }
    return {pap, alpha};
}

// d = z + beta d on the member's block with beta = -(q . z) / d . A d (0 when d . A d is 0),
// from the team's sums r . z and q . z of its blocks; returns r . z and beta. Both iterations
// take the next direction before they test their stop: a last one goes unused.
struct direction_t {
    double rz = 0.0;
    double beta = 0.0;
};

direction_t NextDirection(Member& me, Vec3d* d, const Vec3d* z, double pap, const std::array<double, 2>& block_rz_qz)
{
    const auto [rz, qz] = me.sum<2>(block_rz_qz);
    const double beta = pap != 0.0 ? -qz / pap : 0.0;
    for (int64_t i = me.lo; i < me.hi; ++i)
        d[i] = Vec3d{z[i].x + beta * d[i].x, z[i].y + beta * d[i].y, z[i].z + beta * d[i].z};
    return {rz, beta};
}

// r = f - r.
template <class F>
void SubtractFrom(const F* f, Vec3d* r, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        r[i] = Vec3d{f[i].x - r[i].x, f[i].y - r[i].y, f[i].z - r[i].z};
}

double Ratio(double a, double b) { return b != 0.0 ? a / b : 0.0; }

void CheckLevelSize()
{
    if (n_unknown_nodes != WholeSystemSize())
        FatalError(FATAL_INTERNAL, "Incorrect n_dof");
}

// Keeps the iterate of every 100th iteration, starting with the first, and the one before
// it: their difference measures how fast x still moves.
class Snapshots {
public:
    explicit Snapshots(int32_t n) : _newer(n), _older(n) {}

    // Where x goes after the step of iteration i: every 100th iteration the older snapshot is
    // dropped and the newer becomes the older; null when no snapshot is taken.
    Vec3d* take(int32_t i)
    {
        if (i % 100 != 1)
            return nullptr;
        std::swap(_newer_data, _older_data);
        _older_at = _newer_at;
        _newer_at = i;
        return _newer_data;
    }
    // The older snapshot, null while there is none.
    const Vec3d* older() const { return _older_at < 0 ? nullptr : _older_data; }

    // max|x - x_old| / max|x|: how far x moved since the older one, the largest double
    // while there is none.
    double moved(double max_diff, double max_x) const
    {
        if (_older_at < 0)
            return DBL_MAX;
        if (max_x == 0.0)
            return 0.0;
        return max_diff / max_x;
    }
    // The same per iteration.
    double del100(int32_t i, double moved) const
    {
        return _older_at < 0 || moved == 0.0 ? moved : moved / (i - _older_at);
    }

private:
    WorkArray<Vec3d> _newer, _older;
    Vec3d* _newer_data = _newer.get();
    Vec3d* _older_data = _older.get();
    int32_t _newer_at = -1, _older_at = -1;
};

// y = Ct K C x with the whole stiffness of the level (K x without contacts); t is scratch.
void ConstrainedProduct(Vec3d* y, const Vec3d* x, Vec3d* t) { lib3::ConstrainedMatrixVectorMul(y, x, t, true); }

// The unknowns of the iteration: with contacts the independent v of u = C v + d (the
// dependent components stay 0), without the rigid modes when they are projected out.
// The relative residual the last refined solve stopped on (the preconditioned residual over
// what the coarse level leaves of the load, both solvers alike); NaN before the first.
double last_stop_residual = std::numeric_limits<double>::quiet_NaN();

struct iteration_space_t {
    int32_t n;
    const lib3::ConstraintsMatrix* c;
    bool project;

    void confine(Vec3d* v) const
    {
        if (c)
            c->zeroDependent(v, n);
        if (project)
            lib3::ProjectOutRigidModes(v, n);
    }
};

// sqrt(r . M^-1 r), with z = M^-1 r.
double PreconditionedNorm(const iteration_space_t& space, Vec3d* z, const Vec3d* r)
{
    ApplyPreconditioner(z, r);
    space.confine(z);
    return std::sqrt(std::max(DotArrayVec3d(r, z, space.n), 0.0));
}

// The preconditioned norm of what the coarse level leaves of the load f: the residual of
// its solution of the vertex rows with no hierarchic part. The condensed solve measures its
// residual against the same figure, so both refined solvers stop at one accuracy; the
// residual against f itself stays far above the tolerance on thin parts, whose hierarchic
// rows are stiff. When the coarse level solves the whole level, it is the norm of f.
// u, r, z and t are scratch.
double CoarseLeftoverNorm(const iteration_space_t& space, const Vec3d* f, Vec3d* u, Vec3d* r, Vec3d* z, Vec3d* t)
{
    const int32_t n = space.n;
    std::memcpy(r, f, sizeof(Vec3d) * static_cast<size_t>(n));
    std::memcpy(u, r, sizeof(Vec3d) * static_cast<size_t>(k11.n));
    ZeroArrayVec3d(u + k11.n, n - k11.n);
    ApplyCourseModel(u);
    space.confine(u);
    ConstrainedProduct(z, u, t);
    for (int32_t i = 0; i < n; ++i)
        z[i] = Vec3d{r[i].x - z[i].x, r[i].y - z[i].y, r[i].z - z[i].z};
    space.confine(z);
    std::memcpy(u, z, sizeof(Vec3d) * static_cast<size_t>(n));
    const double leftover = PreconditionedNorm(space, z, u);
    return leftover > 0.0 ? leftover : PreconditionedNorm(space, z, r);
}

// How the whole-system iteration ended: a stop on stagnation above the tolerance leaves a
// solution that is less accurate than asked for, and says so on the console and in the log.
void ReportStop(int32_t iterations, double rnr, double eps, bool short_of_tolerance)
{
    if (!short_of_tolerance) {
        Message("PCG converged after %d iterations: relative residual %.4g\n", iterations, rnr);
        return;
    }
    Warning(1, "PCG stagnated after %d iterations at relative residual %.3g above its tolerance %.3g", iterations,
            rnr, eps);
    ++solver_log.stagnation_stops;
    solver_log.stagnation_residual = std::max(solver_log.stagnation_residual, rnr);
}

} // namespace

cg_result_t SolvePCG(Vec3d* x, double eps)
{
    CheckLevelSize();
    const int32_t n = n_unknown_nodes;
    WorkArray<Vec3d> f(n), r(n), direction(n), q(n), z(n);
    AllocK22Diagonal();
    Vec3d* rhs = f;
    GetRHS2(&rhs, n);

    const bool project = lib3::rigidModes.vectorsStored() && p_cycle <= 1;
    const bool contacts = ModelHasContacts(false);
    const lib3::ConstraintsMatrix* c = contacts ? &lib3::contactManager->C : nullptr;
    const iteration_space_t space{n, c, project};
    WorkArray<Vec3f> f0(contacts ? n : 0), fc(contacts ? n : 0), reduced(contacts ? n : 0);
    WorkArray<Vec3d> y(contacts ? n : 0);
    if (contacts) {
        // The contact library reduces float loads.
        for (int32_t i = 0; i < n; ++i)
            f0[i] = Narrowed(f[i]);
        std::memcpy(reduced.get(), f0.get(), sizeof(Vec3f) * static_cast<size_t>(n));
        lib3::ReduceRightHandSide(*c, reduced, y, q, fc, true, n);
        for (int32_t i = 0; i < n; ++i)
            f[i] = Widen(reduced[i]);
    }
    if (project) {
        lib3::ProjectOutRigidModes(x, n);
        lib3::ProjectOutRigidModes(f, n);
    }
    const double bn = NormArrayVec3d(f, n);

    cg_result_t result;
    int32_t iterations = 0;
    if (bn == 0.0) {
        result.converged = true;
        Message("Zero right-hand side\n");
        ZeroArrayVec3d(x, n);
        ZeroArrayVec3d(r.get(), n);
    } else {
        ConstrainedProduct(r, x, y);
        if (project)
            lib3::ProjectOutRigidModes(r, n);
        SubtractFrom(f.get(), r, n);
        double rn = NormArrayVec3d(r, n);
        Message("bn = %.4g   rn/bn = %.4g\n", bn, rn / bn);
        RequireNumericResidual(rn / bn);
        if (rn > 100 * bn) {
            Message("Residual is too big, use zero initial guess\n");
            ZeroArrayVec3d(x, n);
            std::memcpy(r.get(), f.get(), sizeof(Vec3d) * static_cast<size_t>(n));
        }
        FactorK22Diagonal();
        const double bn_coarse = CoarseLeftoverNorm(space, f, direction, q, z, y);
        PreconditionedNorm(space, z, r);
        std::memcpy(direction.get(), z.get(), sizeof(Vec3d) * static_cast<size_t>(n));
        if (HasNonzeroDirichlet())
            Message("Nonzero Dirichlet\n");
        Message("epsilon = %12g\n", eps);

        const bool eps_x_given = !std::isnan(epsX);
        const double eps_x = eps_x_given ? epsX : 1e-4;
        Snapshots snapshots(n);
        divergence_watch_t watch;
        double beta = 0.0, rnr = 0.0, rnr_first = 0.0;
        bool stagnated = false;
        for (int32_t i = 1;; ++i) {
            iterations = i;
            ConstrainedProduct(q, direction, y);
            // The step with the figures of its size in one region: max|x|, max|d| and how far
            // x moved since the older snapshot.
            Vec3d* snapshot = snapshots.take(i);
            const Vec3d* older = snapshots.older();
            step_t step;
            std::array<double, 3> largest{};
            ThreadOrderTeam::Run(n, LoopThreads(n), [&](Member& me) {
                std::array<double, 3> mine{};
                const step_t s = TakeStep(me, x, r, direction, q, [&](int64_t k) {
                    mine[0] = LargestComponent(mine[0], x[k]);
                    mine[1] = LargestComponent(mine[1], direction[k]);
                    if (snapshot)
                        snapshot[k] = x[k];
                    if (older)
                        mine[2] = LargestComponent(
                            mine[2], Vec3d{x[k].x - older[k].x, x[k].y - older[k].y, x[k].z - older[k].z});
                });
                const std::array<double, 3> team = me.largest<3>(mine);
                if (me.thread() == 0) {
                    step = s;
                    largest = team;
                }
            });
            const double alpha = step.alpha;
            watch.step(i, alpha);
            space.confine(r);
            // The preconditioned residual: the Euclidean one of a p level mixes rows of
            // very different stiffness and need not fall with the error.
            ApplyPreconditioner(z, r);
            space.confine(z);
            direction_t next;
            ThreadOrderTeam::Run(n, LoopThreads(n), [&](Member& me) {
                std::array<double, 2> mine{};
                for (int64_t k = me.lo; k < me.hi; ++k) {
                    mine[0] += Dot(r[k], z[k]);
                    mine[1] += Dot(q[k], z[k]);
                }
                const direction_t t = NextDirection(me, direction, z, step.pap, mine);
                if (me.thread() == 0)
                    next = t;
            });
            rn = std::sqrt(std::max(next.rz, 0.0));
            rnr = rn / bn_coarse;
            RequireNumericResidual(rnr);
            const double max_x = largest[0];
            const double snrm = max_x != 0.0 ? std::fabs(alpha) * largest[1] / max_x : 0.0;
            const double moved = snapshots.moved(largest[2], max_x);
            Message("%3d: rn = %-#10.4g   rnr = %-#10.4g   snrM = %-#10.4g   del100 = %-#10.4g   alpha = %-#10.4g   "
                    "beta = %-#10.4g\n",
                    i, rn, rnr, snrm, snapshots.del100(i, moved), alpha, beta);
            std::fflush(stdout);
            if (i == 1)
                rnr_first = rnr;
            // Single steps of a slow iteration are small; x stands still when it has moved
            // less than 0.1 epsX over the hundred iterations and more since the older snapshot.
            // Under the default epsX that alone is no stagnation: a thin part's bending
            // converges so slowly that x moves less than that per hundred iterations while
            // the residual still falls to a tight tolerance (the 0.003 m wall at /epsCG:1e-8
            // stood still from step 4,300 on at a residual of 3e-4 and met its 1.6e-5 at step
            // 5,468). It has stagnated when its residual stands no lower than after the first
            // step (an inconsistent load), or within its tolerance; an /epsX given stops on x.
            const bool still = moved <= 0.1 * eps_x;
            stagnated = still && (eps_x_given || rnr <= eps || rnr >= rnr_first);
            if (i > 1 && ((rnr <= eps && snrm <= eps_x) || stagnated))
                break;
            indicator.checkCancel();
            // Within its residual tolerance an iteration asked for a step below rounding
            // (a tight /epsX) only turns in rounding: its steps change sign, it has not diverged.
            if (watch.diverged(i, rnr)) {
                if (rnr > eps)
                    result.spring_raised = DivergingCGM() == SPRING_RAISED;
                break;
            }
            beta = next.beta;
        }
        result.residual = rnr;
        result.converged = !result.spring_raised && !(stagnated && rnr > eps);
        if (!result.spring_raised)
            ReportStop(iterations, rnr, eps, stagnated && rnr > eps);
    }
    if (contacts) {
        lib3::ExpandSolution(*c, x, y, n);
        if (!result.spring_raised) {
            // The switching pass reads the residual of the full solution.
            const double rn = NormArrayVec3d(r, n);
            MatrixVectorMulRM(r, x);
            SubtractFrom(f0.get(), r, n);
            lib3::contactManager->computeContactForces(x, r, true);
            result.switching_mask = lib3::contactManager->switchContacts(y, r, rn / std::sqrt(3.0 * n), n);
        }
    } else if (ModelHasContacts(true)) {
        lib3::contactManager->computeContactForces(x, r, true);
    }
    solver_log.num_iterations += iterations;
    result.iterations = iterations;
    last_stop_residual = result.residual;
    return result;
}

cg_result_t SolveCondensedPCG(Vec3d* x, double eps)
{
    CheckLevelSize();
    const int32_t n = k11.n, a = HierarchicDofCount();
    WorkArray<Vec3d> r(a), direction(a), q(a), z(a), b_h(a), b(a);
    AllocK22Diagonal();
    Vec3d* x_h = x + n;

    for (int32_t i = 0; i < k22.diag_count; ++i)
        b_h[i] = k22.rhs[i];
    for (int32_t i = k22.diag_count; i < a; ++i)
        b_h[i] = k22_faces.rhs[i - k22.diag_count];
    std::memcpy(x, k11.rhs, sizeof(Vec3d) * static_cast<size_t>(n));
    ApplyCourseModel(x);
    MulK21(b_h, x, -1.0);
    std::memcpy(b.get(), b_h.get(), sizeof(Vec3d) * static_cast<size_t>(a));

    // The vertex part of x is the scratch of the condensed product from here on.
    WorkArray<Vec3d> w(n);
    // The split of the team depends on the level alone: chosen once for the solve.
    const int32_t coarse_threads = CondensedCoarseThreads();
    if (info > 0)
        Message("Condensed product streams %.1f MB per iteration, its coarse solve on %d threads beside the "
                "hierarchic blocks\n",
                1e-6 * CondensedProductBytes(), coarse_threads);
    MatrixVectorMulRMinSubspace(r, x_h, w, coarse_threads);
    FactorK22Diagonal();
    ApplyK22DiagonalInverse(z, b_h);
    SubtractFrom(b_h.get(), r, a);
    const double bn = std::sqrt(std::max(DotArrayVec3d(b_h, z, a), 0.0));
    ApplyK22DiagonalInverse(direction, r);
    double rn = std::sqrt(std::max(DotArrayVec3d(direction, r, a), 0.0));
    RequireNumericResidual(bn);
    RequireNumericResidual(rn);

    cg_result_t result;
    result.residual = bn > 0.0 ? rn / bn : 0.0;
    int32_t iterations = 0;
    if (bn == 0.0 && rn > 0.0) {
        ZeroArrayVec3d(x_h, a);
    } else if (bn * eps < rn) {
        divergence_watch_t watch;
        double beta = 0.0;
        for (int32_t s = 1;; ++s) {
            iterations = s;
            MatrixVectorMulRMinSubspace(q, direction, w, coarse_threads);
            // The step, z = D^-1 r with the block-diagonal preconditioner and the next
            // direction in one region; the next preconditioned residual comes with them.
            step_t step;
            direction_t next;
            ThreadOrderTeam::Run(a, LoopThreads(a), [&](Member& me) {
                std::array<double, 2> mine{};
                const step_t st = TakeStep(me, x_h, r, direction, q, [&](int64_t i) {
                    z[i] = K22DiagonalInverse(static_cast<int32_t>(i), r[i]);
                    mine[0] += Dot(r[i], z[i]);
                    mine[1] += Dot(q[i], z[i]);
                });
                const direction_t t = NextDirection(me, direction, z, st.pap, mine);
                if (me.thread() == 0) {
                    step = st;
                    next = t;
                }
            });
            const double alpha = step.alpha;
            watch.step(s, alpha);
            const double rnr = rn / bn;
            RequireNumericResidual(rnr);
            result.residual = rnr;
            Message("%3d: rnr = %12g, epsilon = %12g\n     alpha = %12g, beta =%12g\n", s, rnr, eps, alpha, beta);
            if (rnr <= eps)
                break;
            indicator.checkCancel();
            // A raised spring changes the coarse model under the iteration: the caller
            // factorises it again and restarts.
            if (watch.diverged(s, rnr)) {
                result.spring_raised = DivergingCGM() == SPRING_RAISED;
                break;
            }
            rn = std::sqrt(std::max(next.rz, 0.0));
            beta = next.beta;
        }
    }
    // Every other way out of the loop is its tolerance.
    result.converged = !result.spring_raised;
    if (result.converged) {
        MatrixVectorMulRMinSubspace(q, x_h, w, coarse_threads);
        for (int32_t i = 0; i < a; ++i)
            q[i] = Vec3d{q[i].x - b[i].x, q[i].y - b[i].y, q[i].z - b[i].z};
        Message("residuale ratio: %g\n", std::sqrt(Ratio(DotArrayVec3d(q, q, a), DotArrayVec3d(b, b, a))));
        std::fflush(stdout);
    }
    solver_log.num_iterations += iterations;
    result.iterations = iterations;
    last_stop_residual = result.residual;
    return result;
}

void CheckResidual(const Vec3d* x, int32_t n)
{
    // The figure the last solve stopped on, which its tolerance bounds; the Euclidean residual
    // over the load mixes rows of very different stiffness and says little (0.03 to 4.5 on
    // sound solves).
    Message("Normalized residual: %.5g\n", last_stop_residual);

    WorkArray<Vec3d> r(n), s(n);
    Vec3d* rhs = r;
    GetRHS2(&rhs, n);
    ApplyTwoLevelPreconditioner(s, r);
    const double b_bnorm = NormArrayVec3d(s, n);

    MatrixVectorMulRM(s, x);
    for (int32_t i = 0; i < n; ++i)
        r[i] = Vec3d{s[i].x - r[i].x, s[i].y - r[i].y, s[i].z - r[i].z};
    const bool project = lib3::rigidModes.vectorsStored();
    if (project)
        lib3::ProjectOutRigidModes(r, n);
    ApplyTwoLevelPreconditioner(s, r);
    if (project)
        lib3::ProjectOutRigidModes(s, n);
    Message("Normalized B_residual: %.5g\n", Ratio(NormArrayVec3d(s, n), b_bnorm));
}
