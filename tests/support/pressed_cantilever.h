#pragma once

// A cantilever of length l and a square section of side d (nx x ny x nz hexahedra of six
// tetrahedra, nu = 0: the plane-stress field is one of the solid), clamped at x = 0, under a
// pressure q on its top face z = d, every element observed. Away from the ends the elasticity
// solution of the uniformly loaded beam gives sxx = 3 q s^2 / (4 c^2) - q / 5 on the loaded
// face and its negative on the free face below, s the distance from the free end and c = d / 2.

#include <cstdint>

#include "tests/support/model_writer.h"

struct PressedCantilever {
    double length = 8.0, side = 1.0, pressure = 1.0e5, young = 2.0e11;
    int32_t nx = 16, ny = 2, nz = 2;

    ModelFile model() const;
    // The elasticity solution's sxx on the loaded face at the distance s from the free end.
    double topStress(double s) const;
};
