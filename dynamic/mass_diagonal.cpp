#include "dynamic/mass_diagonal.h"

std::vector<SymMat3d> mass_diag;
std::vector<SymMat3d> mass_diag6;
