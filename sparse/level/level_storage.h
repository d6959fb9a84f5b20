#pragma once

// Level storage: the values of k11 and of each level group of the hierarchic block records
// parked in the work file, each group in its own parked block (slot style: the first store
// appends, later stores rewrite in place). Restores read into arrays the caller allocated
// for the current level; a group whose size differs from the one stored is fatal 25.

#include <cstdint>

struct csr_graph_t;
struct graph_d_t;
struct graph_t;
struct k12_matrix_t;
struct k22_matrix_t;

// The structure of a graph (xadj, adjncy, and the half flag of a square graph), appended;
// the restores allocate the arrays when absent and read nothing for a graph never stored.
void StoreGraphStructure(graph_t* g);
void RestoreGraphStructureAlloc(graph_t* g);
void StoreCsrGraphStructure(csr_graph_t* g);
void RestoreCsrGraphStructureAlloc(csr_graph_t* g);

// k11: off-diagonal, diagonal and right-hand side of the model's kind (then the buckling
// copies when present). Nothing without a diagonal; a restore of values never stored reads
// nothing.
void StoreGraphValues(graph_d_t* g);
void RestoreGraphValues(graph_d_t* g);

// The current edge level's group of k12, and of k22 with the diagonal blocks and
// right-hand sides of that level's dofs.
void StoreK12LevelValues(k12_matrix_t* k);
void StoreK22LevelValues(k22_matrix_t* k);
// k22_edge_levels: the group p_cycle - 2; returns the groups stored so far (p_cycle - 1).
int32_t StoreK12PreviousLevel(k12_matrix_t* k);
// k12_faces: group 0 at p_cycle 2, p_cycle - 1 later.
void StoreK12LevelOneOrCurrent(k12_matrix_t* k);
// k22_edge_faces: every group; returns the number of groups stored.
int32_t StoreK12AllLevels(k12_matrix_t* k);
// k22_faces at p_cycle 2: group 0 with the p3 face diagonal blocks and right-hand sides.
void StoreK22FirstLevelValues(k22_matrix_t* k);

// Groups 0 .. count - 1, each from its slot; nothing when group 0 was never stored.
void RestoreK12Levels(k12_matrix_t* k, int32_t count);
// k22 from p_cycle 2: the groups of the lower edge levels with their diagonals.
void RestoreK22LowerLevels(k22_matrix_t* k);
// k22_faces from p_cycle 3: group 0 with the p3 face diagonals.
void RestoreK22FirstLevel(k22_matrix_t* k);
