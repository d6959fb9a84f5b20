#pragma once

// Where a contact's target point lies on the quadratic target, for the shooting tests.

#include <gtest/gtest.h>

#include "control/model/model.h"
#include "elements/vectors.h"

// The quadratic interpolation of the target nodes' points at the target point; the weights
// must sum to one.
template <class TC>
Vec3d InterpolatedTarget(const TC& c)
{
    double w[6];
    c.targetWeights(w, true);
    Vec3d x{0, 0, 0};
    double sum = 0;
    for (int i = 0; i < c.nTargetNodes(true); ++i) {
        const Vec3d p = PointOf(c.targetNode(i));
        x.x += w[i] * p.x;
        x.y += w[i] * p.y;
        x.z += w[i] * p.z;
        sum += w[i];
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);
    return x;
}
