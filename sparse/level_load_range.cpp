/*
 * Tests a level's right-hand sides, three or six components per row, and raises a fatal error when
 * one does not fit a float.
 */
#include "sparse/level_load_range.h"

#include "control/base/fatal_codes.h"
#include "control/base/fatal_error.h"
#include "control/base/finite_values.h"
#include "control/globals.h"
#include "sparse/globals.h"

namespace {

template <typename Component, size_t N, typename Vec>
bool RowsFitFloat(const Vec* rhs, int32_t n)
{
    // A null array or a count of zero passes, since it holds no entry that could fail.
    for (int32_t i = 0; rhs && i < n; ++i)
        if (!AllFitFloat(reinterpret_cast<const Component*>(&rhs[i]), N))
            return false;
    return true;
}

} // namespace

bool LevelLoadsFitFloat()
{
    // A six-dof model keeps its vertex loads in rhs6 as floats, other models in rhs as doubles.
    const bool vertex = six_dof_model ? RowsFitFloat<float, 6>(k11.rhs6, k11.n) : RowsFitFloat<double, 3>(k11.rhs, k11.n);
    if (!vertex || p_cycle < 1)
        return vertex;
    return RowsFitFloat<double, 3>(k22.rhs, k22.diag_count) && RowsFitFloat<double, 3>(k22_faces.rhs, k22_faces.diag_count);
}

void RequireFixedLoadsFitFloat()
{
    if (!LevelLoadsFitFloat())
        FatalError(FATAL_BAD_MODEL_DATA, "The loads of the model give a load that is not finite");
}
