#pragma once

// Stresses carried at the integration points from one load increment to the next.

#include "control/base/work_file.h"
#include "elements/vectors.h"

// Four per solid element (the points of the 4-point rule), record (element number - 1) x 4
// + point: the trial stresses of the large-deformation iterations, written by the
// load-increment driver and read by the solid element routine.
extern WorkFileArray<SymMat3f> solid_increment_stresses;
