#pragma once

// Staging of level data in the work file: the park, bring-back, allocate and free steps the
// run driver takes between the steps of a p-cycle, so that only the current level's
// matrices, dof map and solution stay in memory. Every item is a parked block
// (control/parked_block.h): it keeps its place in the work file while its size fits, and a
// restore of another size than the one stored is fatal 25. Restores of items never stored
// read nothing where noted; the model arrays and the node fixes must have been stored.

#include <cstdint>

#include "control/base/parked_block.h"
#include "control/base/resident.h"

struct entity_dofs_t;
struct dof_map_t;
struct level_solution_t;

// The places of the model arrays and of the node fixes, each a type of its own so that a
// scope names the item it holds: Resident<parked_model_arrays_t> model(level_staging.model_arrays).
struct parked_model_arrays_t : parked_block_t {};
struct parked_node_fixes_t : parked_block_t {};

// Model arrays: node_xyz, elems, contact_elems (and the entity temperatures of a thermal
// run). Allocating arrays already present does nothing, so a skipped p-cycle that left them
// in memory leaks nothing.
void AllocModelArrays();
void FreeModelArrays();
void StoreModelArrays();
void RestoreModelArrays();
// The model arrays for a scope (control/base/resident.h): brought back when parked; at the
// end parked again, since the scope may have marked the elements, and freed. A const scope
// only reads them and frees them.
bool BringBack(const parked_model_arrays_t& block, int32_t level);
void SendBack(parked_model_arrays_t& block);
void SendBack(const parked_model_arrays_t& block);

// Where the run's model arrays and node fixes lie in the work file.
struct level_staging_t {
    parked_model_arrays_t model_arrays;
    parked_node_fixes_t node_fixes;
    int32_t edge_level_groups = 0; // groups of k22_edge_levels parked so far
    int32_t edge_face_groups = 0;  // groups of k22_edge_faces parked so far
};
extern level_staging_t level_staging;

// Frees the level matrices and forgets every parked item of the run (a new work file
// starts empty).
void ForgetLevelData();

// Node fixes and their prescribed values, one per point entity (n_node_fixes); during the
// p-cycles room for every dof node.
void AllocNodeFixes();
void FreeNodeFixes();
void StoreNodeFixes();
void RestoreNodeFixes();
void ReloadNodeFixes();
// The node fixes for a scope: brought back when they are parked, freed at its end (the
// readers do not change them).
bool BringBack(const parked_node_fixes_t& block, int32_t level);
void SendBack(const parked_node_fixes_t& block);
// The entries of node_fixes and node_fix_values that AllocNodeFixes makes.
int32_t NodeFixCapacity();

// The entity dof table: one slot with room for three levels of edges and of faces.
void ReserveEntityDofsSlot(entity_dofs_t* t);
// Writes the levels of the current p_cycle (edges, then faces from p_cycle 2).
void StoreEntityDofs(entity_dofs_t* t);
// Reads level levels (-1: p_cycle; one less with skip_last above 1) into the table's arrays;
// nothing for level 0 or a table never stored.
void RestoreEntityDofs(entity_dofs_t* t, bool skip_last, int32_t level);
// The dof table of a p-cycle for a scope: allocated and read back (level as for
// RestoreEntityDofs) when its arrays are not in memory, freed at the end. The first level
// has no table.
bool BringBack(entity_dofs_t& t, int32_t level);
void SendBack(entity_dofs_t& t);

// The dof map: one part per level, appended. The preparation stage stores the last n_new
// entries and restarts the part counter; the p-cycles store the first n_new entries.
void StoreDofMapLevel(dof_map_t* m);
// Reads the parts of the levels below the current one back to back into the map.
void RestoreDofMapLevels(dof_map_t* m);
// The whole map of a p-cycle for a scope (LoadDofMap) when it is not in memory, freed at the
// end. The first level has no map.
bool BringBack(dof_map_t& m, int32_t level);
void SendBack(dof_map_t& m);

// Level solutions: block 0 the vertex rows, block i the dof nodes level i adds.
void StoreLevelSolutions(level_solution_t* solution);
// levels -1: p_cycle; blocks 0 .. levels - 1 read one after the other into values.
void RestoreLevelSolutions(level_solution_t* solution, int32_t levels);
void RestoreAllLevelSolutions(level_solution_t* solution);

// The structure of k11 (upper triangle) and its values, each in its slot; the structure
// restore allocates it when absent.
void StoreK11Structure();
void RestoreK11Structure();
void StoreK11Values();
void RestoreK11Values();

// The level block matrices of the current p_cycle (structures built by BuildLevelGraphs).
void AllocLevelMatrices();
// Zeroes the values of every level block matrix in memory.
void ZeroLevelMatrices();
// Parks the blocks of the current level; the lower levels lie in the work file already.
void StoreLevelMatrices();
// Reads the lower levels' blocks back into the matrices of level (the current p_cycle).
void RestoreLevelMatrices(int32_t level);
// Frees the structure and values of k11 and every array of the level block matrices.
void ReleaseLevelMatrices();
