/*
 * Numbers the hierarchic dofs carried by mesh edges and faces and keeps the map from a dof back to
 * its entity. Tables hold a row per edge or face, with -1 for no dof, and level_end holds the
 * borders between blocks of numbers, from which the lookups read a dof's level and kind.
 * MarkEdgesForRefinement numbers the first refined level, NumberNewDofs appends the later ones. At
 * p level 3 the appended edge dofs must then move ahead of the older face dofs, in the tables by
 * ShiftEntityDofNumbers and in the map by ReorderDofMap, since the lookups expect edges before
 * faces.
 */
#include "sparse/level/entity_dofs.h"

#include <algorithm>
#include <vector>

#include "control/base/allocation.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "control/staging/level_staging.h"
#include "elements/block_scatter.h"
#include "sparse/globals.h"

entity_dofs_t entity_dofs;
dof_map_t dof_map;
int32_t first_new_dof = 0;

namespace {

// Entries per edge and per face of a table with the given levels.
int32_t FaceLevelsOf(int32_t levels) { return levels == 2 ? 1 : (levels >= 3 ? 3 : 0); }

// Elements are reached by stepping with NextElement, not by index, so a walk has to start at elems
// and go through them in order.
template <typename F>
void ForEachMeshElement(F f)
{
    elem_t* e = elems;
    for (int32_t i = 0; i < n_elems; ++i, NextElement(e))
        f(e);
}

// The element's edges (0-based edge numbers) and faces (0-based face numbers); slots
// outside their tables are passed over.
template <typename F>
void ForEachEdge(const elem_t* e, F f)
{
    const elem_type_t& t = elem_types[e->type];
    for (int32_t i = 0; i < t.n_edges && t.n_vertices + i < static_cast<int32_t>(e->n_slots); ++i) {
        // Slots list vertices, then edges, then faces, and an edge slot holds an entity number
        // counted after the vertex nodes: with 50 vertex nodes, slot value 57 is edge 7.
        const int32_t edge = e->slots[t.n_vertices + i] - n_vertex_nodes;
        if (edge >= 0 && edge < n_edges)
            f(edge);
    }
}

template <typename F>
void ForEachFace(const elem_t* e, F f)
{
    const elem_type_t& t = elem_types[e->type];
    const int32_t first = t.n_vertices + t.n_edges;
    for (int32_t i = 0; i < t.n_faces && first + i < static_cast<int32_t>(e->n_slots); ++i) {
        // Face numbers start at n_entities, a different base from the edges' n_vertex_nodes.
        const int32_t face = e->slots[first + i] - n_entities;
        if (face >= 0 && face < n_faces)
            f(face);
    }
}

// Recovers the row width of a table from its total size, e.g. 360 entries for 120 edges give 3 a
// row; a mesh without such entities gives 0 instead of dividing by zero.
int32_t EntriesPer(int32_t count, int32_t entities) { return entities > 0 ? count / entities : 0; }

// The scatter reads the numbering of the level in memory through its view of entity_dofs and
// dof_map, so that view follows every change of their arrays and of the first face dof: the
// allocations and frees below and the numbering call it, nobody else.
void ShowToScatter()
{
    const entity_dofs_t& t = entity_dofs;
    hierarchic_dofs.first_face_dof = t.level_end[3];
    hierarchic_dofs.dof_entity = dof_map.map;
    hierarchic_dofs.dof_entity_count = dof_map.map ? dof_map.map_count : 0;
    hierarchic_dofs.edge_dofs = t.edge_dofs;
    hierarchic_dofs.edge_levels = t.edge_dofs ? EntriesPer(t.edge_dof_count, t.n_edges) : 0;
    hierarchic_dofs.face_dofs = t.face_dofs;
    hierarchic_dofs.face_levels = t.face_dofs ? EntriesPer(t.face_dof_count, t.n_faces) : 0;
}

// Drops the old arrays and sizes new ones for the given number of levels. The -1 fill matters: the
// numbering and the lookups take a negative entry as "no dof here".
void AllocTableLevels(entity_dofs_t* t, int32_t levels)
{
    FreeEntityDofs(t);
    t->edge_dof_count = levels > 0 ? t->n_edges * levels : 0;
    t->face_dof_count = t->n_faces * FaceLevelsOf(levels);
    AllocIfAbsent(t->edge_dofs, t->edge_dof_count);
    AllocIfAbsent(t->face_dofs, t->face_dof_count);
    std::fill(t->edge_dofs, t->edge_dofs + t->edge_dof_count, -1);
    std::fill(t->face_dofs, t->face_dofs + t->face_dof_count, -1);
    if (t == &entity_dofs)
        ShowToScatter();
}

void CheckNumberedLevel()
{
    if (p_cycle > 3)
        InternalError("No hierarchic dofs are numbered for p level %d", p_cycle);
}

// The i-th entry of the map, -1 outside it.
int32_t MapEntry(const dof_map_t* m, int64_t i)
{
    return m->map && i >= 0 && i < m->map_count ? m->map[i] : -1;
}

// Stricter than MapEntry: a read outside the map answers -1, but a write outside it means that
// numbering and map size disagree, which is an internal error.
void SetMapEntry(dof_map_t* m, int64_t i, int32_t entity)
{
    if (!m->map || i < 0 || i >= m->map_count)
        InternalError("Dof map entry %lld is outside its %d entries", static_cast<long long>(i), m->map_count);
    m->map[i] = entity;
}

} // namespace

