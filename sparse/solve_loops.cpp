#include "sparse/solve_loops.h"

#include <cmath>

#include "contact/contact_library.h"
#include "control/base/indicator.h"
#include "sparse/coarse_model.h"
#include "sparse/conjugate_gradients.h"
#include "sparse/globals.h"
#include "sparse/solve_entry.h"

namespace {

// Runs the constrained solve until a pass changes nothing. A pass that diverged raised the
// soft spring: the coarse model is built and factorised again with it before the next pass.
template <typename Value, typename ValueF, typename Solve>
void SolveUntilSettled(Value* x, ValueF* rhs, double eps, Solve solve)
{
    indicator.checkCancel();
    int32_t mask = solve(x, rhs, eps);
    while (mask == SPRING_RAISED) {
        DiscardCourseFactor();
        PrepareCourseFactor();
        indicator.checkCancel();
        mask = solve(x, rhs, eps);
    }
}

} // namespace

void SolveLevelZero(Vec3d* x, double eps)
{
    SolveUntilSettled(x, k11.rhs, eps, lib3::SolveConstrainedPCG);
}

void SolveLevelZero6(Vec6d* x, double eps)
{
    SolveUntilSettled(x, k11.rhs6, eps, lib6::SolveConstrainedPCG);
}

void SolveWithSwitching(Vec3d* x, double eps, bool zeroStart)
{
    // Models with contacts do not reach the refined levels (their coarse model is refused),
    // so a pass ends with nothing switched or with a raised spring.
    const double eps_refined = std::pow(eps, 0.6);
    RestartFromCourseLevel(x, eps_refined, zeroStart);
    for (;;) {
        indicator.checkCancel();
        int32_t mask = SolvePCG(x, eps_refined);
        if (mask == SPRING_RAISED) {
            DiscardCourseFactor();
            RestartFromCourseLevel(x, eps_refined, zeroStart);
            mask = SolvePCG(x, eps_refined);
        }
        if (mask == 0)
            return;
    }
}
