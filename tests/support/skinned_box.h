#pragma once

// A model that joins solids and shells on shared nodes: a box of tetrahedra whose top face
// carries shell triangles over the tetrahedra's own top faces, so that solid vertices and
// solid edges lie on shells (6-dof entities) and the others carry 3 dof.

#include <cstdint>

#include "tests/support/model_writer.h"

inline ModelFile SkinnedBox(int32_t nx, Vec3d size)
{
    ModelBuilder b = BoxMesh(nx, 1, 1, size);
    // The box's nodes run x fastest, then y, then z; the top layer is k = 1.
    auto top = [nx](int32_t i, int32_t j) { return i + (nx + 1) * (j + 2); };
    for (int32_t i = 0; i < nx; ++i) {
        // The tetrahedra split each top square along its diagonal from (i, 0) to (i + 1, 1).
        b.addTriangle(top(i, 0), top(i + 1, 0), top(i + 1, 1));
        b.addTriangle(top(i, 0), top(i + 1, 1), top(i, 1));
    }
    return b.build();
}