void InitEntityDofs(entity_dofs_t* t)
{
    // The arrays have to go before the assignment below, which overwrites the pointers to them.
    FreeEntityDofs(t);
    *t = entity_dofs_t();
    t->n_edges = n_edges;
    t->n_faces = n_faces;
    ShowToScatter();
}

void AllocEntityDofs(entity_dofs_t* t)
{
    CheckNumberedLevel();
    AllocTableLevels(t, p_cycle);
}

void FreeEntityDofs(entity_dofs_t* t)
{
    FreeArray(t->edge_dofs);
    FreeArray(t->face_dofs);
    t->edge_dof_count = t->face_dof_count = 0;
    if (t == &entity_dofs)
        ShowToScatter();
}

// Carries the numbers of the level below into the wider rows of this level, leaving the new last
// entry at -1 for NumberNewDofs to fill. The table must already be allocated for p_cycle.
void InheritEntityDofs(entity_dofs_t* t)
{
    if (p_cycle < 1)
        return;
    if (p_cycle == 1) {
        RestoreEntityDofs(t, false, 1);
        return;
    }
    // The row width changes with the level, so the lower table is restored into a temporary one
    // and copied row by row: at p level 3, edge 5 moves from entries 10 and 11 to 15 and 16, and
    // entry 17 stays -1.
    const int32_t levels = p_cycle - 1;
    entity_dofs_t below;
    below.n_edges = t->n_edges;
    below.n_faces = t->n_faces;
    below.stored = t->stored;
    AllocTableLevels(&below, levels);
    RestoreEntityDofs(&below, false, levels);
    for (int32_t e = 0; e < t->n_edges; ++e)
        for (int32_t l = 0; l < p_cycle; ++l)
            t->edge_dofs[e * p_cycle + l] = l < levels ? below.edge_dofs[e * levels + l] : -1;
    // Faces have one entry a row at level 2 and three at level 3; the old one becomes the first of
    // the three.
    if (p_cycle == 3)
        for (int32_t f = 0; f < t->n_faces; ++f)
            t->face_dofs[3 * f] = below.face_dofs[f];
    FreeEntityDofs(&below);
}

