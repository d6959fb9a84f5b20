#pragma once

// Hierarchic dof numbering per p level. The mesh stays fixed while the order rises by one
// per p-cycle; every new edge or face mode is a dof node (three unknowns) numbered after all
// numbers given so far. Levels: p_cycle 0 is p1 (vertex dofs only), 1 is p2, 2 is p3, 3 is
// p4. Edge level l is the mode added at p_cycle l + 1; a face gets one mode at p_cycle 2
// (face level 0) and two at p_cycle 3 (face levels 1 and 2). The numbering ends at p_cycle 3.
//
// Order of the numbers after p_cycle 3 (level_end boundaries):
//   0 .. k11.n-1 vertex rows | .. [0] p2 of active edges | .. [1] p2 of the other edges |
//   .. [2] p3 edges | .. [3] p4 edges | .. [4] p3 faces | .. [5] first p4 face modes |
//   .. [6] second p4 face modes (same face order); [7] p3 face count, [8] p4 edge count.
// The p4 edge modes are numbered after the p3 faces and then shifted in front of them
// (ShiftEntityDofNumbers, ReorderDofMap), so each level's edge dofs stay contiguous.
//
// Refinement marks: the two groups of elem_t::refine_marks (elem_t::markGroupA, markGroupB).

#include <cstdint>

#include "control/base/parked_block.h"

// The dof numbers of every edge and face by level.
struct entity_dofs_t {
    int32_t n_edges = 0;
    int32_t n_faces = 0;
    int32_t level_end[9] = {};
    int32_t edge_dof_count = 0;    // n_edges x p_cycle
    int32_t* edge_dofs = nullptr;  // edge e at level l: edge_dofs[e * p_cycle + l], -1 = none
    int32_t face_dof_count = 0;    // n_faces at p_cycle 2, 3 n_faces at p_cycle 3
    int32_t* face_dofs = nullptr;  // one (p_cycle 2) or three (p_cycle 3) per face, -1 = none
    parked_block_t stored;         // the table's slot in the work file, room for three levels
};

// Edge or face of each hierarchic dof. The part filled while numbering is indexed by
// dof - first_new_dof, the whole map read back by dof - k11.n.
struct dof_map_t {
    int32_t n_map = 0;
    int32_t n_new = 0;             // dofs added at the current level
    int32_t* map = nullptr;
    int32_t map_count = 0;         // entries allocated in map
    parked_block_t level_parts[6]; // the part each level added, by level (the p2 part first)
};

extern entity_dofs_t entity_dofs;
extern dof_map_t dof_map;
extern int32_t first_new_dof;     // first dof number of the current numbering range; level cursor

void InitEntityDofs(entity_dofs_t* t);
// The arrays of the current p_cycle, all -1 (none below p_cycle 1, no faces below 2).
void AllocEntityDofs(entity_dofs_t* t);
void FreeEntityDofs(entity_dofs_t* t);
// Fills the current level's table from the stored table of the level below.
void InheritEntityDofs(entity_dofs_t* t);
// Numbers the new modes of the current p_cycle from the elements' marks: 1 when the cycle
// adds no dof, else 0. From p_cycle 2 the new part of dof_map is stored.
int32_t NumberNewDofs(entity_dofs_t* t);
// NumberNewDofs as a p-cycle takes it: false when the cycle adds no dof and every edge is
// active, after freeing the table's arrays (the cycle is skipped); a cycle without new dofs
// otherwise prints "There are no new dof's for the current p_cycle: %d" and is fatal 14.
bool NumberLevelDofs(entity_dofs_t* t);
// The p2 numbering before the p-cycles: edges of group-B elements become active (numbered
// right after the vertex rows), those of group-A elements get their p2 dof after them.
void MarkEdgesForRefinement(entity_dofs_t* t);
// At p_cycle 3: the p4 edge dofs move in front of the p3 face dofs.
void ShiftEntityDofNumbers(entity_dofs_t* t);

void ResetDofMap(dof_map_t* m);
void AllocDofMap(dof_map_t* m);
void FreeDofMap(dof_map_t* m);
// The map of the p2 dofs after MarkEdgesForRefinement.
void BuildEdgeDofMap(dof_map_t* m);
// The same exchange as ShiftEntityDofNumbers on a map read back whole.
void ReorderDofMap(dof_map_t* m);
// The whole map of the current level in memory, in the level's order (reordered at
// p_cycle 3, where first_new_dof becomes level_end[2]).
void LoadDofMap(dof_map_t* m);

// Entity of dof index + first_new_dof: a face dof gives edge -1, an edge dof face -1.
void DofEntity(int32_t index, int32_t* edge, int32_t* face);
// out[0] = count, out[1..3] the entity's dofs from level 0 up to the first level without
// one, -1 padded.
void GetEdgeDofs(const entity_dofs_t* t, int32_t edge, int32_t out[4]);
void GetFaceDofs(const entity_dofs_t* t, int32_t face, int32_t out[4]);

// Entry level of those lists: the entity's dof at that level, -1 when it has none.
int32_t EdgeLevelDof(int32_t edge, int32_t level);
int32_t FaceLevelDof(int32_t face, int32_t level);

// Levels of a dof number: edge level 0, 1, 2 (-1 from the first face dof on); face level
// 0, 1, 2 (-1 below the face dofs).
int32_t EdgeDofLevel(int32_t dof);
int32_t FaceDofLevel(int32_t dof);

// The dof nodes that level (1 to 3) adds; 0 for any other level.
int32_t NewDofNodeCount(int32_t level);
