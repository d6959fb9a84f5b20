#pragma once

// The dof nodes the rows and columns of C speak of. The refined level of a mixed model numbers
// the quadratic mode of every solid edge in edge order, shell-covered edges too, while the
// model's dof-node map gives a shell-covered edge no dof node: past the first such edge the
// two numberings disagree, and C must take the level's, which the stiffness and the mass use.
// Everywhere else (other models, the first level) these are the model's dof-node map.

#include <cstdint>

#include "control/model/dof_classes.h"

// The dof node of an entity's translations (or, for a shell entity, rotations); negative when
// it has none at the current level.
int32_t ConstraintDofNode(int32_t entity, bool rotational);
// The entity behind a dof node, entity -1 for none.
dof_node_owner_t ConstraintDofOwner(int32_t dofNode);
// The length of C: the dof nodes of the first level, or of every level.
int32_t ConstraintDofCount(bool allDofs);
