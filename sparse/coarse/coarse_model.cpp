#include "sparse/coarse/coarse_model.h"

#include <cmath>
#include <limits>
#include <cstring>
#include <optional>

#include "contact/contact_library.h"
#include "control/base/allocation.h"
#include "control/base/clocks.h"
#include "control/base/fatal_error.h"
#include "control/base/indicator.h"
#include "control/base/messages.h"
#include "control/base/solver_log.h"
#include "control/globals.h"
#include "sparse/coarse/direct_solver.h"
#include "sparse/coarse/sparse_course_model.h"
#include "sparse/globals.h"
#include "sparse/iterations/mechanisms.h"
#include "sparse/iterations/soft_spring.h"
#include "sparse/level/level_matrices.h"

DirectSolver* direct_solver = nullptr;

namespace {

bool RigidModesNeedShift()
{
    return lib3::rigidModes.activeCount() > 0 && !lib3::rigidModes.useVectors;
}

void AddToDiagonal3(double x)
{
    for (int32_t i = 0; i < k11.n; ++i) {
        k11.diag[i].xx += x;
        k11.diag[i].yy += x;
        k11.diag[i].zz += x;
    }
}

// The shift ShiftForRigidModes put on the diagonal of k11, 0 when none.
double rigid_mode_shift = 0.0;

// Holds the model while rigid modes exist whose vectors are not known yet: a small shift,
// once per assembled matrix.
void ShiftForRigidModes()
{
    const double first = k11.diag[0].xx;
    if (std::isnan(soft_spring_stamp) || std::fabs(first - soft_spring_stamp) > 1e-6 * std::fabs(first)) {
        rigid_mode_shift = 1e-5 * K11DiagonalRms();
        AddToDiagonal3(rigid_mode_shift);
        soft_spring_stamp = k11.diag[0].xx;
    }
}

bool Factorise()
{
    smallest_pivot_t pivot;
    bool factored;
    if (solver == 1) {
        factored = FactorCourseBlocks(&pivot);
    } else {
        factored = direct_solver->factor() == 0;
        pivot.ratio = direct_solver->smallestPivot(false, &pivot.block);
        pivot.rotation_ratio = direct_solver->smallestPivot(true, &pivot.rotation_block);
    }
    return CoarseFactorHolds(factored, pivot);
}

// C goes with the coarse model of a run with one level and of the preparation stage; runs
// with higher levels build it before their p-cycles, the load increments for every state
// they evaluate (its fixed contact slaves carry the motion still to be imposed).
void BuildConstraints()
{
    if (!ModelHasContacts(false) || solve_mode >= 2)
        return;
    if (!six_dof_model && !((solve_mode == 0 && p == 1) || solve_mode == 1))
        return;
    WithActiveManager([](auto& manager) { manager.BuildConstraintsMatrix(p_cycle > 0); });
}

// While Ct A C is handed to the factorisation, C and the float blocks of k12 and k22 wait in
// a file of their own, so that the memory holds only one of them; a fatal error meanwhile
// removes the file with the work file.
class ParkedBesideCoarseModel {
public:
    ParkedBesideCoarseModel()
    {
        _file.create((work_file.name() + ".c").c_str());
        lib3::ConstraintsMatrix& c = lib3::contactManager->C;
        c.store(_c, false);
        c.clear();
        if (k12.mat && k22.mat) {
            _k12 = park(k12.mat, k12.nnz);
            _k22 = park(k22.mat, k22.n_adj);
        }
    }
    ~ParkedBesideCoarseModel()
    {
        lib3::contactManager->C.restore(_c);
        if (_k12 >= 0) {
            unpark(k12.mat, _k12, k12.nnz);
            unpark(k22.mat, _k22, k22.n_adj);
        }
        _file.close();
    }
    ParkedBesideCoarseModel(const ParkedBesideCoarseModel&) = delete;
    ParkedBesideCoarseModel& operator=(const ParkedBesideCoarseModel&) = delete;

private:
    int64_t park(LevelBlock*& blocks, int32_t count)
    {
        const int64_t at = _file.seekStored(-1);
        _file.write(blocks, sizeof(LevelBlock), static_cast<uint64_t>(count));
        FreeArray(blocks);
        return at;
    }
    void unpark(LevelBlock*& blocks, int64_t at, int32_t count)
    {
        AllocIfAbsent(blocks, count);
        _file.seekStored(at);
        _file.read(blocks, sizeof(LevelBlock), static_cast<uint64_t>(count));
    }

