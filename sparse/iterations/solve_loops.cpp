#include "sparse/iterations/solve_loops.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <vector>

#include "contact/contact_library.h"
#include "control/base/clocks.h"
#include "control/base/indicator.h"
#include "control/base/messages.h"
#include "control/base/solver_log.h"
#include "control/base/work_file.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/staging/level_staging.h"
#include "elements/assembly.h"
#include "elements/nodal_arrays.h"
#include "elements/vector_ops.h"
#include "sparse/coarse/coarse_model.h"
#include "sparse/curved_fixes.h"
#include "sparse/globals.h"
#include "sparse/iterations/conjugate_gradients.h"
#include "sparse/iterations/soft_spring.h"
#include "sparse/level/entity_dofs.h"
#include "sparse/whole_matrix_product.h"

namespace {

// More passes than this with closings and with openings: the contacts do not settle.
constexpr int32_t SWITCHING_PASS_LIMIT = 50;

// The passes of one loop that switched something, and the configurations they left after
// an opening.
class SwitchingPasses {
public:
    // Counts a pass with the change mask; true when the loop stops here with its warning:
    // too many passes both ways, or a configuration seen before.
    bool countAndCheck(int32_t mask)
    {
        ++_count;
        bool repeat = false;
        if (mask & 1)
            ++_closings;
        if (mask & 2) {
            ++_openings;
            repeat = !WithActiveManager([&](auto& manager) { return manager.pushStates(_history); });
        }
        if (std::min(_closings, _openings) > SWITCHING_PASS_LIMIT) {
            Warning(0, "Exceeded limit of contact switchings, last switch %.0f%%", 100.0 * LastSwitchFraction());
            return true;
        }
        if (repeat) {
            Warning(5, "Repeated contact configuration, last switch %.0f%%", 100.0 * LastSwitchFraction());
            return true;
        }
        return false;
    }
    int32_t count() const { return _count; }
    void reportTotal() const
    {
        if (_count > 0)
            Message("Contacts switched %d times\n", _count);
    }

private:
    static double LastSwitchFraction()
    {
        return WithActiveManager([](auto& manager) { return manager.switchFraction; });
    }

    int32_t _count = 0, _closings = 0, _openings = 0;
    ContactStatesHistory _history{4};
};

// The system of the contacts' new states: assembled again when a spring contact changed
// (its element stiffness), then the coarse model of the new C filled and factorised.
void PrepareNextPass(int32_t mask)
{
    if (mask & 4) {
        // On the refined level the hierarchic blocks are assembled afresh too, with the
        // level's fixes, as the level was first assembled.
        const bool refined = p_cycle >= 1;
        if (refined) {
            ZeroLevelMatrices();
            LoadDofMap(&dof_map);
        }
        assembly_state_t state;
        AssembleSystem(1, &state);
        if (refined)
            ApplyLevelFixes();
        if (!spring.isOff())
            AddSoftSpring(spring.value());
    }
    FillB1B2();
    FactorPreconditioner();
    FreeTransposedIndexes();
}

// The constrained solve of the first level until a pass changes nothing, the contacts
// repeat or do not settle. A pass that diverged raised the soft spring: the coarse model is
// built and factorised again with it before the next pass, which is no switching.
template <typename Value, typename ValueF, typename Solve>
void SolveUntilSettled(Value* x, ValueF* rhs, double eps, Solve solve)
{
    SwitchingPasses passes;
    indicator.checkCancel();
    cg_result_t result = solve(x, rhs, eps);
    while (result.spring_raised || result.switching_mask != 0) {
        if (result.spring_raised) {
            DiscardCourseFactor();
            PrepareCourseFactor();
        } else {
            if (passes.countAndCheck(result.switching_mask))
                break;
            Message("Contacts switched %d times\n", passes.count());
            PrepareNextPass(result.switching_mask);
        }
        indicator.checkCancel();
        result = solve(x, rhs, eps);
    }
    if (ModelHasContacts(false) && p == 1)
        passes.reportTotal();
}

// The dofs of this level's numbering range: all hierarchic dofs at the first refined level.
void ZeroNewDofs(Vec3d* x)
{
    const int32_t first = p_cycle == 1 ? k11.n : first_new_dof;
    ZeroArrayVec3d(x + first, n_unknown_nodes - first);
}

// Coarse factor ready; with zeroStart the dofs of this level's numbering range cleared.
void RestartFromCourseLevel(Vec3d* x, double eps, bool zeroStart)
{
    SolveCourseLevel(x, eps);
    if (zeroStart)
        ZeroNewDofs(x);
}

} // namespace

void SolveLevelZero(Vec3d* x, double eps)
{
    // The constrained iteration of the contact library takes float loads, as its 6-dof twin.
    std::vector<Vec3f> rhs(static_cast<size_t>(k11.n));
    for (int32_t i = 0; i < k11.n; ++i)
        rhs[static_cast<size_t>(i)] = Narrowed(k11.rhs[i]);
    SolveUntilSettled(x, rhs.data(), eps, lib3::SolveConstrainedPCG);
}

void SolveLevelZero6(Vec6d* x, double eps)
{
    SolveUntilSettled(x, k11.rhs6, eps, lib6::SolveConstrainedPCG);
}

void SolveCourseLevel(Vec3d* x, double eps)
{
    const double start = GetTime(0);
    PrepareCourseFactor();
    if (p_cycle == 0) {
        std::memset(x, 0, sizeof(Vec3d) * static_cast<size_t>(k11.n));
        double eps0 = eps;
        if (lib3::rigidModes.vectorsStored() && thermal)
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

void SolveWithSwitching(Vec3d* x, double eps, bool zeroStart)
{
    const double eps_refined = std::pow(eps, 0.6);
    RestartFromCourseLevel(x, eps_refined, zeroStart);
    SwitchingPasses passes;
    for (;;) {
        indicator.checkCancel();
        cg_result_t solve = SolvePCG(x, eps_refined);
        // Every retry may diverge again and raise the spring once more.
        while (solve.spring_raised) {
            DiscardCourseFactor();
            RestartFromCourseLevel(x, eps_refined, zeroStart);
            solve = SolvePCG(x, eps_refined);
        }
        // Only a switching pass of the contacts changes anything else.
        const int32_t mask = solve.switching_mask;
        if (mask == 0)
            break;
        if (passes.countAndCheck(mask))
            break;
        if (passes.count() >= switchings) {
            Message("------ number of switchings exceeds the limit set in the command line\n");
            break;
        }
        Message("Contacts switched %d times\n", passes.count());
        PrepareNextPass(mask);
        Message("WF_Size: %" PRId64 "\n", work_file.fileSize());
    }
    if (ModelHasContacts(false))
        passes.reportTotal();
}
