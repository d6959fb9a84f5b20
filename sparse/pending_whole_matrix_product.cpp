#include "control/base/fatal_error.h"
#include "sparse/whole_matrix_product.h"

// A placeholder that keeps the programs linking until the whole-matrix kernels are built;
// the first level never needs it.
void MatrixVectorMulRM(Vec3d*, const Vec3d*) { InternalError("MatrixVectorMulRM is not available"); }
