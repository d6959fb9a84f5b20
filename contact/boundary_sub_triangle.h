#pragma once

#include <cstdint>

// One sub-triangle of a boundary face, as the pin set-up searches them; parked in the work
// file as five int32.
struct BoundarySubTriangle {
    int32_t points[3]; // point entities in the sub-triangle's point order
    int32_t face;
    int32_t sub;       // sub-triangle 0-3
};