// Sorts the edges of the solid elements into active ones (marker 2, on an element with a group B
// mark) and refined ones (marker -2, on a group A element and not active), then gives both their
// p2 dofs. Shell triangles take no part.
void MarkEdgesForRefinement(entity_dofs_t* t)
{
    ResetDofMap(&dof_map);
    if (!t->edge_dofs || t->edge_dof_count < n_edges)
        InternalError("The p2 dof table is not allocated");
    std::vector<int8_t> marker(static_cast<size_t>(n_edges), 0);
    int32_t active = 0;
    auto solid = [](const elem_t* e) { return e->type != ET_SHELL_TRIANGLE; };
    ForEachMeshElement([&](elem_t* e) {
        if (solid(e) && e->markGroupB() != 0)
            ForEachEdge(e, [&](int32_t g) {
                if (marker[g] == 0) {
                    marker[g] = 2;
                    ++active;
                }
            });
    });
    // This pass must follow the one above: an edge shared by both groups stays active because its
    // marker is already set.
    ForEachMeshElement([&](elem_t* e) {
        if (solid(e) && e->markGroupA() != 0)
            ForEachEdge(e, [&](int32_t g) {
                if (marker[g] == 0)
                    marker[g] = -2;
            });
    });
    // Derives the group B marks from the edges: 4 for an element with both kinds, 2 for active
    // edges alone, 3 for refined edges alone when the element is not in group A. Elements marked 1
    // keep their mark.
    ForEachMeshElement([&](elem_t* e) {
        if (!solid(e) || e->markGroupB() == 1)
            return;
        bool active_edge = false, refined_edge = false;
        ForEachEdge(e, [&](int32_t g) {
            active_edge |= marker[g] == 2;
            refined_edge |= marker[g] == -2;
        });
        if (active_edge && refined_edge)
            e->setMarkGroupB(4);
        else if (active_edge)
            e->setMarkGroupB(2);
        else if (refined_edge && e->markGroupA() == 0)
            e->setMarkGroupB(3);
    });

    n_active_edges = active;
    // Active edges are numbered first, right after the vertex rows. With k11.n = 100, 5 active and
    // 20 refined edges, the active ones get 100 to 104 and the refined ones 105 to 124, so
    // level_end starts with 105, 125.
    int32_t next_active = k11.n, next = k11.n + active;
    for (int32_t g = 0; g < n_edges; ++g)
        if (marker[g] == 2)
            t->edge_dofs[g] = next_active++;
        else if (marker[g] == -2)
            t->edge_dofs[g] = next++;
    new_edge_dofs = next - (k11.n + active);
    t->level_end[0] = k11.n + active;
    t->level_end[1] = n_unknown_nodes = next;
}

