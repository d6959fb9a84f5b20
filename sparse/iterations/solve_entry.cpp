#include "sparse/iterations/solve_entry.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "contact/contact_library.h"
#include "control/base/allocation.h"
#include "control/base/clocks.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/base/solver_log.h"
#include "control/globals.h"
#include "control/level_solution.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "control/model/node_fixes.h"
#include "control/model/tagged_records.h"
#include "control/staging/level_staging.h"
#include "elements/nodal_arrays.h"
#include "sparse/coarse/coarse_model.h"
#include "sparse/coarse/sparse_course_model.h"
#include "sparse/dirichlet_fixes.h"
#include "sparse/globals.h"
#include "sparse/iterations/conjugate_gradients.h"
#include "sparse/iterations/hierarchic_preconditioner.h"
#include "sparse/iterations/soft_spring.h"
#include "sparse/iterations/solve_loops.h"
#include "sparse/level/entity_dofs.h"
#include "sparse/level/topology_storage.h"
#include "sparse/whole_matrix_product.h"

namespace {

constexpr double MOST_RAISED_SPRING_SHARE = 1.0; // percent of the load

// A run that keeps a soft spring says how much of the load the spring carries: the share of
// the loads' work f . u that goes into the spring's energy. A spring the solver raised by
// itself holds parts the model leaves free; when it carries more than a small share of the
// load, the answer is the spring's, not the model's, and the run ends (the user's own spring
// is the user's choice, and stays a warning).
void ReportSoftSpringShare(const Vec3d* x, int32_t n)
{
    if (six_dof_model || spring.isOff())
        return;
    std::vector<Vec3d> f(static_cast<size_t>(n));
    Vec3d* rhs = f.data();
    GetRHS2(&rhs, n);
    const double work = DotArrayVec3d(x, f.data(), n);
    const double energy = SoftSpringEnergy(x);
    const double share = work > 0.0 ? 100.0 * energy / work : 100.0;
    if (!spring.hasValue() && energy > 0.0 && share > MOST_RAISED_SPRING_SHARE)
        FatalError(FATAL_RIGID_BODY_MODES,
                   "The soft spring the solver added carries %.3g%% of the load: the model is not supported", share);
    Warning(3, "The soft spring carries %.3g%% of the load", share);
}

// The rigid modes left by the fixes and by the contacts in their final states become vectors
// the solver projects out; then the level is solved again from its solution, without the
// diagonal shift that held the modes so far.
void RemoveRigidModes(level_solution_t* x, double eps)
{
    Resident<parked_model_arrays_t> model(level_staging.model_arrays);
    TopologyArraysGuard topology(TOPOLOGY_EDGE_NODES);
    std::optional<Resident<parked_node_fixes_t>> fixes(level_staging.node_fixes);
    const bool components_loaded = !node_components.starts && node_components.restore();
    if (!node_components.starts)
        InternalError("The node components are not built");
    lib3::RigidModes& modes = lib3::rigidModes;
    modes.useVectors = 1;
    modes.activeCount();
    modes.init(&node_components.n);
    AddFixesToRigidModes();
    fixes.reset();
    lib3::contactManager->addRigidModeConstraints(node_xyz);
    modes.storeVectors();
    if (components_loaded)
        node_components.free();
    lib3::contactManager->switchingDisabled = true;
    RemoveRigidModeShift();
    DiscardCourseFactor();
    Message("norm (x) before solution = %.4g\n", std::sqrt(DotArrayVec3d(x->values, x->values, n_unknown_nodes)));
    if (p_cycle == 0)
        SolveCourseLevel(x->values, eps);
    else
        SolveRefinedModel(x->values, eps, false);
    lib3::FreeRigidModeVectors();
}

} // namespace

