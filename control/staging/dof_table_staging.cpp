/*
 * Moves the entity dof table and the dof map between memory and the work file. The table has a
 * single slot, rewritten with all its levels so far, while the map is kept as one part per level
 * and joined again on restore. Sizes are derived from p_cycle and the entity counts, so a store
 * and its later restore must work from the same level. The BringBack and SendBack pairs load an
 * absent item for a scope and free it afterwards.
 */
#include <algorithm>

#include "control/base/fatal_error.h"
#include "control/staging/level_staging.h"
#include "sparse/globals.h"
#include "sparse/level/entity_dofs.h"

namespace {

// Face entries of a table with the given levels.
int64_t FaceEntries(const entity_dofs_t* t, int32_t levels)
{
    // Faces have no entries below two levels, one each at two and one per level from three on: 10
    // faces take 10 entries at level 2 and 30 at level 3.
    return levels == 2 ? t->n_faces : (levels >= 3 ? static_cast<int64_t>(levels) * t->n_faces : 0);
}

int64_t EdgeEntries(const entity_dofs_t* t, int32_t levels)
{
    return levels > 0 ? static_cast<int64_t>(levels) * t->n_edges : 0;
}

// Entries of map part i (level i + 1): the preparation stage stored every p2 dof, active
// edges included.
int64_t MapPartEntries(int32_t i)
{
    // The first part leaves out the k11.n vertex rows: with level_end[1] 150 and k11.n 100 it has
    // 50 entries.
    return i == 0 ? static_cast<int64_t>(entity_dofs.level_end[1]) - k11.n : NewDofNodeCount(i + 1);
}

} // namespace

void ReserveEntityDofsSlot(entity_dofs_t* t)
{
    // A negative offset means the slot has no place yet, so a repeated call keeps the first
    // reservation.
    if (t->stored.offset < 0)
        ReserveBlock(t->stored, 3 * BytesOf<int32_t>(static_cast<int64_t>(t->n_edges) + t->n_faces));
}

void StoreEntityDofs(entity_dofs_t* t)
{
    // An array that is not in memory counts as zero entries, so no bytes are taken from a null
    // pointer.
    const int64_t edges = t->edge_dofs ? EdgeEntries(t, p_cycle) : 0;
    const int64_t faces = t->face_dofs && p_cycle >= 2 ? FaceEntries(t, p_cycle) : 0;
    if (edges > t->edge_dof_count || faces > t->face_dof_count)
        InternalError("The dof table does not hold p level %d", p_cycle);
    ParkBlock(t->stored, {{t->edge_dofs, BytesOf<int32_t>(edges)}, {t->face_dofs, BytesOf<int32_t>(faces)}});
}

void RestoreEntityDofs(entity_dofs_t* t, bool skip_last, int32_t level)
{
    if (level < 0)
        level = p_cycle;
    if (level == 0 || t->stored.offset < 0)
        return;
    // With skip_last the size is the one the cycle before parked: level 3 reads two levels. Level
    // 1 has nothing below it and is read whole.
    const int32_t b = skip_last && level > 1 ? level - 1 : level;
    const int64_t edges = EdgeEntries(t, b);
    const int64_t faces = b > 1 ? FaceEntries(t, b) : 0;
    if (edges > t->edge_dof_count || faces > t->face_dof_count)
        InternalError("The dof table has no room for %d levels", b);
    RestoreBlock(t->stored, "entity dof table",
                 {{t->edge_dofs, BytesOf<int32_t>(edges)}, {t->face_dofs, BytesOf<int32_t>(faces)}});
}

bool BringBack(entity_dofs_t& t, int32_t level)
{
    // False tells the caller that nothing was loaded, either at the first level or because the
    // arrays are already in memory.
    if (p_cycle == 0 || t.edge_dofs)
        return false;
    AllocEntityDofs(&t);
    RestoreEntityDofs(&t, false, level);
    return true;
}

void SendBack(entity_dofs_t& t) { FreeEntityDofs(&t); }

bool BringBack(dof_map_t& m, int32_t)
{
    if (p_cycle == 0 || m.map)
        return false;
    LoadDofMap(&m);
    // The load may leave the map null, so the result is taken from the pointer.
    return m.map != nullptr;
}

void SendBack(dof_map_t& m) { FreeDofMap(&m); }

void StoreDofMapLevel(dof_map_t* m)
{
    if (p_cycle == 0)
        return;
    // One part per level, by level: a skipped cycle leaves its part empty.
    const int32_t part = p_stage == 0 ? 0 : p_cycle - 1;
    if (part < 0 || part >= 6)
        InternalError("The dof map has no part for p level %d", p_cycle);
    // The preparation stage has its new entries at the end of the map, later stages at the start:
    // n_map 150 with n_new 50 gives first 100 in stage 0.
    const int64_t first = p_stage == 0 ? static_cast<int64_t>(m->n_map) - m->n_new : 0;
    // Without a map an empty part is parked, which keeps the part index tied to the level.
    const int64_t count = m->map ? std::max(m->n_new, 0) : 0;
    if (first < 0 || first + count > m->map_count)
        InternalError("The new part of the dof map lies outside its %d entries", m->map_count);
    ParkBlock(m->level_parts[part], {{count > 0 ? m->map + first : nullptr, BytesOf<int32_t>(count)}});
}

void RestoreDofMapLevels(dof_map_t* m)
{
    if (!m->map)
        return;
    int64_t next = 0;
    // The parts are packed without gaps, so each start is the sum of the sizes before it; at
    // p_cycle 3 parts 0, 1 and 2 are read.
    for (int32_t i = 0; i < p_cycle && i < 6; ++i) {
        const int64_t n = std::max<int64_t>(MapPartEntries(i), 0);
        if (next + n > m->map_count)
            InternalError("The stored dof map does not fit its %d entries", m->map_count);
        if (n > 0)
            RestoreBlock(m->level_parts[i], "dof map part", {{m->map + next, BytesOf<int32_t>(n)}});
        next += n;
    }
}