// Appends the dofs of p levels 2 and 3 behind the existing ones, writes their map and stores it.
// Returns 1 when the level adds none, else 0; levels 0 and 1 only set n_unknown_nodes from
// level_end.
int32_t NumberNewDofs(entity_dofs_t* t)
{
    CheckNumberedLevel();
    if (p_cycle <= 1) {
        n_unknown_nodes = t->level_end[p_cycle];
        return 0;
    }
    const int32_t L = p_cycle, level = p_cycle - 1;
    if (!t->edge_dofs || t->edge_dof_count != n_edges * L || t->face_dof_count != n_faces * FaceLevelsOf(L))
        InternalError("The dof table of p level %d is not allocated", p_cycle);
    // Numbering continues at the current dof count, so the caller must have set first_new_dof to
    // the same value.
    const int32_t a = n_unknown_nodes;
    if (first_new_dof != a)
        InternalError("The numbering of p level %d starts at %d, not at %d", p_cycle, first_new_dof, a);

    std::vector<uint8_t> edge_new(static_cast<size_t>(n_edges), 0), face_new(static_cast<size_t>(n_faces), 0);
    std::vector<uint8_t> face_seen(static_cast<size_t>(n_faces), 0);
    ForEachMeshElement([&](elem_t* e) {
        e->setMarkGroupB(0);
        if (e->markGroupA() != 0)
            ForEachEdge(e, [&](int32_t g) {
                // An edge gets a dof at this level only when it has one at the level below, which
                // keeps a row free of gaps; LevelDofIn ends a row at its first negative entry.
                if (!edge_new[g] && t->edge_dofs[g * L + level] < 0 && t->edge_dofs[g * L + level - 1] >= 0)
                    edge_new[g] = 1;
            });
    });
    int32_t next = a, edges_added = 0;
    for (int32_t g = 0; g < n_edges; ++g)
        if (edge_new[g]) {
            t->edge_dofs[g * L + level] = next++;
            ++edges_added;
        }
    new_edge_dofs += edges_added;
    // At level 2 the edge dofs end where the face dofs begin, so both borders coincide. At level 3
    // level_end[3] already describes the final order, edges before faces, although the numbers
    // just given lie behind the old face dofs until ShiftEntityDofNumbers runs.
    if (p_cycle == 2) {
        t->level_end[2] = t->level_end[3] = next;
    } else {
        t->level_end[8] = edges_added;
        t->level_end[3] = t->level_end[2] + edges_added;
    }
    ShowToScatter();

    ForEachMeshElement([&](elem_t* e) {
        if (e->markGroupA() != 0)
            ForEachFace(e, [&](int32_t f) {
                if (face_seen[f])
                    return;
                face_seen[f] = 1;
                // At level 2 each face of a group A element gets its first dof; at level 3 only a
                // face that already has that one gets two more.
                face_new[f] = p_cycle == 2 || t->face_dofs[3 * f] >= 0;
            });
    });
    if (p_cycle == 2) {
        for (int32_t f = 0; f < n_faces; ++f)
            if (face_new[f])
                t->face_dofs[f] = next++;
        t->level_end[4] = next;
    } else {
        // The two new dofs of a face lie in separate blocks of k, one per face level: with k = 12
        // and next = 185, the blocks are 185 to 196 and 197 to 208.
        const int32_t k = static_cast<int32_t>(std::count(face_new.begin(), face_new.end(), 1));
        int32_t i = 0;
        for (int32_t f = 0; f < n_faces; ++f)
            if (face_new[f]) {
                t->face_dofs[3 * f + 1] = next + i;
                t->face_dofs[3 * f + 2] = next + k + i;
                ++i;
            }
        next += 2 * k;
        // level_end[7] still holds the face dof count saved at level 2. With level_end[2] = 145,
        // 10 new edge dofs and 30 old face dofs, the borders become 155, 185, 197 and 209, the
        // last being the new dof count.
        t->level_end[4] = t->level_end[3] + t->level_end[7];
        t->level_end[5] = t->level_end[4] + k;
        t->level_end[6] = t->level_end[5] + k;
    }
    n_unknown_nodes = next;
    if (next == a)
        return 1;

    // The map is written with entries relative to the first new dof, not to k11.n as in
    // LoadDofMap. n_unknown_nodes has to be updated before this, because AllocDofMap takes its
    // size from it.
    dof_map.n_map = 0;
    dof_map.n_new = next - a;
    AllocDofMap(&dof_map);
    for (int32_t g = 0; g < n_edges; ++g)
        if (edge_new[g])
            SetMapEntry(&dof_map, t->edge_dofs[g * L + level] - a, g);
    const int32_t face_levels = FaceLevelsOf(L);
    for (int32_t f = 0; f < n_faces; ++f)
        if (face_new[f])
            for (int32_t c = p_cycle == 2 ? 0 : 1; c < face_levels; ++c)
                SetMapEntry(&dof_map, t->face_dofs[face_levels * f + c] - a, f);
    StoreDofMapLevel(&dof_map);
    FreeDofMap(&dof_map);

    // Elements outside group A that touch a newly numbered edge get mark 3; the other marks were
    // cleared in the first walk.
    ForEachMeshElement([&](elem_t* e) {
        if (e->markGroupA() != 0)
            return;
        bool touched = false;
        ForEachEdge(e, [&](int32_t g) { touched |= edge_new[g] != 0; });
        if (touched)
            e->setMarkGroupB(3);
    });
    // Kept for level 3, where this count of face dofs is the distance the new edge dofs have to
    // move.
    if (p_cycle == 2)
        t->level_end[7] = n_unknown_nodes - t->level_end[3];
    return 0;
}

bool NumberLevelDofs(entity_dofs_t* t)
{
    if (NumberNewDofs(t) == 0)
        return true;
    // With all edges active there was nothing to refine, so the table is freed and false returned;
    // otherwise a level without new dofs ends the run.
    if (n_active_edges == n_edges) {
        FreeEntityDofs(t);
        return false;
    }
    Message("There are no new dof's for the current p_cycle: %d\n", p_cycle);
    FatalErrorCode(FATAL_NO_NEW_DOFS);
}