void FreeSolverData()
{
    FreeK22Diagonal();
    FreeArray(k11.offdiag);
    FreeArray(k11.diag);
    FreeArray(k11.offdiag6);
    FreeArray(k11.diag6);
    FreeArray(k11.rhs);
    FreeArray(k11.rhs6);
    if (p_cycle > 0) {
        FreeK12Matrix(&k12);
        FreeK22Matrix(&k22);
    }
    if (p_cycle > 1) {
        FreeK12Matrix(&k12_faces);
        FreeK22Matrix(&k22_faces);
        FreeK12Matrix(&k22_edge_levels);
        FreeK12Matrix(&k22_edge_faces);
        FreeK12Matrix(&k22_face_levels);
    }
    FreeTransposedIndexes();
    FreeCourseFactor(false);
}

void SolveByCondensation(Vec3d* x, double eps, bool zeroStart)
{
    if (zeroStart)
        ZeroArrayVec3d(x, n_unknown_nodes);
    const double eps_refined = std::pow(eps, 0.6);
    SolveCourseLevel(x, eps_refined);
    if (info > 0) {
        PrintDiagRangeSymMat3d("k11", k11.diag, k11.n);
        PrintDiagRangeSymMat3d("k22", k22.diag, k22.diag_count);
    }
    // A divergence that raised the soft spring needs the coarse model factorised with it.
    while (SolveCondensedPCG(x, eps_refined).spring_raised) {
        DiscardCourseFactor();
        SolveCourseLevel(x, eps_refined);
        ZeroArrayVec3d(x + k11.n, n_unknown_nodes - k11.n);
    }
    std::memcpy(x, k11.rhs, sizeof(Vec3d) * static_cast<size_t>(k11.n));
    SubtractK12Product(x, x + k11.n);
    ApplyCourseModel(x);
    if (ModelHasContacts(true))
        lib3::contactManager->computeContactForces(x, x, true);
}

void SolveRefinedModel(Vec3d* x, double eps, bool zeroStart)
{
    const double start = GetTime(0);
    if (solveRM || lib3::rigidModes.vectorsStored() || ModelHasContacts(false))
        SolveWithSwitching(x, eps, zeroStart);
    else
        SolveByCondensation(x, eps, zeroStart);
    solver_log.refined_model_solve.add(GetTime(0) - start);
}

void SolveLinearSystem(level_solution_t* x)
{
    if (x->n < 1 || x->n > n_unknown_nodes)
        FatalError(FATAL_INTERNAL, "Illegal array size");
    if (solve_mode == 1) {
        std::memset(x->values, 0, sizeof(Vec3d) * static_cast<size_t>(x->n));
        return;
    }
    const double wall0 = GetTime(0);
    const double cpu0 = GetTime(1);
    const double eps = epsCG;
    const bool refined = p_cycle != 0 && p_stage != 0 && new_edge_dofs != 0;
    if (refined) {
        Message("n_dof = %d\n", n_unknown_nodes);
        SolveRefinedModel(x->values, eps, std::isnan(variable_load_params[0]));
    } else {
        std::memset(x->values, 0, sizeof(Vec3d) * static_cast<size_t>(x->n));
        SolveCourseLevel(x->values, eps);
    }

    const bool last_level = p_cycle == p - 1;
    if (p_cycle > 0 && last_level && new_edge_dofs != 0)
        CheckResidual(x->values, n_unknown_nodes);
    if (lib3::rigidModes.vectorsStored())
        lib3::FreeRigidModeVectors();
    else if (lib3::rigidModes.activeCount() > 0 && last_level)
        RemoveRigidModes(x, eps);
    if (last_level)
        ReportSoftSpringShare(x->values, refined ? n_unknown_nodes : k11.n);

    FreeSolverData();
    std::fflush(stdout);
    timing_table.rows[TimingTable::SOLVER].add(GetTime(1) - cpu0);
    solver_log.solve.add(GetTime(0) - wall0);
}

void SolveLinearSystem6(Vec6d* x)
{
    const double wall0 = GetTime(0);
    std::memset(x, 0, sizeof(Vec6d) * static_cast<size_t>(k11.n));
    SolveCourseLevel6(x, epsCG);
    lib6::FreeRigidModeVectors();
    FreeSolverData();
    std::fflush(stdout);
    solver_log.solve.add(GetTime(0) - wall0);
}
