#include "dynamic/buckling_iteration.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "contact/contact_library.h"
#include "control/base/clocks.h"
#include "control/base/fatal_error.h"
#include "control/base/indicator.h"
#include "control/base/messages.h"
#include "control/globals.h"
#include "dynamic/eigen_iteration.h"
#include "dynamic/eigen_vectors.h"
#include "elements/block_ops.h"
#include "elements/dense_solve.h"
#include "platform/crt_rand.h"

namespace {

constexpr int32_t MAX_STEPS = 5000;
constexpr int32_t MAX_POWER_STEPS = 1000;

Mat3d Expanded(const SymMat3d& s) { return Mat3d{{s.xx, s.xy, s.xz, s.xy, s.yy, s.yz, s.xz, s.yz, s.zz}}; }

Vec3d Times(const Mat3d& block, const Vec3d& v)
{
    Vec3d r;
    MulMat3dVec3d(&r, &block, &v);
    return r;
}

double Dot(const Vec3d& a, const Vec3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

template <class V>
double Difference(const V* a, const V* b, int32_t n)
{
    const double* ac = ComponentsOf(a);
    const double* bc = ComponentsOf(b);
    const int64_t entries = static_cast<int64_t>(n) * NodalComponents<V>;
    double s = 0.0;
    for (int64_t i = 0; i < entries; ++i)
        s += (ac[i] - bc[i]) * (ac[i] - bc[i]);
    return std::sqrt(s);
}

// x = s x and Kx = s Kx with s chosen so that x'Kx = 1.
template <class V>
void NormaliseInStiffness(V* x, V* Kx, int32_t n)
{
    const double s = 1.0 / std::sqrt(FieldDot(Kx, x, n));
    FieldScale(x, s, n);
    FieldScale(Kx, s, n);
}

// A largest Ritz value of 0: the prestress gives the directions searched no geometric
// stiffness (no prestress at all, or none that loads them), and 1 / mu is no load factor.
[[noreturn]] void NoBucklingMode()
{
    FatalError(FATAL_INTERNAL, "No buckling mode was found: the prestress gives no geometric stiffness");
}

// The Ritz space has lost a dimension in double precision: the previous and the current
// iterate coincide, or the search direction vanished or lies along the iterate. On a
// singular A the power iteration meets only NaN or noise.
bool RitzSpaceCollapsed(const SymMat3d& A)
{
    const Mat3d a = Expanded(A);
    return !(DetMat3d(&a) > 1e-12 * A.xx * A.yy * A.zz);
}

[[noreturn]] void MaxEigenvalueDiverged(double mu, double mu1)
{
    const int32_t rigid = WithActiveManager([](auto& manager) { return RigidModesOf(manager).countModes(); });
    FatalError(rigid > 0 ? FATAL_RIGID_BODY_MODES : FATAL_INTERNAL,
               "Divergence in the max eigenvalue procedure: mu = %.4g  mu1 = %.4g", mu, mu1);
}

template <class V>
mode_iteration_t ComputeBucklingMode(EigenOperators<V>& ops, V* x, double epsilon)
{
    const int32_t n = ops.size();
    std::vector<V> R(n), W(n), XP(n), Kx(n), KXP(n), Gx(n), GXP(n), KW(n), GW(n), work(n);

    int32_t period = StartModeIteration(ops, x, work.data(), epsilon);
    const double t0 = GetTime(0);
    int32_t total = 0;

    // R = Gx - mu Kx without its part along the found modes' stiffness images, which no
    // deflated step can lower; W = P^-1 R deflated, and the products of W. rw = R'P^-1 R.
    double rw = 0.0;
    auto residual = [&](double mu) {
        for (int32_t i = 0; i < n; ++i) {
            double* r = ComponentsOf(&R[i]);
            const double* g = ComponentsOf(&Gx[i]);
            const double* k = ComponentsOf(&Kx[i]);
            for (int j = 0; j < NodalComponents<V>; ++j)
                r[j] = g[j] - mu * k[j];
        }
        ops.deflateResidual(R.data());
    };
    auto search_direction = [&] {
        ops.precondition(W.data(), R.data());
        rw = FieldDot(R.data(), W.data(), n);
        ops.deflate(W.data(), work.data());
        ops.stiffness(KW.data(), W.data(), work.data());
        ops.second(GW.data(), W.data(), work.data());
    };

    // The load factor is the reciprocal of the quotient at the start of the step; its
    // residual ||K x - lambda G x|| / (lambda ||G x||) is ||R|| / ||G x|| there.
    mode_iteration_t result;
    double mu_step = 0.0;
    auto converged = [&](double ratio) {
        result.lambda = 1.0 / mu_step;
        result.converged = true;
        result.ratio = ratio;
        PrintModeConverged(total + 1, result.lambda, ratio, 1.0, t0);
    };
    auto relative_residual = [&] {
        const double gx = FieldNorm(Gx.data(), n);
        return gx == 0.0 ? 0.0 : FieldNorm(R.data(), n) / gx;
    };
    // The residual in the preconditioner's norm, sqrt(R'P^-1 R) / mu (x'Kx = 1), which the
    // cycles' growth follows.
    auto preconditioned_residual = [&](double mu) {
        return mu == 0.0 ? 0.0 : std::sqrt(std::max(rw, 0.0)) / std::fabs(mu);
    };

    // A Ritz space that has lost a dimension ends the iteration as converged when the latest
    // step would have. Otherwise, within a cycle (the previous iterate has come to coincide
    // with the current one) a new cycle starts from x; at the start of a cycle (the search
    // direction vanished or lies along x) x is no mode unless the latest step accepted it.
    double last_ratio = 1.0;

    int32_t cycle = 0;           // the length of the cycle that ended
    double cycle_residual = 0.0; // the residual and the quotient at its start
    double cycle_mu = 0.0;
    bool done = false;
    while (!done) {
        ops.stiffness(Kx.data(), x, work.data());
        NormaliseInStiffness(x, Kx.data(), n);
        double mu = ops.secondProduct(x, x);
        mu_step = mu;
        double mu_prev = mu;
        ops.second(Gx.data(), x, work.data());
        if (FieldNorm(Gx.data(), n) == 0.0)
            NoBucklingMode();
        residual(mu);
        const double rnr0 = FieldNorm(R.data(), n);
        result.residual = relative_residual();
        Message("rnr0 = %.4g  lambda = %.4g\n", rnr0, mu);
        search_direction();
        const double start_residual = preconditioned_residual(mu);
        // A fixed restart period never reached the modes of a pressed thin plate within the
        // step limit; a tight tolerance leaves the residual at the rounding of the stiffest
        // directions, where a long cycle no longer lowers it.
        if (total > 0) {
            period = NextPeriod(period, start_residual, cycle_residual);
            if (last_ratio <= epsilon && result.residual > ResidualBound(epsilon) &&
                CycleStalled(cycle, start_residual, cycle_residual) &&
                AcceptsStalledMode(std::fabs(mu - cycle_mu) / std::fabs(mu), epsilon)) {
                converged(last_ratio);
                break;
            }
        }
        cycle = period;
        cycle_residual = start_residual;
        cycle_mu = mu;
        std::copy(x, x + n, XP.begin());
        KXP = Kx;
        GXP = Gx;

        // The first Ritz problem of a cycle has two directions, x and W; a third, dummy one,
        // decoupled from both, keeps A invertible for the power iteration. Its Ritz value
        // 1 / (10 (W'KW + 1)) may well be the largest: the power iterate then leans on it,
        // but the small remainder in the (x, W) plane is the plane's best vector, which the
        // normalisation over c0 and c1 below recovers. An exact 3 x 3 solve would return the
        // dummy vector itself and leave nothing in the plane.
        const double wkw = FieldDot(W.data(), KW.data(), n);
        const SymMat3d A0{1.0, wkw, 10.0 * (wkw + 1.0), FieldDot(Kx.data(), W.data(), n), 0.0, 0.0};
        const SymMat3d B0{FieldDot(Gx.data(), x, n), FieldDot(GW.data(), W.data(), n), 1.0,
                          FieldDot(Gx.data(), W.data(), n), 0.0, 0.0};
        double b00 = B0.xx;
        if (RitzSpaceCollapsed(A0)) {
            if (!AcceptsMode(last_ratio, false, result.residual, epsilon))
                MaxEigenvalueDiverged(mu, mu_prev);
            converged(last_ratio);
            break;
        }
        Vec3d c;
        double mu_s = FindMaxEigenvalue(A0, B0, c);
        if (mu_s == 0.0)
            NoBucklingMode();
        {
            const double sign = c.x < 0.0 ? -1.0 : 1.0;
            const double s = sign / std::sqrt(c.x * c.x + c.y * c.y);
            c = Vec3d{c.x * s, c.y * s, c.z * s};
        }
        FieldCombine(x, c.y, W.data(), c.x, n);
        ops.stiffness(Kx.data(), x, work.data());
        NormaliseInStiffness(x, Kx.data(), n);
        mu = ops.secondProduct(x, x);

        for (int32_t k = 1; k < period; ++k) {
            indicator.checkCancel();
            mu_step = mu;
            const double ratio = std::fabs(mu - mu_prev) / std::fabs(mu);
            last_ratio = ratio;
            mu_prev = mu;
            ops.second(Gx.data(), x, work.data());
            residual(mu);
            result.residual = relative_residual();
            search_direction();

            const SymMat3d A{1.0,
                             1.0,
                             FieldDot(W.data(), KW.data(), n),
                             FieldDot(KXP.data(), x, n),
                             FieldDot(KXP.data(), W.data(), n),
                             FieldDot(Kx.data(), W.data(), n)};
            const SymMat3d B{b00,
                             mu,
                             FieldDot(GW.data(), W.data(), n),
                             FieldDot(GXP.data(), x, n),
                             FieldDot(GXP.data(), W.data(), n),
                             FieldDot(Gx.data(), W.data(), n)};
            if (RitzSpaceCollapsed(A)) {
                if (AcceptsMode(ratio, false, result.residual, epsilon)) {
                    converged(ratio);
                    done = true;
                } else if (total >= MAX_STEPS) {
                    // Given up here as after a step: the same count and change.
                    result.ratio = ratio;
                    done = true;
                } else {
                    ++total;
                }
                break;
            }
            mu_s = FindMaxEigenvalue(A, B, c);
            if (mu_s == 0.0)
                NoBucklingMode();
            {
                const double sign = c.y < 0.0 ? -1.0 : 1.0;
                const double s = sign / std::sqrt(Dot(c, c));
                c = Vec3d{c.x * s, c.y * s, c.z * s};
            }
            for (int32_t i = 0; i < n; ++i) {
                double* xc = ComponentsOf(&x[i]);
                double* xp = ComponentsOf(&XP[i]);
                const double* w = ComponentsOf(&W[i]);
                for (int j = 0; j < NodalComponents<V>; ++j) {
                    const double old_x = xc[j];
                    xc[j] = c.x * xp[j] + c.y * old_x + c.z * w[j];
                    xp[j] = old_x;
                }
                KXP[i] = Kx[i];
                GXP[i] = Gx[i];
            }
            ops.stiffness(Kx.data(), x, work.data());
            NormaliseInStiffness(x, Kx.data(), n);
            b00 = mu;
            mu = ops.secondProduct(x, x);

            const double rnr = FieldNorm(R.data(), n) / (rnr0 == 0.0 ? 1.0 : rnr0);
            const double dxr = Difference(XP.data(), x, n) / FieldNorm(x, n);
            Message("%3d: rnr = %-10.3g  dxr = %-10.3g  ratio = %-10.3g  alpha = %-10.3g  beta = %-10.3g  gamma = "
                    "%-10.3g  lambda = %-10.3g  l_s = %-10.3g\n",
                    k, rnr, dxr, ratio, c.x, c.y, c.z, mu_step, mu_s);
            if (k != 1 && AcceptsMode(ratio, false, result.residual, epsilon)) {
                converged(ratio);
                done = true;
                break;
            }
            if (total >= MAX_STEPS) {
                result.ratio = ratio;
                done = true;
                break;
            }
            ++total;
        }
    }
    ops.endMode();
    if (!result.converged)
        result.lambda = 1.0 / mu_step;
    result.steps = total + 1;
    return result;
}

} // namespace

double FindMaxEigenvalue(const SymMat3d& A, const SymMat3d& B, Vec3d& c)
{
    const Mat3d a = Expanded(A), b = Expanded(B);
    Vec3d v;
    v.x = crt_random.next() / 32767.0;
    v.y = crt_random.next() / 32767.0;
    v.z = crt_random.next() / 32767.0;
    const Mat3d a_inv = InvertMat3dOrNaN(a);
    int32_t i = 0;
    double mu = 0.0, mu1 = 0.0;
    for (;;) {
        const Vec3d bv = Times(b, v);
        mu = Dot(bv, v) / Dot(Times(a, v), v);
        const Vec3d z = Times(a_inv, bv);
        const double s = 1.0 / std::sqrt(Dot(Times(a, z), z));
        v = Vec3d{z.x * s, z.y * s, z.z * s};
        if (i == 0) {
            i = 1;
        } else {
            if (mu == 0.0)
                break;
            const double rel = std::fabs(mu - mu1) / std::fabs(mu);
            // The value to rounding: a Ritz vector of a value known to 1e-4 only left the
            // mode's residual stalled near 1e-3, where a correct mode is no longer accepted.
            if (rel <= 1e-12 || (rel <= 0.01 && i > 30))
                break;
            if (i > MAX_POWER_STEPS)
                MaxEigenvalueDiverged(mu, mu1);
            ++i;
        }
        mu1 = mu;
    }
    c = v;
    if (i > 50)
        Warning(1, "Slow convergence in the max eigenvalue procedure: i = %d\n", i);
    return mu;
}

double DifferenceNorm(const Vec3d* a, const Vec3d* b, int32_t n) { return Difference(a, b, n); }

double DifferenceNorm6(const Vec6d* a, const Vec6d* b, int32_t n) { return Difference(a, b, n); }

mode_iteration_t ComputeBucklingModePCG(EigenOperators<Vec3d>& ops, Vec3d* x, double epsilon)
{
    return ComputeBucklingMode(ops, x, epsilon);
}

mode_iteration_t ComputeBucklingModePCG6(EigenOperators<Vec6d>& ops, Vec6d* x, double epsilon)
{
    return ComputeBucklingMode(ops, x, epsilon);
}