// Swaps two neighbouring blocks of numbers at p level 3: with 30 old face dofs at 145 to 174 and
// 10 new edge dofs at 175 to 184, the edges go to 145 to 154 and the faces to 155 to 184. Call it
// once per numbering, as a second call would shift the numbers again.
void ShiftEntityDofNumbers(entity_dofs_t* t)
{
    if (p_cycle != 3)
        return;
    for (int32_t e = 0; e < t->n_edges && t->edge_dofs; ++e) {
        int32_t& d = t->edge_dofs[3 * e + 2];
        if (d >= 0)
            d -= t->level_end[7];
    }
    for (int32_t f = 0; f < t->n_faces && t->face_dofs; ++f) {
        int32_t& d = t->face_dofs[3 * f];
        if (d >= 0)
            d += t->level_end[8];
    }
}

void ResetDofMap(dof_map_t* m)
{
    FreeDofMap(m);
    *m = dof_map_t();
}

void AllocDofMap(dof_map_t* m)
{
    FreeDofMap(m);
    // Below level 2 the larger count is taken, so that entries counted from either k11.n or
    // n_vertex_rows fit; from level 2 on the map covers the hierarchic dofs of the whole system.
    const int64_t count = p_cycle < 2 ? std::max(m->n_map, m->n_new) : static_cast<int64_t>(n_unknown_nodes) - k11.n;
    if (p_cycle == 0 || count <= 0)
        return;
    AllocIfAbsent(m->map, count);
    m->map_count = static_cast<int32_t>(count);
    std::fill(m->map, m->map + count, -1);
    if (m == &dof_map)
        ShowToScatter();
}

void FreeDofMap(dof_map_t* m)
{
    FreeArray(m->map);
    m->map_count = 0;
    if (m == &dof_map)
        ShowToScatter();
}

void BuildEdgeDofMap(dof_map_t* m)
{
    m->n_new = n_unknown_nodes - k11.n;
    m->n_map = n_unknown_nodes - n_vertex_rows;
    AllocDofMap(m);
    const entity_dofs_t& t = entity_dofs;
    const int32_t per = EntriesPer(t.edge_dof_count, t.n_edges);
    for (int32_t e = 0; e < t.n_edges && t.edge_dofs && per > 0; ++e) {
        const int32_t d = t.edge_dofs[e * per];
        if (d >= 0)
            SetMapEntry(m, static_cast<int64_t>(d) - n_vertex_rows, e);
    }
}

// The map's counterpart of ShiftEntityDofNumbers: level_end[7] old face entries followed by
// level_end[8] new edge entries change places, so map and tables agree again.
void ReorderDofMap(dof_map_t* m)
{
    if (p_cycle != 3)
        return;
    const int32_t* L = entity_dofs.level_end;
    const int64_t start = static_cast<int64_t>(L[2]) - k11.n;
    const int64_t end = start + L[7] + L[8];
    if (!m->map || start < 0 || end > m->map_count)
        InternalError("The dof map does not hold the dofs of p level 3");
    std::rotate(m->map + start, m->map + start + L[7], m->map + end);
}

void LoadDofMap(dof_map_t* m)
{
    m->n_map = n_unknown_nodes - k11.n;
    m->n_new = 0;
    AllocDofMap(m);
    RestoreDofMapLevels(m);
    if (p_cycle == 3) {
        ReorderDofMap(m);
        // After the reordering the moved edge dofs begin at level_end[2], so the offset that
        // DofEntity adds has to follow.
        first_new_dof = entity_dofs.level_end[2];
    }
}

void DofEntity(int32_t index, int32_t* edge, int32_t* face)
{
    const int32_t dof = index + first_new_dof;
    const int32_t entity = MapEntry(&dof_map, static_cast<int64_t>(dof) - k11.n);
    const int32_t first_face = entity_dofs.level_end[3];
    // A zero border means that no face dofs are numbered yet; without that test, every dof of the
    // first refined level would count as a face.
    const bool is_face = first_face != 0 && dof >= first_face;
    *edge = is_face ? -1 : entity;
    *face = is_face ? entity : -1;
}

