#pragma once

// The parts of the constraints matrix C that do not depend on the dofs per node: the block
// and float value types of each dof count, the row-stored mask bit and the work-file slot of
// a stored image.

#include <cstdint>

#include "control/base/work_file.h"
#include "elements/vectors.h"

// Row mask bit: the dof node has a stored row of C.
constexpr int32_t ROW_STORED = 0x200;

// The NDOF x NDOF double block of one dof count.
template <int NDOF>
struct BlockOf;
template <>
struct BlockOf<3> {
    using type = Mat3d;
};
template <>
struct BlockOf<6> {
    using type = Mat6d;
};

// The float nodal value of one dof count.
template <int NDOF>
struct NodalFloatOf;
template <>
struct NodalFloatOf<3> {
    using type = Vec3f;
};
template <>
struct NodalFloatOf<6> {
    using type = Vec6f;
};

// Where an image of C is parked: the file, its start (-1 = never stored) and the largest
// image written there, which a later store may reuse.
struct ConstraintsStorage {
    WorkFile* file = &work_file;
    int64_t position = -1;
    int32_t size = 0;
};
