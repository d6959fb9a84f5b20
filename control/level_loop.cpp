#include "control/level_loop.h"

#include <cmath>
#include <cstring>

#include "contact/contact_library.h"
#include "control/allocation.h"
#include "control/dof_classes.h"
#include "control/globals.h"
#include "control/level_solution.h"
#include "control/model.h"
#include "control/work_file.h"
#include "elements/assembly.h"
#include "elements/nodal_arrays.h"
#include "sparse/block_graphs.h"
#include "sparse/globals.h"
#include "sparse/solve_entry.h"

namespace {

double VertexRhsNorm()
{
    double sum = 0.0;
    if (six_dof_model) {
        for (int32_t i = 0; i < k11.n; ++i) {
            const Vec6f& f = k11.rhs6[i];
            for (double c : {f.tx, f.ty, f.tz, f.rx, f.ry, f.rz})
                sum += c * c;
        }
    } else {
        for (int32_t i = 0; i < k11.n; ++i) {
            const Vec3f& f = k11.rhs[i];
            sum += static_cast<double>(f.x) * f.x + static_cast<double>(f.y) * f.y + static_cast<double>(f.z) * f.z;
        }
    }
    return std::sqrt(sum);
}

bool ContactsLoadTheModel()
{
    return six_dof_model ? lib6::contactManager->hasPrescribedGap : lib3::contactManager->hasPrescribedGap;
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
    const bool loaded = VertexRhsNorm() != 0.0 || ContactsLoadTheModel();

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
    // The first level's block lies at its own offset; later levels add theirs behind it.
    solution->offset[0] = work_file.seekStored(solution->offset[0]);
    work_file.write(solution->values, sizeof(Vec3d), static_cast<uint64_t>(solution->n));
    std::free(solution->values);
    solution->values = nullptr;
    first_level_mark = 2;
}
