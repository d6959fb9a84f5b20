#pragma once

// The lumped mass of the dynamic solver, summed per dof node by the dynamic assembly: with
// the concentrated masses it is the whole mass matrix of modal and frequency-response runs.
// It is allocated per level, parked in the work file between the levels and brought back by
// the p-cycle, which keeps the starter level's vertex masses.

#include <cstdint>
#include <vector>

#include "elements/vectors.h"

// Per dof node (DofNodeCount(true)): a translational dof node's lumped mass m as m on xx,
// yy and zz; a rotational dof node of a mixed model the rotary inertia of its shells. A
// shell-only model keeps only the translational part here.
extern std::vector<SymMat3d> mass_diag;
// Shell-only models: per entity the rotary inertia of its shells, global axes.
extern std::vector<SymMat3d> mass_diag6;
// Work-file offset of the stored mass diagonal (both arrays back to back); -1 before.
extern int64_t mass_diag_pos;

// Zeroed arrays of the model's size (mass_diag6 only for shell-only models); a model
// without dof nodes is the out-of-memory report.
void AllocMassDiagonal();
// Releases both; harmless when they are released already.
void FreeMassDiagonal();
void StoreMassDiagonal();
// Reads both back into the arrays as AllocMassDiagonal sizes them.
void RestoreMassDiagonal();
// p_stage >= 0: zeroes every entry. p_stage < 0 (the p-cycle): restores the stored masses
// and zeroes only the hierarchic entries, keeping the vertex masses of the starter level.
void ClearMassDiagonal();
