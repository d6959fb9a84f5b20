/*
 * Solves the linear system under contact constraints by preconditioned conjugate gradients. The
 * right-hand side is first reduced to the independent components, the iteration runs on the
 * constrained operator with the coarse model as preconditioner, and the solution is then expanded
 * to all components. Rigid-mode vectors, when in use, are projected out of the start, the
 * right-hand side and the residuals. After a converged solve with p == 1 the contact forces are
 * computed and the contacts may switch, which the result reports.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "contact/block_arithmetic.h"
#include "contact/contact_library.h"
#include "control/base/allocation.h"
#include "control/base/fatal_error.h"
#include "control/base/indicator.h"
#include "control/base/messages.h"
#include "control/globals.h"
#include "sparse/globals.h"
#include "sparse/iterations/soft_spring.h"

namespace LIBNS {

namespace {

constexpr int N = LIB_NDOF;

// A work vector of the solve, released on every way out.
template <class T>
class WorkVector {
public:
    // A length of zero or less allocates nothing and leaves a null pointer, which the solve can
    // test and free accepts.
    explicit WorkVector(int32_t n)
        : _data(n > 0 ? static_cast<T*>(Allocate(sizeof(T) * static_cast<size_t>(n), nullptr)) : nullptr)
    {
    }
    ~WorkVector() { std::free(_data); }
    WorkVector(const WorkVector&) = delete;
    WorkVector& operator=(const WorkVector&) = delete;
    operator T*() const { return _data; }

private:
    T* _data;
};

// y = the distances of the first n dof nodes; dof nodes beyond them have none.
void CopyDistances(const ConstraintsMatrix& c, NodalValue* y, int32_t n)
{
    // distances holds N values per node: with N = 3, 30 values and n = 12, nodes 10 and 11 stay
    // zero.
    const int32_t known = std::min(n, static_cast<int32_t>(c.distances.size() / N));
    for (int32_t i = 0; i < n; ++i)
        y[i] = NodalValue{};
    if (known > 0)
        std::copy(c.distances.begin(), c.distances.begin() + static_cast<size_t>(N) * known, Components(y));
}

// y += s x
void Axpy(NodalValue* y, double s, const NodalValue* x, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) {
        double* yi = Components(&y[i]);
        const double* xi = Components(&x[i]);
        for (int k = 0; k < N; ++k)
            yi[k] += s * xi[k];
    }
}

// r = f - r
void SubtractFrom(const NodalValueF* f, NodalValue* r, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) {
        double* ri = Components(&r[i]);
        const float* fi = Components(&f[i]);
        for (int k = 0; k < N; ++k)
            ri[k] = static_cast<double>(fi[k]) - ri[k];
    }
}

struct SolveState {
    const ConstraintsMatrix* c; // the constraints; null without contacts
    bool project;               // the rigid-mode vectors are projected out
    int32_t n;
    NodalValue* x;
    NodalValue* r;
    NodalValue* p;
    NodalValue* q;
    NodalValue* z;
    NodalValue* t;

    void confine(NodalValue* v) const
    {
        if (c)
            c->zeroDependent(v, n);
        if (project)
            ProjectOutRigidModes(v, n);
    }
};

// The iteration from the residual r of x; rn receives the last residual norm.
cg_result_t Iterate(const SolveState& s, double eps, double r0, double* rn)
{
    // r0 divides each residual norm below, so the caller must not pass zero.
    const int32_t n = s.n;
    SolveCourseModel(s.p, s.r);
    if (s.project)
        ProjectOutRigidModes(s.p, n);
    Message("epsilon = %12g\n", eps);
    cg_result_t result;
    auto diverged = [&] {
        result.spring_raised = DivergingCGM() == SPRING_RAISED;
        return result;
    };
    double beta = 0.0;
    for (int32_t i = 1;; ++i) {
        result.iterations = i;
        // The first direction has not been through confine, so its dependent components are
        // cleared here before the product.
        if (s.c)
            s.c->zeroDependent(s.p, n);
        ConstrainedMatrixVectorMul(s.q, s.p, s.t, false);
        const double pq = NodalDot(s.q, s.p, n);
        // A direction the operator does not see gives no step: the preconditioned residual
        // vanished on the independent components.
        if (pq == 0.0)
            return diverged();
        // With r.p = 6 and pq = 3 the step is 2: x gains 2 p and r loses 2 q, which saves a second
        // product with the operator.
        const double alpha = NodalDot(s.r, s.p, n) / pq;
        Axpy(s.x, alpha, s.p, n);
        Axpy(s.r, -alpha, s.q, n);
        s.confine(s.r);
        *rn = NodalNorm(s.r, n);
        const double rnr = *rn / r0;
        // A NaN would fail both comparisons below and run on to the iteration limit, so it is
        // caught first.
        RequireNumericResidual(rnr);
        result.residual = rnr;
        Message("%3d: rnr = %12g    alpha = %12g    beta =%12g\n", i, rnr, alpha, beta);
        std::fflush(nullptr);
        if (rnr <= eps) {
            result.converged = true;
            return result;
        }
        if (rnr > 1e10)
            return diverged();
        indicator.checkCancel();
        // Convergence is tested earlier, so the 150th step can still succeed.
        if (i >= 150)
            return diverged();
        SolveCourseModel(s.z, s.r);
        s.confine(s.z);
        // Makes the new direction conjugate to the old one: with q.z = -2 and pq = 4, beta is 0.5
        // and (z + 0.5 p).q = -2 + 2 = 0. q and pq belong to the old direction, so p is
        // overwritten only afterwards.
        beta = -NodalDot(s.q, s.z, n) / pq;
        for (int32_t j = 0; j < n; ++j) {
            double* pj = Components(&s.p[j]);
            const double* zj = Components(&s.z[j]);
            for (int k = 0; k < N; ++k)
                pj[k] = beta * pj[k] + zj[k];
        }
    }
}

} // namespace

// With x = C y + d, A x = b becomes Ct A C y = Ct (b - A d), and b receives that right-hand side
// in place. d, q and scratch are overwritten. The dependent components are zeroed last, once the
// transposed product has carried their loads to the independent ones.
void ReduceRightHandSide(const ConstraintsMatrix& c, NodalValueF* b, NodalValue* d, NodalValue* q, NodalValueF* scratch,
                         bool whole, int32_t n)
{
    CopyDistances(c, d, n);
    MatrixVectorMul(q, d, whole);
    for (int32_t i = 0; i < n; ++i) {
        float* bi = Components(&b[i]);
        const double* qi = Components(&q[i]);
        for (int k = 0; k < N; ++k)
            bi[k] -= static_cast<float>(qi[k]);
    }
    c.TranspMultiplyColFull(b, scratch, n);
    c.zeroDependentFloat(b, n);
}

void ExpandSolution(const ConstraintsMatrix& c, NodalValue* x, NodalValue* v, int32_t n)
{
    // The product with C writes into x, so the reduced solution is first copied to v, where the
    // caller still finds it afterwards.
    std::copy(x, x + n, v);
    c.MultiplyCol(v, x, n);
    const int32_t known = std::min(n, static_cast<int32_t>(c.distances.size() / N));
    for (int32_t i = 0; i < known; ++i) {
        double* xi = Components(&x[i]);
        for (int k = 0; k < N; ++k)
            xi[k] += c.distances[static_cast<size_t>(N * i + k)];
    }
}

cg_result_t SolveConstrainedPCG(NodalValue* x, NodalValueF* b, double eps)
{
    const int32_t n = k11.n;
    ContactManager& manager = *contactManager;
    const bool contacts = manager.hasContacts(false);
    const bool project = rigidModes.activeCount() > 0 && rigidModes.useVectors;
    const ConstraintsMatrix& c = manager.C;

    WorkVector<NodalValue> r(n), direction(n), q(n), z(n);
    WorkVector<NodalValue> t(contacts ? n : 0);
    WorkVector<NodalValueF> scratch(contacts ? n : 0);
    // The caller gets b back as it passed it: the reduction and the projection work in place.
    WorkVector<NodalValueF> saved(contacts || project ? n : 0);
    if (saved)
        std::copy(b, b + n, static_cast<NodalValueF*>(saved));

    if (project)
        ProjectOutRigidModes(x, n);
    if (contacts)
        ReduceRightHandSide(c, b, direction, q, scratch, false, n);
    // Taken after the contact reduction but before the projection: with r0 = 100, a projected norm
    // below 0.001 is fatal. A zero right-hand side passes that test, since 0 < 0 is false.
    const double r0 = NodalNorm(b, n);
    if (project) {
        ProjectOutRigidModesFloat(b, n);
        if (NodalNorm(b, n) < 1e-5 * r0)
            FatalError(FATAL_RIGID_BODY_MODES, "Rigth hand side is in the direction of rigid body modes");
    }

    ConstrainedMatrixVectorMul(r, x, t, false);
    if (project)
        ProjectOutRigidModes(r, n);
    SubtractFrom(b, r, n);
    double rn = NodalNorm(r, n);
    Message("r0 = %.4g   rn/r0 = %.4g\n", r0, r0 != 0.0 ? rn / r0 : 0.0);
    RequireNumericResidual(r0 != 0.0 ? rn / r0 : rn);

    // A start within the tolerance (or a zero right-hand side) has converged without a step.
    cg_result_t result;
    result.converged = true;
    result.residual = r0 != 0.0 ? rn / r0 : 0.0;
    // Multiplying by r0 instead of dividing also covers a zero right-hand side: a nonzero residual
    // then leads to x = 0, the exact answer, without iterating.
    if (eps * r0 < rn) {
        if (r0 == 0.0) {
            std::fill(x, x + n, NodalValue{});
        } else {
            const SolveState state{contacts ? &c : nullptr, project, n, x, r, direction, q, z, t};
            result = Iterate(state, eps, r0, &rn);
        }
    }

    if (contacts) {
        ExpandSolution(c, x, t, n);
        if (result.converged && p == 1) {
            // The residual of the unreduced system, from the original b and the expanded x, shows
            // the forces that the contacts have to carry.
            MatrixVectorMul(r, x, false);
            SubtractFrom(saved, r, n);
            manager.computeContactForces(x, r, false);
            // The root mean square of the residual per component: rn = 6 with N = 3 and n = 12
            // gives 6 / 6 = 1.
            const double scale = n > 0 ? rn / std::sqrt(static_cast<double>(N) * n) : 0.0;
            result.switching_mask = manager.switchContacts(t, r, scale, n);
        }
    }
    if (saved)
        std::copy(static_cast<NodalValueF*>(saved), static_cast<NodalValueF*>(saved) + n, b);
    return result;
}

} // namespace LIBNS
