#pragma once

// A quadratic target is cut into straight pieces: an edge (a, b, mid-node m) into the
// sub-segments (a, m) and (m, b), a face (corners C0-C2, mid-nodes M0 on C0-C1, M1 on C0-C2,
// M2 on C1-C2) into four flat sub-triangles. The entries index the target-node list
// [a, b, m] or [C0, C1, C2, M0, M1, M2].

#include <cstdint>

constexpr int32_t EDGE_SUB_SEGMENTS[2][2] = {{0, 2}, {2, 1}};
constexpr int32_t FACE_SUB_TRIANGLES[4][3] = {{0, 3, 4}, {3, 1, 5}, {4, 5, 2}, {3, 5, 4}};
