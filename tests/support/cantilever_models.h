#pragma once

// The steel cantilever of 0.1 x 0.1 x 1 m standing along z, clamped at z = 0 (its bending
// pairs lie near 83.5 and 500 Hz), in the forms both solvers' tests compare with the one-piece
// model.

#include "tests/support/model_writer.h"

constexpr double CANTILEVER_SIDE = 0.1, CANTILEVER_LENGTH = 1.0;

// Every face on z = 0 fixed, as group 1; the loads are replaced by that fix.
void ClampTheFoot(ModelFile& m);

// The cantilever of 2 x 2 x 20 hexahedra with a steel skin 0.01 m thick on a quarter of one
// side near the clamp (shell triangles over the solid's own faces: a model of solids and
// shells), whole or cut at mid-length and bonded by node and edge contacts. The skin's
// shell-covered edges come before the cut in the numbering.
ModelFile SkinnedCantilever(bool cut);
