#pragma once

// How the reaction at a node goes to the constrained entities that hold it: each entity takes
// only what its constraint can carry there, so a support fixed in y reports no force in x.

#include <cstdint>

#include "control/model/loads.h"
#include "elements/vectors.h"

// The directions that a constraint record holds at a node of one of its entities (kind 0 a
// vertex node, 1 an edge, 2 a face; item the entity's number), as a positive semidefinite
// matrix whose range they span: the fixed translations, or with `moments` the fixed rotations.
// A record without directions holds along the normals of its entity as the model reader
// fixes them.
SymMat3d HeldDirections(const fix_bc_t& record, int32_t kind, int32_t item, int32_t node, bool moments);

// The shares of a node's reaction r among the count entities that hold it (held[j]: what
// entity j holds): the least shares that each lie in what their entity holds and that add up
// to the part of r in the directions they hold, directions closer together than the model
// reader merges them (9 degrees) counting as one. The rest of r lies in free directions:
// it is the solver's error there, no support's reaction.
void ShareNodeReaction(const Vec3d& r, const SymMat3d* held, int32_t count, Vec3d* shares);
