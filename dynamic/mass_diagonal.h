#pragma once

// The lumped mass of the dynamic solver, summed per dof node by the dynamic assembly: with
// the concentrated masses it is the whole mass matrix of modal and frequency-response runs.

#include <vector>

#include "elements/vectors.h"

// Per dof node (DofNodeCount(true)): a translational dof node's lumped mass m as m on xx,
// yy and zz; a rotational dof node of a mixed model the rotary inertia of its shells. A
// shell-only model keeps only the translational part here.
extern std::vector<SymMat3d> mass_diag;
// Shell-only models: per entity the rotary inertia of its shells, global axes.
extern std::vector<SymMat3d> mass_diag6;
