#pragma once

#include "elements/vectors.h"

// y = K x with the whole stiffness of the current p level (k11 and the hierarchic blocks),
// over the dof nodes of the level.
void MatrixVectorMulRM(Vec3d* y, const Vec3d* x);
