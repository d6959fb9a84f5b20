#include "sparse/iterations/mechanisms.h"

#include <algorithm>
#include <vector>

#include "contact/contact_library.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "sparse/coarse/coarse_model.h"
#include "sparse/coarse/sparse_course_model.h"
#include "sparse/globals.h"
#include "sparse/iterations/soft_spring.h"

namespace {

// A sound model's smallest coarse pivot keeps more than MECHANISM_PIVOT_RATIO of its
// diagonal entry, a model that moves without strain keeps rounding: over the models of the
// tests, both solvers, the sound ones kept at least 1e-6 (thin plates, a slender beam,
// bonded, contact and mixed models), hinged boxes 7e-15 to 1e-14. In the rotations (each
// with its drilling tie) the sound supported models kept at least 4e-6, shell strips turning
// about a line of solid nodes 1.4e-14 to 6.3e-12 in any frame.
constexpr double MECHANISM_PIVOT_RATIO = 1e-10;

// The work of a uniform unit load on the nodes' translations, times the RMS of the vertex
// diagonal, over the load's square: near 1 for a compact part, growing with slenderness, and
// about cos^2 / spring for a part only the spring holds, cos the share of the load that
// turns it. Measured: 5.6e4 on the sound mixed models of the tests whose factor failed in
// the rotations, 9e10 and 1.6e11 on a hinged shell fin and strip (spring 1e-12).
constexpr double MECHANISM_PROBE_WORK = 1e9;

// Only the drilling tie of mixed models gives every shell rotation a stiffness to judge a
// pivot against: in a model of shells alone the turn of a flat part about its normal has none,
// and a sound plate on pins with its turns free must not read as a mechanism.
bool RotationsJudged() { return model_type == MT_MIXED; }

} // namespace

bool CoarseFactorHolds(bool factored, const smallest_pivot_t& pivot)
{
    if (factored && pivot.block >= 0)
        Message("Smallest pivot of the coarse factor: %.3g of its diagonal\n", pivot.ratio);
    if (factored && pivot.rotation_block >= 0)
        Message("Smallest rotational pivot of the coarse factor: %.3g of its diagonal\n", pivot.rotation_ratio);
    if (solution_type != ST_STRESS || !spring.isOff())
        return factored;
    // A translational pivot that failed or vanished beside its diagonal entry: the factor is
    // singular there, to rounding at best. A part turning about a line of nodes may leave its
    // vanished pivot in a rotation instead; a rotation whose factorisation failed outright is
    // left to the soft spring and its probe.
    int32_t block = -1;
    if (pivot.block >= 0 && pivot.ratio < MECHANISM_PIVOT_RATIO)
        block = pivot.block;
    else if (factored && RotationsJudged() && pivot.rotation_block >= 0 && pivot.rotation_ratio < MECHANISM_PIVOT_RATIO)
        block = pivot.rotation_block;
    if (block >= 0 && ModelIsSupported())
        FatalError(FATAL_RIGID_BODY_MODES, "The model is a mechanism: it moves without strain at node %d",
                   DofNodeToEntity(block).entity);
    return factored && block < 0;
}

void CheckSpringHoldsNoMechanism()
{
    if (solution_type != ST_STRESS || six_dof_model || ModelHasContacts(false) || k11.n == 0)
        return;
    const double scale = K11DiagonalRms();
    std::vector<char> translation(static_cast<size_t>(k11.n));
    double loaded = 0.0;
    for (int32_t i = 0; i < k11.n; ++i) {
        translation[i] = !DofNodeToEntity(i).rotational;
        loaded += translation[i] ? 1.0 : 0.0;
    }
    if (loaded == 0.0)
        return;
    std::vector<Vec3d> x(static_cast<size_t>(k11.n));
    double largest = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
        for (int32_t i = 0; i < k11.n; ++i) {
            x[i] = Vec3d{};
            if (translation[i])
                (&x[i].x)[axis] = 1.0;
        }
        ApplyCourseModel(x.data());
        double work = 0.0;
        for (int32_t i = 0; i < k11.n; ++i)
            if (translation[i])
                work += (&x[i].x)[axis];
        largest = std::max(largest, work * scale / loaded);
    }
    if (largest > MECHANISM_PROBE_WORK)
        FatalError(FATAL_RIGID_BODY_MODES, "The model is a mechanism: a part of it turns, held by the soft spring alone");
}
