#pragma once

// Products with the hierarchic block records of the current p level (k12, k22 and their
// face and level-coupling companions). Every record is a half matrix: a stored block B at
// (row dof r, column dof c) stands for B at (r, c) and its transpose at (c, r). The rows of
// a record come in level groups; a row's dof follows from its group and its entity (the
// vertex-system row itself, or the edge or face dof of the group's level).
//
// Vectors are windows of the whole-system vector: entry d - lo of v holds dof d for
// lo <= d < hi. A block whose dofs fall outside the windows it reads or writes is left out,
// so one record can feed the whole product, the vertex-hierarchic coupling or the
// hierarchic part alone.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "control/globals.h"
#include "elements/vectors.h"
#include "platform/sub_team.h"
#include "sparse/level/level_matrices.h"

// Loops over fewer items than this run on the calling thread: a parallel region costs more
// than it saves there. The threaded kernels give the same bits either way.
extern int64_t parallel_min_items;
inline bool RunsParallel(int64_t items) { return omp_auto != 0 && items >= parallel_min_items; }
// The team size of a loop over that many items.
inline int32_t LoopThreads(int64_t items) { return RunsParallel(items) ? std::max(omp, 1) : 1; }
// A loop over rows of blocks is judged by its work as well: a few rows of many blocks each
// (the vertex rows of the coupling, a ring's 1,008 of them holding 33,000 blocks) weigh as
// much as many light rows. Eight blocks count as one item.
inline bool RowsRunParallel(int64_t rows, int64_t blocks) { return RunsParallel(std::max(rows, blocks / 8)); }

struct dof_window_t {
    Vec3d* v = nullptr;
    int32_t lo = 0;
    int32_t hi = 0;
};

struct const_dof_window_t {
    const Vec3d* v = nullptr;
    int32_t lo = 0;
    int32_t hi = 0;
};

enum LevelRecord : int32_t {
    LR_K12 = 0,            // vertex-system rows x edge dofs
    LR_K12_FACES,          // vertex-system rows x face dofs
    LR_K22,                // edge dofs x edge dofs of the same level
    LR_K22_EDGE_LEVELS,    // edge dofs x edge dofs of higher levels
    LR_K22_FACES,          // face dofs x face dofs of the same level
    LR_K22_FACE_LEVELS,    // face dofs x face dofs of higher levels
    LR_K22_EDGE_FACES,     // edge dofs x face dofs
    LR_COUNT
};

// The records that hold blocks at the current p_cycle, in the order of the products.
bool LevelRecordInUse(LevelRecord record);

// Dof of row `row` of a record, -1 when its entity has no dof at the group's level.
int32_t LevelRecordRowDof(LevelRecord record, int32_t row);

// What the walkers read of a record; blocks may be changed through `mat`.
struct level_record_view_t {
    int32_t groups = 0;
    const int32_t* level_start = nullptr;
    const int32_t* xadj = nullptr;
    const int32_t* adjncy = nullptr;
    LevelBlock* mat = nullptr;

    // False for a record that is absent, empty or not yet sized.
    bool hasBlocks() const
    {
        return groups > 0 && groups <= 10 && level_start && xadj && adjncy && mat && level_start[groups] > 0 &&
               xadj[level_start[groups]] > 0;
    }
};

level_record_view_t LevelRecordView(LevelRecord record);

// The blocks of a record that `picks` chooses by their dofs, visited in the record's order.
// The scan over every block runs on the team and marks the rows that hold one; the visits
// stay serial and in order, since they add to right-hand sides that other blocks reach too.
template <typename Picks, typename Visit>
void ForEachPickedBlock(LevelRecord record, Picks picks, Visit visit)
{
    const level_record_view_t k = LevelRecordView(record);
    if (!k.hasBlocks())
        return;
    const int32_t rows = k.level_start[k.groups];
    std::vector<uint8_t> marked(static_cast<size_t>(rows), 0);
#pragma omp parallel for num_threads(LoopThreads(rows)) schedule(static)
    for (int32_t r = 0; r < rows; ++r) {
        const int32_t d = LevelRecordRowDof(record, r);
        for (int32_t e = k.xadj[r]; d >= 0 && e < k.xadj[r + 1] && !marked[r]; ++e)
            marked[r] = picks(d, k.adjncy[e]);
    }
    for (int32_t r = 0; r < rows; ++r) {
        if (!marked[r])
            continue;
        const int32_t d = LevelRecordRowDof(record, r);
        for (int32_t e = k.xadj[r]; e < k.xadj[r + 1]; ++e)
            if (picks(d, k.adjncy[e]))
                visit(d, k.adjncy[e], k.mat[e]);
    }
}

// y_r += s B x_c over the record's stored blocks (the upper half).
void MulRecordUpper(LevelRecord record, dof_window_t y, const_dof_window_t x, double s);
// y_c += s transpose(B) x_r (the lower half).
void MulRecordLower(LevelRecord record, dof_window_t y, const_dof_window_t x, double s);
// Both halves in one pass over the blocks; y and x are windows of the same vectors.
void MulRecordSymmetric(LevelRecord record, dof_window_t y, const_dof_window_t x);

// Threaded forms: the upper half row by row within each group, the lower half column by
// column through a transposed copy of the record built on first use. Every output entry is
// summed by one thread in a fixed order, so the result does not depend on the thread count.
// They serve the vertex-hierarchic coupling, whose halves go in separate products; the blocks
// between hierarchic dofs take both halves in one pass (sparse/symmetric_record_product.h).
void MulRecordUpperOmp(LevelRecord record, dof_window_t y, const_dof_window_t x, double s);
void MulRecordLowerOmp(LevelRecord record, dof_window_t y, const_dof_window_t x, double s);
// The same as steps of a parallel region, on a part of its threads that all call them: each
// takes its static share of every group's rows (of the copy's columns) and meets the others
// at the part's barrier after each group; the same bits. The lower half reads the transposed
// copy, which must be ready.
void MulRecordUpperOmp(LevelRecord record, dof_window_t y, const_dof_window_t x, double s, const team_share_t& me);
void MulRecordLowerOmp(LevelRecord record, dof_window_t y, const_dof_window_t x, double s, const team_share_t& me);
// Builds the record's transposed copy unless it is there (outside any parallel region).
void PrepareRecordCopy(LevelRecord record);

// Frees the transposed copies; the next threaded product rebuilds them from the values.
void FreeLevelRecordCopies();
