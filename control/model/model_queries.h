#pragma once

#include <cstdint>

// all: every dof node of the model (a 6-dof entity of a mixed model counts twice, once for
// its rotations); otherwise the vertex dof nodes, the rows of k11.
int32_t DofNodeCount(bool all);

// The rows of a 3-dof field of the current level: one per dof node, and more on a mixed
// model's p-cycle level, which numbers a quadratic mode for every solid edge, the ones under
// shells too (those carry no dof node).
int32_t LevelFieldLength();
