#include "dynamic/rayleigh_quotient_iteration.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "control/base/clocks.h"
#include "control/base/indicator.h"
#include "control/base/messages.h"
#include "control/globals.h"
#include "dynamic/eigen_iteration.h"
#include "dynamic/eigen_vectors.h"

namespace {

constexpr int32_t MAX_STEPS = 5000; // steps after which a mode that has not converged is given up
constexpr double TOO_LARGE_STEP = 70368744177664.0;         // 2^46, relative to x'Mx
constexpr double NEGLIGIBLE_STEP = 4.930380657631324e-32;   // 2^-104, relative to x'Mx

// g = c (Kx - lambda Mx) below nAll, c Kx from there to n, and g_old (when given) the same,
// in one region that also returns g.g.
template <class V>
double Gradient(double c, double lambda, const V* Mx, const V* Kx, V* g_old, V* g, int32_t nAll, int32_t n)
{
    constexpr int k = NodalComponents<V>;
    const double* mx = ComponentsOf(Mx);
    const double* kx = ComponentsOf(Kx);
    double* gc = ComponentsOf(g);
    double* go = g_old ? ComponentsOf(g_old) : nullptr;
    const int64_t mass_end = static_cast<int64_t>(std::min(nAll, n)) * k;
    return FieldSums<1>(n, [&](int64_t lo, int64_t hi) {
        for (int64_t i = lo * k; i < hi * k; ++i) {
            gc[i] = i < mass_end ? c * (kx[i] - lambda * mx[i]) : c * kx[i];
            if (go)
                go[i] = gc[i];
        }
        return BlockDots<V, 1>({g, g}, lo, hi);
    })[0];
}

// The shell path ends a negligible step with the closing line of a converged mode.
template <class V>
constexpr bool ShellPath = std::is_same_v<V, Vec6d>;

// Quotients of values that vanish in degenerate fields (a zero field, a zero eigenvalue) are
// taken as 0 rather than NaN: a NaN ratio never converges and a NaN eigenvalue is stored.
double GuardedQuotient(double a, double b) { return b == 0.0 ? 0.0 : a / b; }

template <class V>
mode_iteration_t ComputeMode(EigenOperators<V>& ops, V* x, double epsilon)
{
    const int32_t n = ops.size();
    const int32_t nAll = ops.massEntries();
    std::vector<V> g(n), g_old(n), d(n), Kd(n), Kx(n), z(n), Mx(n), work(n);

    int32_t period = StartModeIteration(ops, x, work.data(), epsilon);
    const double t0 = GetTime(0);
    int32_t total = 0;
    double ratio = 1.0, rn = 1.0;
    double xMx = 0.0, xKx = 0.0, lambda = 0.0, c = 0.0;

    // x'Mx, Mx, Kx, x'Kx, x'x, |Mx|, lambda and c of the current x.
    double xx = 0.0, mx_norm = 0.0;
    auto update = [&] {
        xMx = ops.secondImage(Mx.data(), x, work.data());
        if (xMx == 0.0)
            xMx = 1.0;
        ops.stiffness(Kx.data(), x, work.data());
        const std::array<double, 2> dots = FieldDots(Kx.data(), x, x, x, n);
        xKx = dots[0];
        xx = dots[1];
        mx_norm = std::sqrt(FieldDot(Mx.data(), Mx.data(), n));
        lambda = xKx / xMx;
        c = 2.0 / xMx;
    };
    // The gradient g = c r of the current x, r = Kx - lambda Mx (on the entries without mass,
    // c Kx: no mass product can balance it there), without its part along the found modes'
    // images: no deflated step can lower that part, and those modes hold residuals up to
    // their bound themselves (judged with it, a bar's mode stalled at 0.035 for 0.0316 with
    // steps of 1e-14). Returns g.g.
    auto gradient = [&] {
        Gradient(c, lambda, Mx.data(), Kx.data(), static_cast<V*>(nullptr), g.data(), nAll, n);
        ops.deflateResidual(g.data());
        return FieldDot(g.data(), g.data(), n);
    };
    // ||r|| / (lambda ||Mx||) from g.g.
    mode_iteration_t result;
    auto relative_residual = [&](double gg) {
        return GuardedQuotient(std::sqrt(gg) / c, UnshiftedScale(lambda) * mx_norm);
    };
    // sqrt(r'P^-1 r / (lambda x'Mx)) from zr = g'P^-1 g, which the cycles' growth follows: the
    // Euclidean norm is ruled by the stiffest directions and may stay put while the error
    // in the directions the preconditioner reaches falls.
    auto preconditioned_residual = [&](double zr) {
        return std::sqrt(GuardedQuotient(std::max(zr, 0.0) * xMx, 4.0 * UnshiftedScale(lambda)));
    };
    // Where a step can no longer move x, the mode is what it is: an answer if its residual
    // is small.
    auto stalled = [&] { result.converged = result.residual <= ResidualBound(epsilon); };

    bool done = false;
    int32_t cycle = 0;            // the length of the cycle that ended, 0 before the first
    double cycle_residual = 0.0;  // the residual and the value at its start
    double cycle_lambda = 0.0;
    while (!done) {
        const bool unsettled_residual = ratio <= epsilon && result.residual > ResidualBound(epsilon);
        update();
        double lambda_prev = lambda;
        const double gg0 = gradient();
        std::copy(g.begin(), g.end(), g_old.begin());
        ops.precondition(d.data(), g.data());
        double rz = FieldDot(g.data(), d.data(), n);
        const double rnr0 = GuardedQuotient(std::sqrt(GuardedQuotient(gg0, xx)), lambda);
        const double start_residual = preconditioned_residual(rz);
        result.residual = relative_residual(gg0);
        Message("rnr0 = %12g   ratio = %.3g   rn = %.3g\n", rnr0, ratio, rn);
        if (total > 0)
            period = NextPeriod(period, start_residual, cycle_residual);
        if (unsettled_residual && CycleStalled(cycle, start_residual, cycle_residual) &&
            AcceptsStalledMode(GuardedQuotient(std::fabs(lambda - cycle_lambda), UnshiftedScale(lambda)), epsilon)) {
            PrintModeConverged(total + 1, lambda, ratio, rn, t0);
            result.converged = true;
            break;
        }
        cycle = period;
        cycle_residual = start_residual;
        cycle_lambda = lambda;
        ops.deflate(d.data(), work.data());
        double beta = 0.0;

        for (int32_t k = 1; k < period && !done; ++k) {
            indicator.checkCancel();
            ops.stiffness(Kd.data(), d.data(), work.data());
            const std::array<double, 2> kd = FieldDots(x, Kd.data(), d.data(), Kd.data(), n);
            const double xKd = kd[0], dKd = kd[1];
            const std::array<double, 2> md = ops.secondProducts(x, d.data());
            const double xMd = md[0], dMd = md[1];

            // rho(x + alpha d) is stationary where b alpha^2 - 2 a alpha + c2 = 0.
            const double a = (dMd * xKx - dKd * xMx) / 2.0;
            const double b = dKd * xMd - dMd * xKd;
            const double c2 = xMx * xKd - xKx * xMd;
            double alpha = 0.0; // the step taken; 0 when none is
            double dd = 0.0;
            if (b != 0.0) {
                const double disc = a * a - b * c2;
                if (disc < 0.0) {
                    stalled();
                    done = true;
                    break;
                }
                const double root = (a + std::sqrt(disc)) / b;
                const double reach = root * root * dMd;
                const bool too_large = k != 1 && reach >= TOO_LARGE_STEP * xMx;
                if (!too_large) {
                    if (reach < NEGLIGIBLE_STEP * xMx) {
                        if (ShellPath<V>)
                            PrintModeConverged(total + 1, lambda, ratio, rn, t0);
                        stalled();
                        done = true;
                        break;
                    }
                    alpha = root;
                    dd = FieldSums<1>(n, [&](int64_t lo, int64_t hi) {
                        BlockCombine(x, alpha, d.data(), 1.0, lo, hi);
                        return BlockDots<V, 1>({d.data(), d.data()}, lo, hi);
                    })[0];
                }
            }

            update();
            const double gg = gradient();
            ops.precondition(z.data(), g.data());
            const std::array<double, 2> zg = FieldDots(z.data(), g.data(), z.data(), g_old.data(), n);
            const double zr = zg[0];
            // The change is measured on the value without the stiffness shift: on the shifted
            // value it looks smaller by the shift's share.
            ratio = GuardedQuotient(std::fabs(lambda - lambda_prev), UnshiftedScale(lambda));
            const bool rose = lambda > lambda_prev;
            lambda_prev = lambda;
            const double rnr = GuardedQuotient(std::sqrt(GuardedQuotient(gg, xx)), lambda);
            result.residual = relative_residual(gg);
            rn = std::fabs(alpha) * std::sqrt(GuardedQuotient(dd, xx));
            if (info > 0)
                Message("%3d: rnr = %-10.3g  rn = %-10.3g  ratio = %-10.3g  alpha = %-10.3g  beta = %-10.3g  lambda = "
                        "%-10.3g\n",
                        k, rnr, rn, ratio, alpha, beta, lambda);
            if (k != 1 && AcceptsMode(ratio, rose, result.residual, epsilon)) {
                PrintModeConverged(total + 1, lambda, ratio, rn, t0);
                result.converged = true;
                done = true;
                break;
            }

            if (total >= MAX_STEPS) {
                done = true;
                break;
            }
            beta = GuardedQuotient(zr - zg[1], rz);
            FieldTeam::Run(n, [&](FieldTeam::Member& me) {
                std::copy(g.begin() + me.lo, g.begin() + me.hi, g_old.begin() + me.lo);
                BlockCombine(d.data(), 1.0, z.data(), beta, me.lo, me.hi);
            });
            rz = zr;
            ops.deflate(d.data(), work.data());
            ++total;
        }
    }
    ops.endMode();
    const double xMx_end = ops.secondProduct(x, x);
    FieldScale(x, xMx_end > 0.0 ? 1.0 / std::sqrt(xMx_end) : 0.0, n);
    result.lambda = lambda;
    result.steps = total + 1;
    result.ratio = ratio;
    return result;
}

} // namespace

double ComputeResidualAndGradientOmp(double c, double lambda, const Vec3d* Mx, const Vec3d* Kx, Vec3d* g_old,
                                     Vec3d* g, int32_t nAll, int32_t n)
{
    return Gradient(c, lambda, Mx, Kx, g_old, g, nAll, n);
}

double ComputeGradientOmp(double c, double lambda, const Vec3d* Mx, const Vec3d* Kx, Vec3d* g, int32_t nAll,
                          int32_t n)
{
    return Gradient(c, lambda, Mx, Kx, static_cast<Vec3d*>(nullptr), g, nAll, n);
}

mode_iteration_t ComputeModePCG(EigenOperators<Vec3d>& ops, Vec3d* x, double epsilon)
{
    return ComputeMode(ops, x, epsilon);
}

mode_iteration_t ComputeModePCG6(EigenOperators<Vec6d>& ops, Vec6d* x, double epsilon)
{
    return ComputeMode(ops, x, epsilon);
}
