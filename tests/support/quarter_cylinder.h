#pragma once

// A quarter of a thick cylinder, radius QUARTER_CYLINDER_INNER = 1 to 2, height 0.5: the box
// mesh of its (r, angle, z) parameters mapped onto it, every edge that runs round the axis
// curved through the image of its parametric middle. Its inner face (label 1) is held
// radially in a cylindrical system, its outer face (label 2) carries a pressure of 1e7, and
// the two cut planes and the base (labels 3 to 5) keep the symmetry. Isotropic steel-like
// material (label 1).

#include "tests/support/model_writer.h"

constexpr double QUARTER_CYLINDER_INNER = 1.0;

ModelFile QuarterCylinder();
