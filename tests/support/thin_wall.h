#pragma once

// The plate 1 x 1 x h in one layer of 10 x 10 hexahedra of six tetrahedra, clamped on its
// edge x = 0 (label 1) and sheared by 1 N along -z on its edge x = 1 (label 2). Cut, it is two
// plates of 5 x 10 meeting at x = 0.5 on matching meshes, bonded there node for node and edge
// for edge by conforming contacts.

#include "tests/support/model_writer.h"

ModelFile ShearedThinWall(double h, bool cut);
