#pragma once

// Body loads of the model file (tagged record 5): linear accelerations and rotations of
// a set of elements, named by their host file ids.

#include <cstdint>
#include <cstdio>
#include <set>
#include <vector>

#include "elements/vectors.h"

struct body_load_t {
    int32_t value = 0;              // kept, not evaluated
    bool complement = false;        // the load applies to the elements not in element_ids
    std::set<int32_t> element_ids;  // host file ids of solid or shell elements
    int32_t has_rotation = 0;
    int32_t has_acceleration = 0;
    Vec3d acceleration = {0.0, 0.0, 0.0}; // linear acceleration
    Vec3d omega = {0.0, 0.0, 0.0};        // angular velocity, global axes
    Vec3d alpha = {0.0, 0.0, 0.0};        // angular acceleration, global axes
    Vec3d centre = {0.0, 0.0, 0.0};       // a point of the rotation axis

    void read(FILE* f);
    // element: the element number (solids first, then shells); shell: it is a shell.
    bool appliesTo(int32_t element, bool shell) const;
    // The acceleration at the point x: alpha x r - omega x (omega x r) with r = x - centre
    // when the load turns, plus the linear acceleration when it has one.
    Vec3d accelerationAt(const Vec3d& x) const;
};

extern std::vector<body_load_t> body_loads; // in file order
