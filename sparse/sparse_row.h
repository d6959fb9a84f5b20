#pragma once

// A sparse block row: column dof node -> block, ordered by column. The constrained operators
// are formed one such row at a time.

#include <cstdint>
#include <map>

#include "elements/vectors.h"

using SparseRow = std::map<int32_t, Mat3d>;
using SparseRow6 = std::map<int32_t, Mat6d>;
