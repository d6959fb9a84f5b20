/*
 * Moves the model arrays and the node fixes between memory and parked blocks whose places are
 * recorded in level_staging. Both groups have allocate, free, store and restore steps, and the
 * BringBack and SendBack overloads pick the right ones by block type. A store needs the arrays in
 * memory and must precede the first restore, since restoring a block that was never stored is
 * fatal.
 */
#include <algorithm>
#include <cstring>

#include "control/base/allocation.h"
#include "control/base/fatal_error.h"
#include "control/globals.h"
#include "control/level_solution.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "control/model/node_fixes.h"
#include "control/model/thermal_load.h"
#include "control/staging/level_staging.h"
#include "sparse/globals.h"
#include "sparse/level/entity_dofs.h"
#include "sparse/level/topology_storage.h"

level_staging_t level_staging;

namespace {

template <typename T>
void AllocModelArray(T*& array, int64_t bytes)
{
    // An array already present keeps its contents, and one of zero size stays null.
    if (array || bytes <= 0)
        return;
    array = static_cast<T*>(Allocate(static_cast<size_t>(bytes), nullptr));
}

int64_t NodeBytes() { return BytesOf<Vec3f>(n_entities); }

// The entity temperatures travel with the model arrays in a thermal run.
int64_t TemperatureBytes() { return thermal ? BytesOf<float>(n_entities) : 0; }

} // namespace

// In a negative stage there is room for the unknown nodes too: 3 fixes and 10 unknown nodes give
// 10, in later stages 3.
int32_t NodeFixCapacity() { return p_stage < 0 ? std::max(n_node_fixes, n_unknown_nodes) : n_node_fixes; }

void ForgetLevelData()
{
    ReleaseLevelMatrices();
    // The places of the stored model arrays and node fixes go with this record, so both must be
    // stored again before a restore.
    level_staging = level_staging_t();
    ForgetTopologyArrays();
    entity_dofs.stored = parked_block_t();
    for (parked_block_t& b : dof_map.level_parts)
        b = parked_block_t();
    k11.struct_pos = parked_block_t();
    k11.values_pos = parked_block_t();
    for (k12_matrix_t* k : {&k12, &k12_faces, &k12_active, &k22_edge_levels, &k22_edge_faces, &k22_face_levels})
        k->reset();
    ResetK22(&k22);
    ResetK22(&k22_faces);
}

void AllocModelArrays()
{
    AllocModelArray(node_xyz, NodeBytes());
    AllocModelArray(elems, elems_bytes);
    AllocModelArray(contact_elems, contact_elems_bytes);
    AllocModelArray(entity_temperatures, TemperatureBytes());
}

void FreeModelArrays()
{
    FreeArray(node_xyz);
    FreeArray(elems);
    FreeArray(contact_elems);
    FreeArray(entity_temperatures);
}

void StoreModelArrays()
{
    // A null pointer is accepted only for an array of zero size, such as the temperatures when the
    // run is not thermal.
    if ((NodeBytes() > 0 && !node_xyz) || (elems_bytes > 0 && !elems) || (contact_elems_bytes > 0 && !contact_elems) ||
        (TemperatureBytes() > 0 && !entity_temperatures))
        InternalError("The model arrays are not in memory to be stored");
    ParkBlock(level_staging.model_arrays, {{node_xyz, NodeBytes()},
                                           {elems, elems_bytes},
                                           {contact_elems, contact_elems_bytes},
                                           {entity_temperatures, TemperatureBytes()}});
}

void RestoreModelArrays()
{
    // The read needs its targets allocated. Sizes are worked out anew from the globals, so these
    // must not change between store and restore.
    AllocModelArrays();
    if (!RestoreBlock(level_staging.model_arrays, "model arrays",
                      {{node_xyz, NodeBytes()},
                       {elems, elems_bytes},
                       {contact_elems, contact_elems_bytes},
                       {entity_temperatures, TemperatureBytes()}}))
        FatalError(FATAL_WORK_FILE_READ, "The model arrays were never stored");
}

// True means that this call did the read, false that coordinates and elements were already in
// memory.
bool BringBack(const parked_model_arrays_t&, int32_t)
{
    if (node_xyz && elems)
        return false;
    RestoreModelArrays();
    return true;
}

void SendBack(parked_model_arrays_t&)
{
    // Stored before the free, which drops the only current copy.
    StoreModelArrays();
    FreeModelArrays();
}

// A const block is not rewritten, so changes made in memory since the last store are lost.
void SendBack(const parked_model_arrays_t&) { FreeModelArrays(); }

void AllocNodeFixes()
{
    const int32_t count = NodeFixCapacity();
    if (count <= 0)
        return;
    // Each array is zeroed only when allocated here; one already present keeps its records.
    if (!node_fix_values) {
        AllocIfAbsent(node_fix_values, count);
        std::memset(static_cast<void*>(node_fix_values), 0, sizeof(Vec6f) * static_cast<size_t>(count));
    }
    if (!node_fixes) {
        AllocIfAbsent(node_fixes, count);
        std::memset(static_cast<void*>(node_fixes), 0, sizeof(node_fix_t) * static_cast<size_t>(count));
    }
}

void FreeNodeFixes()
{
    FreeArray(node_fixes);
    FreeArray(node_fix_values);
}

void StoreNodeFixes()
{
    if (n_node_fixes > 0 && (!node_fixes || !node_fix_values))
        InternalError("The node fixes are not in memory to be stored");
    // Only the n_node_fixes records in use are written, even when the capacity is larger.
    ParkBlock(level_staging.node_fixes, {{node_fixes, BytesOf<node_fix_t>(n_node_fixes)},
                                         {node_fix_values, BytesOf<Vec6f>(n_node_fixes)}});
}

void RestoreNodeFixes()
{
    if (!node_fixes || !node_fix_values)
        AllocNodeFixes();
    if (!RestoreBlock(level_staging.node_fixes, "node fixes",
                      {{node_fixes, BytesOf<node_fix_t>(n_node_fixes)},
                       {node_fix_values, BytesOf<Vec6f>(n_node_fixes)}}))
        FatalError(FATAL_WORK_FILE_READ, "The node fixes were never stored");
}

void ReloadNodeFixes() { RestoreNodeFixes(); }

bool BringBack(const parked_node_fixes_t& block, int32_t)
{
    // With nothing stored yet this returns false instead of reaching the fatal error in
    // RestoreNodeFixes.
    if (node_fixes || block.offset < 0)
        return false;
    RestoreNodeFixes();
    return true;
}

void SendBack(const parked_node_fixes_t&) { FreeNodeFixes(); }
