/*
 * Parks a level solution as one work-file block per level and reads the blocks back. They lie back
 * to back in values with the vertex rows first, so a block's place is the sum of the sizes before
 * it, and the dof counts must not change between store and restore.
 */
#include "control/base/fatal_error.h"
#include "control/level_solution.h"
#include "control/model/dof_classes.h"
#include "control/staging/level_staging.h"
#include "sparse/globals.h"
#include "sparse/level/entity_dofs.h"

namespace {

int64_t BlockValues(int32_t i) { return i == 0 ? k11.n : NewDofNodeCount(i); }

// The values a level solution holds in memory: every dof node from p_cycle 1 on.
int64_t Capacity() { return p_cycle > 0 ? n_unknown_nodes : k11.n; }

} // namespace

void StoreLevelSolutions(level_solution_t* solution)
{
    const int32_t blocks = p_cycle == 0 ? 1 : p_cycle + 1;
    int64_t next = 0;
    for (int32_t i = 0; i < blocks && i < 6; ++i) {
        const int64_t n = solution->values ? BlockValues(i) : 0;
        if (next + n > Capacity())
            InternalError("Level solution block %d lies outside its values", i);
        // Without values every block is parked empty.
        ParkBlock(solution->offset[i], {{n > 0 ? solution->values + next : nullptr, BytesOf<Vec3d>(n)}});
        next += n;
    }
}

void RestoreLevelSolutions(level_solution_t* solution, int32_t levels)
{
    // The default leaves out the current level's own block: at p_cycle 2 only blocks 0 and 1 are
    // read.
    if (levels < 0)
        levels = p_cycle;
    if (!solution->values)
        return;
    int64_t next = 0;
    for (int32_t i = 0; i < levels && i < 6; ++i) {
        const int64_t n = BlockValues(i);
        if (n <= 0)
            continue;
        if (next + n > Capacity())
            InternalError("Level solution block %d lies outside its values", i);
        // A missing block is fatal because its range in values would otherwise pass for a
        // solution.
        if (!RestoreBlock(solution->offset[i], "level solution block", {{solution->values + next, BytesOf<Vec3d>(n)}}))
            FatalError(FATAL_WORK_FILE_READ, "Level solution block %d was never stored", i);
        next += n;
    }
}

// One more than p_cycle takes in the current level's block as well.
void RestoreAllLevelSolutions(level_solution_t* solution) { RestoreLevelSolutions(solution, p_cycle + 1); }
