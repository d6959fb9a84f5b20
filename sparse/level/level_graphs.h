#pragma once

// The block structures of the hierarchic level records (k12, k12_active, k12_faces, k22,
// k22_faces, k22_edge_levels, k22_edge_faces, k22_face_levels), rebuilt every p-cycle from
// the entity connectivity graphs and the dof table of the level (entity_dofs). The scatter
// finds every block (row dof, column dof) by searching its row, so the rows fixed here are
// the contract with elements/block_scatter.cpp:
//   k12 / k12_faces group l: rows a + l R (R = n_vertex_nodes + n_active_edges), the k11 rows
//     then the active edges; columns are the level-l edge / face dofs.
//   k22 group l, k22_faces group c: row e + l n_edges (f + c n_faces), strict upper triangle.
//   k22_edge_levels / k22_face_levels: one group per level pair (a, b), a < b, numbered
//     a (p_cycle - 1) + b - a (a + 1) / 2 - 1; rows by the level-a entity.
//   k22_edge_faces: group c p_cycle + j for face level c and edge level j; rows by edge.
// Every record is sized by an exact count of its rows and entries; a build that would pass
// them is corrupt data, fatal 101.

#include <cstdint>

#include "sparse/level/level_matrices.h"

// Resets the records whose first level is the current p_cycle (their parked slots too).
void InitLevelMatrices();
// Builds the structures of the current p_cycle and p_stage (nothing above p_cycle 3). The
// entity connectivity graphs it reads come back from the work file and are parked again
// (written the first time) when it is done.
void BuildLevelGraphs();

// The rows that hold blocks of one dof: slots 0 .. 5 for a vertex row or an edge dof,
// 6 .. 9 for a face dof.
struct HierarchicRowCursor {
    struct Slot {
        int32_t remaining = 0;
        const int32_t* column = nullptr;
        LevelBlock* block = nullptr;
    } slots[10];
};

// Open the rows of vertex row a, or of hierarchic dof d - k11.n: the column (minus k11.n)
// and block of the first block without consuming it, -1 when there is none. A hierarchic
// dof without a level is fatal 301.
int32_t OpenVertexRowCursor(int32_t a, HierarchicRowCursor* cursor, LevelBlock** block);
int32_t OpenHierarchicRowCursor(int32_t d, HierarchicRowCursor* cursor, LevelBlock** block);
// Takes the next block; -1 when every slot is empty.
int32_t NextCursorBlock(HierarchicRowCursor* cursor, LevelBlock** block);
// The first slot in from .. to - 1 with blocks left, -1 when none.
int32_t FirstCursorBlock(int32_t from, const HierarchicRowCursor* cursor, int32_t to);
