#pragma once

// The plate 1 x 1 x h in one layer of 10 x 10 hexahedra of six tetrahedra, clamped on its
// edge x = 0 (label 1) and sheared by 1 N along -z on its edge x = 1 (label 2). Cut, it is two
// plates of 5 x 10 meeting at x = 0.5 on matching meshes, bonded there node for node and edge
// for edge by conforming contacts.

#include "tests/support/model_writer.h"

ModelFile ShearedThinWall(double h, bool cut);

// The plate 1 x 1 x h in one layer of n x n hexahedra of six tetrahedra, of steel under its own
// weight (g down z): clamped on its side x = 0 (label 1), or on a pin line along its lower edge
// there (label 1) and a roller line, fixed in z, along its lower edge x = 1 (label 2).
enum class PlateSupport { CLAMPED_EDGE, PIN_AND_ROLLER };
constexpr double PLATE_DENSITY = 7850.0, PLATE_GRAVITY = 9.81;
ModelFile PlateUnderOwnWeight(int32_t n, double h, PlateSupport support);
