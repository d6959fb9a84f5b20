#pragma once

// Stresses carried at the integration points from one load increment to the next.

#include "control/base/work_file.h"
#include "elements/vectors.h"

// Four per solid element (the points of the 4-point rule), record (element number - 1) x 4
// + point: the trial stresses of the large-deformation iterations, written by the
// load-increment driver and read by the solid element routine.
extern WorkFileArray<SymMat3f> solid_increment_stresses;

// Four per shell element (six floats each: membrane stress and bending moment, as the element
// stores its state): the accumulated states of the shell load increments, written by the
// shell-only driver and read by the balancing load.
extern WorkFileArray<SymMat3f> shell_increment_states;
