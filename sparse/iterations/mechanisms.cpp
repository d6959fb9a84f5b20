#include "sparse/iterations/mechanisms.h"

#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "sparse/coarse/sparse_course_model.h"
#include "sparse/iterations/soft_spring.h"

namespace {

// A sound model's smallest coarse pivot keeps more than MECHANISM_PIVOT_RATIO of its
// diagonal entry, a model that moves without strain keeps rounding: over the models of the
// tests, both solvers, the sound ones kept at least 1e-6 (thin plates, a slender beam,
// bonded, contact and mixed models), hinged boxes 7e-15 to 1e-14.
constexpr double MECHANISM_PIVOT_RATIO = 1e-10;

} // namespace

bool CoarseFactorHolds(bool factored, const smallest_pivot_t& pivot)
{
    if (factored && pivot.block >= 0)
        Message("Smallest pivot of the coarse factor: %.3g of its diagonal\n", pivot.ratio);
    // A translational pivot that failed or vanished beside its diagonal entry: the factor is
    // singular there, to rounding at best.
    const bool singular =
        solution_type == ST_STRESS && spring.isOff() && pivot.block >= 0 && pivot.ratio < MECHANISM_PIVOT_RATIO;
    if (singular && ModelIsSupported()) {
        const dof_node_owner_t owner = DofNodeToEntity(pivot.block);
        FatalError(FATAL_RIGID_BODY_MODES, "The model is a mechanism: it moves without strain at node %d",
                   owner.entity);
    }
    return factored && !singular;
}
