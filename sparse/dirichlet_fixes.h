#pragma once

// Fixed and prescribed displacements (and shell rotations) imposed on the vertex system k11
// in every node's own frame: K' = P K P + s (I - P), f' = P (f - K u) + s u, with P the
// block-diagonal projector onto the free directions, u the prescribed values and s a
// penalty scaled to the diagonal of K. The fixes are node_fixes and node_fix_values
// (control/node_fixes.h); without them nothing changes.

#include <cstdint>

#include "control/model/dof_classes.h"

#include "elements/vectors.h"

// 3x3 blocks: solid and mixed models (a 6-dof entity of a mixed model owns a translation
// and a rotation row). The fixed directions are also added to the rigid-mode data of lib3,
// which the caller has reset for the components of the node graph.
void ApplyDirichlet();
// 6x6 blocks: shell-only models, with the rigid-mode data of lib6.
void ApplyDirichlet6();
// The fixed directions of the vertex nodes into the rigid-mode data of lib3 as ApplyDirichlet
// registers them, without touching k11; the node fixes and components must be in memory.
void AddFixesToRigidModes();

// Turns the prescribed mid-node value of each fixed edge of the list (the edges of the first
// hierarchic level's dofs) into the coefficient of its quadratic edge mode on top of the
// linear interpolation of its end vertices. Nothing happens at the first p level.
void ApplyEdgeDirichlet(const int32_t* edges, int32_t count);

// The prescribed values of a dof node in global axes, zero in its free directions; the
// rotation row of a mixed model's shell entity gets its rotations in the first half.
Vec6f* GetDofFix(Vec6f* prescribed, int32_t dof_node);
// The same for the entity behind a dof node (its rotations when owner.rotational).
Vec6f* GetEntityFix(Vec6f* prescribed, dof_node_owner_t owner);

// Some fix prescribes a non-zero value, or the contacts load the model by themselves.
bool HasNonzeroDirichlet();

// R^T diag(bits) R: the projector onto the directions of the bits in the frame R (rows =
// local axes).
SymMat3d DirectionProjector(const Mat3d& r, uint32_t bits);

// s (I - P): the penalty on the fixed directions of a dof with fix projector P.
SymMat3d PenaltyBlock(const SymMat3d& projector, double s);

// Projector onto the fixed translations of an entity at its point (zero when it is free).
SymMat3d* FixProjector(SymMat3d* projector, int32_t entity);
