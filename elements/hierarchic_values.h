#pragma once

// Conversion of values at point entities into coefficients of the hierarchic basis.

#include <cstdint>

#include "elements/vectors.h"

// A vertex node's value as it is; an edge's midpoint value v_m as the amplitude of its
// quadratic mode, (v_m - (v_p + v_q)/2) / edge_mode_mid with p, q its ends (edge_nodes).
Vec3d* ToHierarchicVec3d(Vec3d* r, const Vec3d* values, int32_t entity);
