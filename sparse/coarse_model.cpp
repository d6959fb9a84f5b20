/*
 * Brings the vertex matrix k11 to a factored state and solves the coarse level with it.
 * PrepareCourseFactor shifts k11 if rigid modes call for it, then either builds and factors or
 * reuses a factor that exists, reading it back if it was parked. Solver 1 works through b1 and b2,
 * the other solvers through the global direct_solver. SolveDirect and SolveCourseModel only apply
 * that factor, so the preparation has to come first.
 */
#include "sparse/coarse_model.h"

#include <cmath>
#include <cstring>

#include "contact/contact_library.h"
#include "control/base/fatal_error.h"
#include "control/base/indicator.h"
#include "control/base/clocks.h"
#include "control/base/messages.h"
#include "control/base/solver_log.h"
#include "control/globals.h"
#include "sparse/direct_solver.h"
#include "sparse/globals.h"
#include "sparse/soft_spring.h"
#include "sparse/sparse_course_model.h"
#include "sparse/solve_loops.h"

DirectSolver* direct_solver = nullptr;

namespace {

bool RigidModesNeedShift()
{
    return lib3::rigidModes.activeCount() > 0 && !lib3::rigidModes.useVectors;
}

bool RigidModeVectorsStored()
{
    return lib3::rigidModes.activeCount() > 0 && lib3::rigidModes.useVectors;
}

void AddToDiagonal3(double x)
{
    for (int32_t i = 0; i < k11.n; ++i) {
        k11.diag[i].xx += x;
        k11.diag[i].yy += x;
        k11.diag[i].zz += x;
    }
}

// Holds the model while rigid modes exist whose vectors are not known yet: a small shift,
// once per assembled matrix.
void ShiftForRigidModes()
{
    // The stamp is the first diagonal entry after the shift, so a matrix already shifted matches
    // it and is left alone; NaN forces the shift. With an rms and a first entry of 1e6 the shift
    // is 10 and the stamp 1000010; a reassembled 1000000 is off by 10, above the tolerance of 1,
    // and is shifted again.
    const double first = k11.diag[0].xx;
    if (std::isnan(soft_spring_stamp) || std::fabs(first - soft_spring_stamp) > 1e-6 * std::fabs(first)) {
        AddToDiagonal3(1e-5 * K11DiagonalRms());
        soft_spring_stamp = k11.diag[0].xx;
    }
}

bool Factorise() { return solver == 1 ? FactorCourseBlocks() : direct_solver->factor() == 0; }

void BuildAndFactor()
{
    // The spring has to be in k11 before FillB1B2 takes the matrix over from there.
    if (!spring.isOff()) {
        Message("Adding soft spring %.3g\n", spring.value());
        AddSoftSpring(spring.value());
        if (node_components.componentCount() > 1)
            AddLogRecord(&indicator, SOFT_SPRING_ADDED, nullptr);
    }
    FillB1B2();
    // This shift must fall between the fill and the factorisation: a fill after it would start
    // again from k11 without it.
    if (spring.isOff() && RigidModeVectorsStored()) {
        const double shift = 0.001 * K11DiagonalRms();
        if (solver == 1)
            AddToCourseDiagonal(shift);
        else
            direct_solver->addToDiagonal(shift);
        lib3::LoadRigidModeVectors();
    }
    FactorPreconditioner();
    // The vertex matrix does not change between the p levels: later levels read this factor back.
    if (solver == 1 && solve_mode < 2 && p_stage != 0)
        StoreCourseFactor();
}

// A parked factor counts as existing, so that it is read back instead of being built again.
bool CourseFactorExists() { return solver == 1 ? CourseFactorReady() || CourseFactorStored() : direct_solver != nullptr; }

} // namespace

double K11DiagonalRms()
{
    if (k11.n == 0)
        return 0.0;
    double sum = 0.0;
    if (six_dof_model) {
        // The indices are where the rows of a packed upper triangle begin, with row lengths 6, 5,
        // 4, 3, 2 and 1, which makes them the diagonal entries.
        for (int32_t i = 0; i < k11.n; ++i)
            for (int d : {0, 6, 11, 15, 18, 20})
                sum += k11.diag6[i].a[d] * k11.diag6[i].a[d];
        return std::sqrt(sum / (6.0 * k11.n));
    }
    for (int32_t i = 0; i < k11.n; ++i) {
        const SymMat3d& d = k11.diag[i];
        sum += d.xx * d.xx + d.yy * d.yy + d.zz * d.zz;
    }
    return std::sqrt(sum / (3.0 * k11.n));
}

void DiscardCourseFactor()
{
    // The parked copy is invalidated too; otherwise a factor of the old matrix could be read back
    // later.
    FreeCourseFactor(true);
    if (!direct_solver)
        return;
    direct_solver->release();
    delete direct_solver;
    direct_solver = nullptr;
}

