#pragma once

// The levels of the dynamic solver. A shell-only model is assembled once, at full order, as
// a single level. Every other model goes through a starter level (order 1: the vertex
// blocks assembled and parked, nothing solved, every element marked for order 2) and one
// p-cycle that assembles the order-2 blocks on top of the stored starter blocks; the eigen
// solve runs on that whole system. Between the steps the level data wait in the work file.

#include <cstdint>

struct entity_dofs_t;

// The k11 row count of the starter level; the lower-level dof-node count of the p-cycle.
extern int32_t starter_nodes;

// Before any level: the dof table reset with its slot reserved, p_cycle 0, p_stage 1 and
// no element marked.
void ResetPCycleStateDyn(entity_dofs_t* t);
// The shell-only level: assembled with the masses, then its mass diagonal, k11 values, node
// fixes and model arrays parked; the level's blocks stay for the eigen solve.
void BuildShellOnlyLevel();
// The starter level assembled and parked; every element marked for order 2.
void BuildStarterLevel();
// The starter level as the base of p-cycle 1: the level-1 edge dofs numbered and stored,
// k11 reduced to its upper triangle and written back in place, the dof map stored;
// p_cycle 1, p_stage 0.
void FinishStarterLevel();
// Steps of main between the starter level and the p-cycle: the dof counts of the levels
// and p_stage -1.
void EnterPCycle();
// The p-cycle level: the level's blocks set up on the starter blocks and the order-2
// blocks assembled onto them with their masses; left in memory for the eigen solve.
void BuildPCycleLevel();

// When p_stage is 1: group A of every element's refinement marks := 1.
void MarkStarterElements();
// The k11 structure and, at p_cycle 1 and above, the level-1 blocks' structures in memory.
void SetLevelSizesDyn();
// k11 with its values, the mass diagonal and, at p_cycle 1 and above, the level-1 values.
void AllocLevelBlocks();
// Zeroes the level-1 values (p_cycle >= 1), the second arrays of buckling runs included.
void ClearLevelBlocksDyn();
// What the eigen solve of a level holds: the coarse model and its factors, the hierarchic
// diagonal factors, the values of k11 and of the level blocks, the mass diagonal.
void FreeLevelMatrices();
