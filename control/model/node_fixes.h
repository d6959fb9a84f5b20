#pragma once

// Fixes per point entity (vertex nodes, then edges), built from the constraint records of
// the labels when the model is read. Constraints that meet at one entity, in the same or in
// different coordinate systems or along face and edge normals, are merged into one fix.
// Prescribed values are given in the fix's frame (sparse/coord_systems.h).

#include <cstdint>

#include "control/model/loads.h"
#include "elements/vectors.h"

constexpr int NODE_FIX_MASK_SHIFT = 26;
constexpr uint32_t NODE_FIX_SYSTEM_BITS = (1u << NODE_FIX_MASK_SHIFT) - 1;
// Fixed-direction masks: bits 0-2 translations x, y, z, bits 3-5 rotations, of the frame.
constexpr uint32_t FIX_TRANSLATIONS = 7;
constexpr uint32_t FIX_ROTATIONS = 56;
constexpr uint32_t FIX_ALL = 63;

struct node_fix_t {
    uint32_t flags; // bits 0-25 index into coord_systems, bits 26-31 the fixed-direction mask
    Vec3d normal;   // in the normal-based system: the local z axis (accumulated while merging)
};

inline int32_t NodeFixSystem(uint32_t flags) { return static_cast<int32_t>(flags & NODE_FIX_SYSTEM_BITS); }
inline uint32_t NodeFixMask(uint32_t flags) { return flags >> NODE_FIX_MASK_SHIFT; }
inline uint32_t NodeFixFlags(int32_t system, uint32_t mask)
{
    return (static_cast<uint32_t>(system) & NODE_FIX_SYSTEM_BITS) | (mask << NODE_FIX_MASK_SHIFT);
}

extern node_fix_t* node_fixes;             // per point entity; null when no model has been read
extern Vec6f* node_fix_values;             // per point entity the prescribed values, 0 where free
extern uint8_t nonzero_prescribed_values;  // some fixed entity has a non-zero prescribed value

// Builds node_fixes and node_fix_values from the constraint labels of the faces, edges and
// vertex nodes; the topology tables must be in memory. The fixes stay in memory.
void ReadBoundaryConditions();

// Merges one constraint record into the fix of an entity. A record without directions is
// fixed along d (a unit vector); edge marks a constraint that came from an edge.
void SetNodeFix(const Vec3d* d, int32_t entity, const fix_bc_t* record, bool edge);

// The fix of an entity from a fix of directions (system, 6-bit mask, six values in that
// system) and a normal-based fix (its mask and unit direction n) meeting there.
void MergeNodeFix(int32_t entity, int32_t system, uint32_t mask, const double* values, uint32_t normal_mask,
                  const Vec3d* n);

extern int32_t n_node_fixes; // node_fix_t entries the fixes hold: one per point entity
