#pragma once

// The rigid motions of one graph component, one body for lib3 and lib6. A rigid motion is
// (t, w): the point x moves by t + w x x. Every held direction is a linear condition on
// (t, w), its constraint vector: a translation held along d at x is (d, x x d), a rotation
// held about the axis a is (0, a).

#include <cstdint>

#include "elements/vectors.h"

struct ComponentModes {
    // Adds the constraint vectors of the masked directions (bits 0-2 translations x, y, z,
    // bits 3-5 rotations about x, y, z) in the frame (rows = axes; null = global axes) at
    // the point; a direction already held is dropped.
    void addConstraints(uint32_t mask, const Mat3d* frame, Vec3d point);

    Vec6d vectors[6] = {};  // slots 0 .. count-1: orthonormal constraints; the rest scratch
    int32_t count = 0;
};

extern int64_t rigidModesPos; // work-file position of the last stored rigid-mode vectors
