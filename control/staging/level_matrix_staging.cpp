/*
 * Allocates, clears, parks, restores and frees the level block matrices, and passes k11 to its own
 * store and restore calls. The set of blocks grows with p_cycle: k12 and k22 from 1, the blocks
 * with faces and edge levels from 2, k22_face_levels from 3. Storing notes two group counts in
 * level_staging that a later restore passes back, so one cycle's store must come before the next
 * cycle's restore.
 */
#include "control/base/allocation.h"
#include "control/base/zero_fill.h"
#include "control/globals.h"
#include "control/staging/level_staging.h"
#include "sparse/coarse/coarse_model_storage.h"
#include "sparse/globals.h"
#include "sparse/level/level_storage.h"

namespace {

// The level's value arrays are new: the team clears them.
void ZeroK12(k12_matrix_t& k)
{
    ZeroFill(k.mat, k.nnz, omp);
    ZeroFill(k.mat2, k.nnz, omp);
}

void ZeroK22(k22_matrix_t& k)
{
    ZeroFill(k.mat, k.n_adj, omp);
    ZeroFill(k.diag, k.diag_count, omp);
    ZeroFill(k.rhs, k.diag_count, omp);
    ZeroFill(k.mat2, k.n_adj, omp);
    ZeroFill(k.diag2, k.diag_count, omp);
}

void FreeGraphValues(graph_d_t& g)
{
    FreeArray(g.rhs);
    FreeArray(g.rhs6);
    FreeArray(g.offdiag);
    FreeArray(g.diag);
    FreeArray(g.offdiag6);
    FreeArray(g.diag6);
    FreeArray(g.offdiag2);
    FreeArray(g.diag2);
    FreeArray(g.offdiag6_2);
    FreeArray(g.diag6_2);
    g.freeStructure();
}

} // namespace

void StoreK11Structure() { Store(&k11, false); }

void RestoreK11Structure() { RestoreGraphStructureAlloc(&k11); }

void StoreK11Values() { StoreGraphValues(&k11); }

void RestoreK11Values() { RestoreGraphValues(&k11); }

void AllocLevelMatrices()
{
    AllocGraph(&k11);
    if (p_cycle >= 1) {
        AllocK12Values(&k12);
        AllocK22Values(&k22);
    }
    if (p_cycle >= 2) {
        AllocK12Values(&k12_faces);
        AllocK12Values(&k22_edge_levels);
        AllocK22Values(&k22_faces);
        AllocK12Values(&k22_edge_faces);
    }
    // This block serves its own cycle only: neither StoreLevelMatrices nor RestoreLevelMatrices
    // touches it.
    if (p_cycle >= 3)
        AllocK12Values(&k22_face_levels);
}

void ZeroLevelMatrices()
{
    // There is no test of p_cycle here; each block is cleared by its own counts. k11 and
    // k12_active are not cleared.
    for (k12_matrix_t* k : {&k12, &k12_faces, &k22_edge_levels, &k22_edge_faces, &k22_face_levels})
        ZeroK12(*k);
    ZeroK22(k22);
    ZeroK22(k22_faces);
}

void StoreLevelMatrices()
{
    // The first level has only k11, which is parked by StoreK11Structure and StoreK11Values.
    if (p_cycle == 0)
        return;
    StoreK12LevelValues(&k12);
    StoreK22LevelValues(&k22);
    if (p_cycle >= 2) {
        StoreK12LevelOneOrCurrent(&k12_faces);
        // The returned count is kept because RestoreLevelMatrices must ask for just as many
        // groups.
        level_staging.edge_face_groups = StoreK12AllLevels(&k22_edge_faces);
        level_staging.edge_level_groups = StoreK12PreviousLevel(&k22_edge_levels);
        StoreK22FirstLevelValues(&k22_faces);
    }
}

void RestoreLevelMatrices(int32_t level)
{
    if (level >= 2) {
        RestoreK12Levels(&k12, level - 1);
        RestoreK22LowerLevels(&k22);
    }
    // These blocks are first parked in cycle 2, so level 3 is the first that can read them back.
    if (level >= 3) {
        RestoreK12Levels(&k22_edge_levels, level_staging.edge_level_groups);
        // The count does not grow evenly: level 3 asks for 1, level 4 for 3.
        RestoreK12Levels(&k12_faces, level == 3 ? 1 : level - 1);
        RestoreK22FirstLevel(&k22_faces);
        RestoreK12Levels(&k22_edge_faces, level_staging.edge_face_groups);
    }
}

void ReleaseLevelMatrices()
{
    FreeGraphValues(k11);
    // k12_active is freed here too, although AllocLevelMatrices does not allocate it.
    for (k12_matrix_t* k : {&k12, &k12_faces, &k12_active, &k22_edge_levels, &k22_edge_faces, &k22_face_levels})
        FreeK12Matrix(k);
    FreeK22Matrix(&k22);
    FreeK22Matrix(&k22_faces);
}