void FillB1B2()
{
    // The constrained matrix Ct A C of contacts comes with the contact set-up.
    if (ModelHasContacts(false))
        FatalError(1, "Solving models with contacts is not available");
    const double start = GetTime(0);
    DiscardCourseFactor();
    if (solver == 1) {
        if (six_dof_model)
            FormSparseCourseModel6(k11);
        else
            FormSparseCourseModel(k11);
    } else {
        direct_solver = new DirectSolver;
        direct_solver->init(k11.n, k11.n_adj, six_dof_model ? 6 : 3);
        direct_solver->setMatrix(k11);
        direct_solver->setMethod(solver == 3 ? DirectSolver::METHOD_SIMPLICIAL : DirectSolver::METHOD_SUPERNODAL);
    }
    solver_log.fill_b1b2_time.add(GetTime(0) - start);
}

void FactorPreconditioner()
{
    const double start = GetTime(0);
    bool ok = Factorise();
    bool escalated = false;
    // A failed factorisation leaves its storage partly overwritten, so each retry raises the
    // spring, adds it to k11 and fills again from there. The loop ends on success or when the
    // spring can rise no further. The time of a refill enters both the fill and the factor
    // timings.
    while (!ok && spring.canEscalate()) {
        spring.escalate();
        escalated = true;
        Warning(3, "Non positive definite preconditioner. Adding soft spring %.3g", spring.value());
        AddSoftSpring(spring.value());
        FillB1B2();
        ok = Factorise();
    }
    if (escalated && node_components.componentCount() > 1)
        AddLogRecord(&indicator, SOFT_SPRING_ADDED, nullptr);
    if (!ok)
        PreconditionerFailure();
    // The internal factorisation reports its size when the model is formed.
    if (solver != 1) {
        const int32_t blocks = direct_solver->factorNonZeros();
        solver_log.sparse_non_zeros = static_cast<uint32_t>(blocks);
        // Whole-number division: 1000 blocks over 300 rows are logged as 3.
        solver_log.sparse_ratio = k11.n > 0 ? blocks / k11.n : 0;
    }
    solver_log.factor_b1b2_time.add(GetTime(0) - start);
}

void PrepareCourseFactor()
{
    if (!six_dof_model && spring.isOff() && RigidModesNeedShift())
        ShiftForRigidModes();
    if (!CourseFactorExists()) {
        BuildAndFactor();
        return;
    }
    if (SoftSpringNeedsReapply())
        AddSoftSpring(spring.value());
    if (solver == 1 && !CourseFactorReady())
        RestoreCourseFactor();
}

void SolveCourseLevel(Vec3d* x, double eps)
{
    const double start = GetTime(0);
    PrepareCourseFactor();
    // In later cycles only the factor is made ready and x stays as it is.
    if (p_cycle == 0) {
        std::memset(x, 0, sizeof(Vec3d) * static_cast<size_t>(k11.n));
        double eps0 = eps;
        // For eps below 1 this tightens the tolerance: 1e-4 becomes 1e-8, or about 1.6e-5 with
        // contacts.
        if (RigidModeVectorsStored() && thermal)
            eps0 = ModelHasContacts(false) ? std::pow(eps, 1.2) : eps * eps;
        SolveLevelZero(x, eps0);
    }
    solver_log.solve_coarse_model.add(GetTime(0) - start);
}

void SolveCourseLevel6(Vec6d* x, double eps)
{
    const double start = GetTime(0);
    PrepareCourseFactor();
    std::memset(x, 0, sizeof(Vec6d) * static_cast<size_t>(k11.n));
    SolveLevelZero6(x, eps);
    solver_log.solve_coarse_model.add(GetTime(0) - start);
}

// Solves in place: v enters as the right-hand side and leaves as the solution. Needs a factored
// direct_solver, which solver 1 does not create.
void SolveDirect(Vec3d* v)
{
    const double start = GetTime(0);
    direct_solver->setRhs(v);
    direct_solver->solve();
    direct_solver->getSolution(v);
    solver_log.solve_sparse_time.add(GetTime(0) - start);
}

void SolveDirect6(Vec6d* v)
{
    const double start = GetTime(0);
    direct_solver->setRhs6(v);
    direct_solver->solve();
    direct_solver->getSolution6(v);
    solver_log.solve_sparse_time.add(GetTime(0) - start);
}

namespace lib3 {
void SolveCourseModel(Vec3d* z, const Vec3d* r)
{
    // ApplyCourseModel works in place, so the copy keeps r intact; the two arrays must not
    // overlap.
    std::memcpy(z, r, sizeof(Vec3d) * static_cast<size_t>(k11.n));
    ApplyCourseModel(z);
}
} // namespace lib3

namespace lib6 {
void SolveCourseModel(Vec6d* z, const Vec6d* r)
{
    std::memcpy(z, r, sizeof(Vec6d) * static_cast<size_t>(k11.n));
    ApplyCourseModel6(z);
}
} // namespace lib6
