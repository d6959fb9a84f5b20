#include "control/level_loop.h"

#include <cstring>

#include "contact/contact_library.h"
#include "control/base/allocation.h"
#include "control/base/work_file.h"
#include "control/dof_classes.h"
#include "control/globals.h"
#include "control/level_solution.h"
#include "control/level_staging.h"
#include "control/model.h"
#include "elements/assembly.h"
#include "elements/nodal_arrays.h"
#include "elements/p_refinement.h"
#include "sparse/block_graphs.h"
#include "sparse/globals.h"
#include "sparse/solve_entry.h"

namespace {

double VertexRhsNorm()
{
    return six_dof_model ? NormArrayVec6f(k11.rhs6, k11.n) : NormArrayVec3f(k11.rhs, k11.n);
}

} // namespace

void SolveFirstLevel(level_solution_t* solution)
{
    first_level_mark = 1;
    k11.keepUpper();
    AllocGraphValues(&k11);
    if (six_dof_model)
        n_unknown_nodes = k11.n;

    assembly_state_t state;
    AssembleSystem(0, &state);
    const bool loaded = VertexRhsNorm() != 0.0 || ModelContactsLoadTheModel();

    if (six_dof_model) {
        shell_solution.items.assign(static_cast<size_t>(n_unknown_nodes), Vec6d{});
        if (loaded)
            SolveLinearSystem6(shell_solution.items.data());
        shell_solution.store();
        first_level_mark = 2;
        return;
    }

    solution->n = n_unknown_nodes;
    solution->values =
        static_cast<Vec3d*>(Allocate(sizeof(Vec3d) * static_cast<size_t>(solution->n), nullptr));
    if (p == 1 && loaded)
        SolveLinearSystem(solution);
    else
        std::memset(solution->values, 0, sizeof(Vec3d) * static_cast<size_t>(solution->n));
    StoreLevelSolutions(solution);
    PostProcessPCycle(solution->values, solution->n);
    std::free(solution->values);
    solution->values = nullptr;
    first_level_mark = 2;
}
