#pragma once

// The found modes taken together: each mode of the one-at-a-time iteration is accepted with
// a residual of up to the square root of the tolerance, and what it still holds of its
// neighbours is a mixture that deflation carries into every later mode. The Rayleigh-Ritz
// problem of K and M on the span of the found modes sorts the mixtures out: its values are
// the best the span holds, each above its exact counterpart, and its vectors are
// M-orthonormal combinations of the found ones.

#include <cstdint>
#include <vector>

#include "dynamic/eigen_operators.h"
#include "dynamic/found_modes.h"

// The Ritz values (of K as the iteration sees it, with its shift) of the list's modes after
// the first `kept` (the analytic rigid modes stay as they are), in ascending order; those
// modes' shapes and images are replaced by the Ritz vectors in that order. A span whose mass
// Gram matrix is not positive definite is left as it is and gives an empty result.
template <class V>
std::vector<double> RefineFoundModes(EigenOperators<V>& ops, found_mode_list_of<V>& list, int32_t kept,
                                     int32_t length);
