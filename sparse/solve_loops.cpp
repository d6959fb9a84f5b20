#include "sparse/solve_loops.h"

#include "contact/contact_library.h"
#include "control/base/indicator.h"
#include "sparse/coarse_model.h"
#include "sparse/globals.h"

namespace {

constexpr int32_t SPRING_RAISED = 0x10000;

// Runs the constrained solve until a pass changes nothing. A pass that diverged raised the
// soft spring: the coarse model is built and factorised again with it before the next pass.
template <typename Value, typename ValueF, typename Solve>
void SolveUntilSettled(Value* x, ValueF* rhs, double eps, Solve solve)
{
    indicator.checkCancel();
    int32_t mask = solve(x, rhs, eps);
    while (mask == SPRING_RAISED) {
        DiscardDirectSolver();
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
