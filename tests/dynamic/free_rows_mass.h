#pragma once

// What a moving support asks of the free directions: Q M u, the lumped mass of every
// direction (held ones included) on the field u, then the constraint masks Q on the rows. The
// modes' own mass operator is Q M Q (held directions carry no mass), so the test takes M from
// it with the fixed bits of the node fixes cleared for the call.

#include <cstdint>
#include <vector>

#include "control/globals.h"
#include "control/model/node_fixes.h"
#include "dynamic/modal_vectors.h"

inline std::vector<Vec3d> FreeRowsOfTheMassImage(std::vector<Vec3d> u)
{
    std::vector<uint32_t> flags(static_cast<size_t>(n_node_fixes));
    for (int32_t i = 0; i < n_node_fixes; ++i) {
        flags[i] = node_fixes[i].flags;
        node_fixes[i].flags &= NODE_FIX_SYSTEM_BITS;
    }
    std::vector<Vec3d> image(u.size()), work(u.size());
    lib3::ApplyMassOperator(image.data(), u.data(), work.data());
    for (int32_t i = 0; i < n_node_fixes; ++i)
        node_fixes[i].flags = flags[i];
    lib3::ApplyConstraintMasks(static_cast<int32_t>(image.size()), image.data());
    return image;
}
