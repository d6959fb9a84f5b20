#pragma once

// A model that joins solids and shells on shared nodes: a box of tetrahedra whose top face
// carries shell triangles over the tetrahedra's own top faces, so that solid vertices and
// solid edges lie on shells (6-dof entities) and the others carry 3 dof.

#include <array>
#include <cstdint>
#include <vector>

#include "tests/support/model_writer.h"

// The box of nx x 1 x 1 hexahedra over [0, size.x] x [0, size.y] x [0, size.z] with its skin
// on the top face, run on past x = size.x as a fin of fin_columns more rectangles of
// length size.x / nx and width size.y in the same plane (nodes of its own, after the box's): skin and fin are one flat
// shell region.
inline ModelFile SkinnedBox(int32_t nx, Vec3d size, int32_t fin_columns = 0)
{
    ModelBuilder b = BoxMesh(nx, 1, 1, size);
    // The box's nodes run x fastest, then y, then z; the top layer is k = 1.
    std::vector<std::array<int32_t, 2>> column; // the nodes at y = 0 and y = size.y
    for (int32_t i = 0; i <= nx; ++i)
        column.push_back({i + (nx + 1) * 2, i + (nx + 1) * 3});
    for (int32_t c = 1; c <= fin_columns; ++c) {
        const double x = size.x * (1.0 + static_cast<double>(c) / nx);
        column.push_back({b.addNode({x, 0.0, size.z}), b.addNode({x, size.y, size.z})});
    }
    // The tetrahedra split each top square along its diagonal from (i, 0) to (i + 1, 1).
    for (size_t i = 0; i + 1 < column.size(); ++i) {
        b.addTriangle(column[i][0], column[i + 1][0], column[i + 1][1]);
        b.addTriangle(column[i][0], column[i + 1][1], column[i][1]);
    }
    return b.build();
}
