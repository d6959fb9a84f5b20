/*
 * Walks all stored blocks that belong to one dof, although they are spread over several records
 * and level groups. Opening a cursor turns the dof into one row number per group and points a slot
 * at each row; taking blocks then drains the slots in ascending order. Rows that don't exist
 * become empty slots, so callers need no special cases for them. The cursor points straight into
 * the records' arrays, which must stay in memory and unchanged during the walk.
 */
#include <algorithm>

#include "control/base/fatal_error.h"
#include "control/model/model.h"
#include "sparse/globals.h"
#include "sparse/level/entity_dofs.h"
#include "sparse/level/level_graphs.h"

namespace {

constexpr int32_t NO_LEVEL_FAULT = 301;

// The start after the last group is the total row count. A group count outside 1 .. 10 gives 0,
// which makes every row of the record open empty.
int32_t RowsOf(const k12_matrix_t& k)
{
    return k.level_start && k.group_count > 0 && k.group_count < 11 ? k.level_start[k.group_count] : 0;
}

// The row is 64 bits wide because callers form it as entity plus group times rows per group.
void OpenRow(HierarchicRowCursor::Slot& slot, const int32_t* xadj, const int32_t* adjncy, LevelBlock* mat,
             int32_t rows, int64_t row)
{
    slot = HierarchicRowCursor::Slot();
    if (!xadj || row < 0 || row >= rows)
        return;
    const int32_t begin = xadj[row], end = xadj[row + 1];
    slot.remaining = end - begin;
    slot.column = adjncy ? adjncy + begin : nullptr;
    slot.block = mat ? mat + begin : nullptr;
    // Without columns or blocks the slot counts as empty, so no walk ever reads through a null
    // pointer.
    if (!slot.column || !slot.block)
        slot.remaining = 0;
}

void OpenK12Row(HierarchicRowCursor::Slot& slot, const k12_matrix_t& k, int64_t row)
{
    OpenRow(slot, k.xadj, k.adjncy, k.mat, RowsOf(k), row);
}

void OpenK22Row(HierarchicRowCursor::Slot& slot, const k22_matrix_t& k, int64_t row)
{
    OpenRow(slot, k.xadj, k.adjncy, k.mat, k.n, row);
}

// At p_cycle 3 the pairs (0,1), (0,2), (1,2) give 0, 1, 2; for (1,2) that is 1 * 2 + 2 - 1 - 1 =
// 2.
int32_t PairIndex(int32_t a, int32_t b) { return a * (p_cycle - 1) + b - a * (a + 1) / 2 - 1; }

int32_t FaceLevels() { return p_cycle == 2 ? 1 : (p_cycle == 3 ? 3 : 0); }

// The first block of the slots from .. to - 1, not consumed.
int32_t PeekBlock(const HierarchicRowCursor* cursor, int32_t from, int32_t to, LevelBlock** block)
{
    const int32_t s = FirstCursorBlock(from, cursor, to);
    if (s < 0) {
        *block = nullptr;
        return -1;
    }
    *block = cursor->slots[s].block;
    return *cursor->slots[s].column - k11.n;
}

int32_t MapEntry(int32_t d) { return dof_map.map && d >= 0 && d < dof_map.map_count ? dof_map.map[d] : -1; }

} // namespace

int32_t OpenVertexRowCursor(int32_t a, HierarchicRowCursor* cursor, LevelBlock** block)
{
    *cursor = HierarchicRowCursor();
    *block = nullptr;
    if (p_cycle == 0)
        return -1;
    // With R = 100, vertex row 5 is row 205 in group 2.
    const int64_t R = n_vertex_nodes + n_active_edges;
    for (int32_t i = 0; i < std::min(p_cycle, 3); ++i)
        OpenK12Row(cursor->slots[i], k12, a + i * R);
    for (int32_t j = 0; j < FaceLevels(); ++j)
        OpenK12Row(cursor->slots[3 + j], k12_faces, a + j * R);
    return PeekBlock(cursor, 0, 6, block);
}

int32_t OpenHierarchicRowCursor(int32_t d, HierarchicRowCursor* cursor, LevelBlock** block)
{
    *cursor = HierarchicRowCursor();
    *block = nullptr;
    if (p_cycle == 0)
        return -1;
    const int32_t dof = d + k11.n;
    const int32_t first_face = entity_dofs.level_end[3];
    const int32_t entity = MapEntry(d);
    // A zero first_face means that there are no face dofs, so every dof is then treated as an edge
    // dof.
    if (first_face == 0 || dof < first_face) {
        const int32_t o = EdgeDofLevel(dof);
        if (o < 0)
            FatalErrorCode(NO_LEVEL_FAULT);
        const int64_t e = entity;
        // A dof without an entity asks for row -1, which opens an empty slot instead of failing;
        // only a missing level is fatal.
        OpenK22Row(cursor->slots[0], k22, entity < 0 ? -1 : e + static_cast<int64_t>(o) * n_edges);
        // Higher levels fill the slots from 1 without gaps. At p_cycle 3 an edge dof of level 1
        // opens just pair (1,2), row e + 2 n_edges, in slot 1.
        for (int32_t i = o + 1; i < std::min(p_cycle, 3); ++i)
            OpenK12Row(cursor->slots[1 + (i - o - 1)], k22_edge_levels,
                       entity < 0 ? -1 : e + static_cast<int64_t>(PairIndex(o, i)) * n_edges);
        // The fixed 3 agrees with p_cycle groups per face level: at p_cycle 2 only c = 0 occurs,
        // and at p_cycle 3 the two are equal.
        for (int32_t c = 0; c < FaceLevels(); ++c)
            OpenK12Row(cursor->slots[3 + c], k22_edge_faces,
                       entity < 0 ? -1 : e + static_cast<int64_t>(o + 3 * c) * n_edges);
        return PeekBlock(cursor, 0, 6, block);
    }
    const int32_t o = FaceDofLevel(dof);
    if (o < 0)
        FatalErrorCode(NO_LEVEL_FAULT);
    const int64_t f = entity;
    OpenK22Row(cursor->slots[6], k22_faces, entity < 0 ? -1 : f + static_cast<int64_t>(o) * n_faces);
    for (int32_t i = o + 1; i < FaceLevels(); ++i)
        OpenK12Row(cursor->slots[7 + (i - o - 1)], k22_face_levels,
                   entity < 0 ? -1 : f + static_cast<int64_t>(PairIndex(o, i)) * n_faces);
    return PeekBlock(cursor, 6, 10, block);
}

// The first call after opening returns the block that the open call already showed, since that one
// was not consumed.
int32_t NextCursorBlock(HierarchicRowCursor* cursor, LevelBlock** block)
{
    const int32_t s = FirstCursorBlock(0, cursor, 10);
    if (s < 0) {
        *block = nullptr;
        return -1;
    }
    HierarchicRowCursor::Slot& slot = cursor->slots[s];
    *block = slot.block++;
    --slot.remaining;
    return *slot.column++ - k11.n;
}

int32_t FirstCursorBlock(int32_t from, const HierarchicRowCursor* cursor, int32_t to)
{
    for (int32_t s = std::max(from, 0); s < std::min(to, 10); ++s)
        if (cursor->slots[s].remaining > 0)
            return s;
    return -1;
}