namespace {

// An entity table of level dofs: `per` entries a row, of which the first `levels` (at most
// 3) count; a row's first negative entry ends it.
struct level_table_t {
    const int32_t* table;
    int32_t per, entities, levels;
};

level_table_t EdgeTable(const entity_dofs_t& t)
{
    // Below the first refined level the table pointer is null, which makes LevelDofIn answer -1
    // for any edge.
    return {p_cycle > 0 ? t.edge_dofs : nullptr, EntriesPer(t.edge_dof_count, t.n_edges), t.n_edges, p_cycle};
}

level_table_t FaceTable(const entity_dofs_t& t)
{
    const int32_t per = EntriesPer(t.face_dof_count, t.n_faces);
    return {p_cycle >= 2 ? t.face_dofs : nullptr, per, t.n_faces, per};
}

// The dof of `level` in the row of entity, -1 when the row ends before it.
int32_t LevelDofIn(const level_table_t& t, int32_t entity, int32_t level)
{
    if (!t.table || entity < 0 || entity >= t.entities || level < 0 || level >= std::min({t.per, t.levels, 3}))
        return -1;
    const int32_t* row = t.table + static_cast<int64_t>(entity) * t.per;
    for (int32_t l = 0; l <= level; ++l)
        if (row[l] < 0)
            return -1;
    return row[level];
}

// Fills out[0] with the number of dofs and out[1] to out[3] with the dofs, -1 where there is none:
// a row 105, 130, -1 gives 2, 105, 130, -1.
void CollectLevels(const level_table_t& t, int32_t entity, int32_t out[4])
{
    out[0] = 0;
    out[1] = out[2] = out[3] = -1;
    for (int32_t l = 0; l < 3; ++l) {
        const int32_t d = LevelDofIn(t, entity, l);
        if (d < 0)
            break;
        out[1 + l] = d;
        ++out[0];
    }
}

} // namespace

void GetEdgeDofs(const entity_dofs_t* t, int32_t edge, int32_t out[4]) { CollectLevels(EdgeTable(*t), edge, out); }

void GetFaceDofs(const entity_dofs_t* t, int32_t face, int32_t out[4]) { CollectLevels(FaceTable(*t), face, out); }

// The builders of the level graphs ask for one dof at a time, millions of times a level.
int32_t EdgeLevelDof(int32_t edge, int32_t level) { return LevelDofIn(EdgeTable(entity_dofs), edge, level); }

int32_t FaceLevelDof(int32_t face, int32_t level) { return LevelDofIn(FaceTable(entity_dofs), face, level); }

// Expects a hierarchic dof in the final order, edges before faces: there is no lower bound, so a
// vertex dof would also give 0. Face dofs give -1.
int32_t EdgeDofLevel(int32_t dof)
{
    const int32_t* L = entity_dofs.level_end;
    if (L[3] != 0 && dof >= L[3])
        return -1;
    if (dof < L[1])
        return 0;
    if (dof < L[2])
        return 1;
    return dof < L[3] ? 2 : -1;
}

// Borders of levels not numbered yet are 0, so the comparisons with them fail and the result is
// -1.
int32_t FaceDofLevel(int32_t dof)
{
    const int32_t* L = entity_dofs.level_end;
    if (L[3] == 0 || dof < L[3])
        return -1;
    if (dof < L[4])
        return 0;
    if (dof < L[5])
        return 1;
    return dof < L[6] ? 2 : -1;
}

// Counts the edge and face dofs a level added, leaving out the active edges at level 1. With
// borders 125, 145, 155, 185 and 209 in level_end[1] to [4] and [6], level 2 gives 20 + 30 = 50
// and level 3 gives 10 + 24 = 34.
int32_t NewDofNodeCount(int32_t level)
{
    const int32_t* L = entity_dofs.level_end;
    switch (level) {
    case 1: return L[1] - L[0];
    case 2: return L[4] + L[2] - L[3] - L[1];
    case 3: return L[6] + L[3] - L[4] - L[2];
    default: return 0;
    }
}