    WorkFile& _file = companion_work_file;
    ConstraintsStorage _c{&_file, -1, 0};
    int64_t _k12 = -1, _k22 = -1;
};

// The matrix goes to the factorisation the option solver chose, without being factorised.
void HandToFactorisation(const graph_d_t& matrix)
{
    if (solver == 1) {
        if (six_dof_model)
            FormSparseCourseModel6(matrix);
        else
            FormSparseCourseModel(matrix);
        return;
    }
    direct_solver = new DirectSolver;
    direct_solver->init(matrix.n, matrix.n_adj, six_dof_model ? 6 : 3);
    direct_solver->setMatrix(matrix);
    direct_solver->setMethod(solver == 3 ? DirectSolver::METHOD_SIMPLICIAL : DirectSolver::METHOD_SUPERNODAL);
}

void BuildAndFactor()
{
    BuildConstraints();
    if (!spring.isOff()) {
        Message("Adding soft spring %.3g\n", spring.value());
        AddSoftSpring(spring.value());
        if (node_components.componentCount() > 1)
            AddLogRecord(&indicator, SOFT_SPRING_ADDED, nullptr);
    }
    FillB1B2();
    if (spring.isOff() && lib3::rigidModes.vectorsStored()) {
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

bool CourseFactorExists() { return solver == 1 ? CourseFactorReady() || CourseFactorStored() : direct_solver != nullptr; }

} // namespace

double K11DiagonalRms()
{
    if (k11.n == 0)
        return 0.0;
    double sum = 0.0;
    if (six_dof_model) {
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
    FreeCourseFactor(true);
    if (!direct_solver)
        return;
    direct_solver->release();
    delete direct_solver;
    direct_solver = nullptr;
}

void FillB1B2()
{
    const double start = GetTime(0);
    DiscardCourseFactor();
    if (ModelHasContacts(false)) {
        graph_d_t constrained;
        WithActiveManager([&](auto& manager) { manager.BuildConstrainedRealPart(constrained, k11, k12, k22); });
        std::optional<ParkedBesideCoarseModel> parked;
        if (!six_dof_model)
            parked.emplace();
        HandToFactorisation(constrained);
    } else {
        HandToFactorisation(k11);
    }
    solver_log.fill_b1b2_time.add(GetTime(0) - start);
}

void FactorPreconditioner()
{
    const double start = GetTime(0);
    const bool spring_was_off = spring.isOff();
    bool ok = Factorise();
    bool escalated = false;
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
    if (escalated && spring_was_off && ModelNeedsNoSpring())
        CheckSpringHoldsNoMechanism();
    // The internal factorisation reports its size when the model is formed.
    if (solver != 1) {
        const int32_t blocks = direct_solver->factorNonZeros();
        solver_log.sparse_non_zeros = static_cast<uint32_t>(blocks);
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

void RemoveRigidModeShift()
{
    // A matrix assembled since the shift never had it.
    if (rigid_mode_shift != 0.0 && k11.diag && k11.n > 0 && k11.diag[0].xx == soft_spring_stamp) {
        AddToDiagonal3(-rigid_mode_shift);
        soft_spring_stamp = std::numeric_limits<double>::quiet_NaN();
    }
    rigid_mode_shift = 0.0;
}

void SolveDirect(Vec3d* v)
{
    const double start = GetTime(0);
    direct_solver->setRhs(v);
    direct_solver->solve();
    direct_solver->getSolution(v);
    solver_log.solve_sparse_time.add(GetTime(0) - start);
}

SupernodalSolve* CourseTeamSolve() { return solver != 1 && direct_solver ? direct_solver->partSolve() : nullptr; }

void SolveDirect(Vec3d* v, SupernodalSolve& team, const team_share_t& me)
{
    if (me.id == 0)
        direct_solver->setRhs(v);
    me.barrier();
    team.solve(direct_solver->rhs, direct_solver->solution, me);
    if (me.id == 0)
        direct_solver->getSolution(v);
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
