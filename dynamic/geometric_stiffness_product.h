#pragma once

// y = G x with G the second value arrays of the level's blocks (kg_values: minus the
// geometric stiffness of the prestress, present in buckling runs only), the second operator
// of the buckling eigenproblem. k11 must be a semigraph: every stored block stands for
// itself and, transposed, for its mirror.

#include "elements/vectors.h"

// 3-dof and mixed models: k11 at p_cycle 0 (k11.n entries of y); at p_cycle 1 also the k12
// and k22 blocks of the quadratic level (n_unknown_nodes entries).
void MatrixVectorMulRM_g(Vec3d* y, const Vec3d* x);
// Shell-only models, one level: k11 over its vertex nodes.
void MatrixVectorMulRM_g6(Vec6d* y, const Vec6d* x);
