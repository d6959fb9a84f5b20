#pragma once

#include <cstdint>

// all: every dof node of the model (a 6-dof entity of a mixed model counts twice, once for
// its rotations); otherwise the vertex dof nodes, the rows of k11.
int32_t DofNodeCount(bool all);
