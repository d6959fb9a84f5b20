/*
 * Runs the solve of an assembled level: the solution is cleared, solved through the coarse level
 * and, if rigid modes remain active on the last level, solved a second time with them projected
 * out. The k11 values and loads are freed at the end, so they must be assembled again before
 * another solve. The six-dof path has no second pass.
 */
#include "sparse/solve_entry.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "contact/contact_library.h"
#include "control/base/allocation.h"
#include "control/base/clocks.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/dof_classes.h"
#include "control/globals.h"
#include "control/level_solution.h"
#include "control/model.h"
#include "control/node_fixes.h"
#include "elements/nodal_arrays.h"
#include "sparse/coarse_model.h"
#include "sparse/coord_systems.h"
#include "sparse/globals.h"

namespace {

// The rigid modes of every component, counted from the fixed directions of its nodes, become
// vectors the solver projects out; then the level is solved again from its solution.
void RemoveRigidModes(level_solution_t* x, double eps)
{
    lib3::RigidModes& modes = lib3::rigidModes;
    modes.useVectors = 1;
    modes.activeCount();
    modes.init(&node_components.n);
    for (int32_t c = 0; c < node_components.n; ++c)
        for (int32_t at = node_components.starts[c]; at < node_components.starts[c + 1]; ++at) {
            // The nodes of component c are the entries starts[c] up to, but not including,
            // starts[c + 1] of vertex.
            const int32_t node = node_components.vertex[at];
            const uint32_t mask = node_fixes ? NodeFixMask(node_fixes[node].flags) : 0;
            // A node without fixes constrains no mode. Skipping it also guarantees that node_fixes
            // is not null where the rotation is taken below.
            if (mask == 0)
                continue;
            const Vec3f& xyz = node_xyz[node];
            const Vec3d point{xyz.x, xyz.y, xyz.z};
            const Mat3d frame = *NodeRotation(&node_fixes[node], &point);
            modes.addConstraints(c, mask, &frame, point);
        }
    modes.storeVectors();
    lib3::contactManager->switchingDisabled = true;
    DiscardDirectSolver();
    Message("norm (x) before solution = %.4g\n", std::sqrt(DotArrayVec3d(x->values, x->values, n_unknown_nodes)));
    // The values are not cleared here, unlike before the first solve, so this pass gets the first
    // solution as its start.
    SolveCourseLevel(x->values, eps);
    lib3::FreeRigidModeVectors();
}

} // namespace

void FreeSolverData()
{
    FreeArray(k11.offdiag);
    FreeArray(k11.diag);
    FreeArray(k11.offdiag6);
    FreeArray(k11.diag6);
    FreeArray(k11.rhs);
    FreeArray(k11.rhs6);
}

void SolveLinearSystem(level_solution_t* x)
{
    if (x->n < 1 || x->n > n_unknown_nodes)
        FatalError(1, "Illegal array size");
    // This mode returns a zero solution without solving; the k11 arrays stay allocated and no
    // solver time is booked.
    if (solve_mode == 1) {
        std::memset(x->values, 0, sizeof(Vec3d) * static_cast<size_t>(x->n));
        return;
    }
    const double cpu0 = GetTime(1);
    const double eps = epsCG;
    std::memset(x->values, 0, sizeof(Vec3d) * static_cast<size_t>(x->n));
    SolveCourseLevel(x->values, eps);

    const bool last_level = p_cycle == p - 1;
    // Active modes whose vectors were already in use during the solve only need those vectors
    // freed. Otherwise the second pass waits for the last level; with p = 2 that is p_cycle 1.
    if (lib3::rigidModes.activeCount() > 0 && lib3::rigidModes.useVectors)
        lib3::FreeRigidModeVectors();
    else if (lib3::rigidModes.activeCount() > 0 && last_level)
        RemoveRigidModes(x, eps);

    FreeSolverData();
    std::fflush(stdout);
    // The booked time includes the rigid mode pass when there was one.
    timing_table.rows[TimingTable::SOLVER].add(GetTime(1) - cpu0);
}

void SolveLinearSystem6(Vec6d* x)
{
    std::memset(x, 0, sizeof(Vec6d) * static_cast<size_t>(k11.n));
    SolveCourseLevel6(x, epsCG);
    lib6::FreeRigidModeVectors();
    FreeSolverData();
    std::fflush(stdout);
}
