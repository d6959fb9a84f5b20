#pragma once

// Operations of the eigen solver on nodal fields of the whole model: the second operator of
// the eigenproblem (the lumped mass with the concentrated masses in modal and
// frequency-response runs; the buckling run's G, minus the geometric stiffness), deflation
// against the found modes, the random start vector, the store of found modes, the analytic
// rigid modes, the constraint masks, mass participation and the projections of the response
// right-hand sides. lib3 works on a Vec3d per row of the level (LevelFieldLength() entries, edge
// entries hierarchic), lib6 on a Vec6d per vertex node of a shell-only model. Arrays are
// allocated through Allocate (an empty field is the out-of-memory report) and released with
// free by whoever owns them.

#include <cstdint>
#include <vector>

#include "control/base/work_file.h"
#include "dynamic/found_modes.h"
#include "elements/vectors.h"

namespace lib3 {

// y = M x (or G x in buckling runs), through C when the model has contacts: y = Ct M C x;
// in buckling runs the fixed components of y are cleared. work: scratch of the field length.
void ApplyMassOperator(Vec3d* y, const Vec3d* x, Vec3d* work);
// a^T M b (a^T G b), without C and the masks.
double MassInnerProduct(const Vec3d* a, const Vec3d* b);
// x = C x with contacts, then Gram-Schmidt against the found modes in list order
// (x -= (x . mx) x_mode), over n_unknown_nodes entries.
void DeflateVector(Vec3d* x, Vec3d* work);
// r -= (r . x_mode) mx_mode for every found mode: a residual without its part along the
// found modes' images (the transpose of the deflation, without C).
void DeflateResidual(Vec3d* r);
// The start vector of draw number `draw`: components in [-1, 1) hashed from the point of
// each dof node's entity, the draw and the component (two per dof node in plane models), so
// that a renumbered model starts from the same field; zero along the fixed directions of
// each node's own system and turned to global axes; the caller frees it.
Vec3d* RandomStartVector(int32_t draw);
// Appends a copy of x with its image (M x, K x in buckling runs) and lambda.
void StoreMode(const Vec3d* x, double lambda);
// The stored rigid-mode vectors, deflated and M-normalised, as modes of lambda 0; in a
// buckling run the rigid motions with images that deflate iterates to r'G x = 0 (those G
// loads) or remove them (the others), which the mode table leaves out.
void AddAnalyticRigidModes();
// The total mass (xx of every mass_diag block) and the participation factors
// (sum m_i x_i)^2 / total of mode x into factors[0..2]; prints the "Total Mass" line.
void ComputeMassParticipation(const Vec3d* x, float* factors);
// table[j][k]: right-hand side j dotted with the shape of output row k, 0 for rows cut as
// rigid (value 0) and for right-hand sides never stored.
std::vector<std::vector<double>> ProjectRhsOnModes(std::vector<WorkFileArray<Vec3f>>& rhs,
                                                   const mode_summary_t* modes, int32_t count);
// Frees the found-mode list and mode_table.
void FreeModeList();
// Zeroes the fixed components of the first n dof nodes, in their nodal systems.
void ApplyConstraintMasks(int32_t n, Vec3d* v);
// v = R^T diag(keep) R v: the components of R v whose bit (0 x, 1 y, 2 z) is in keep stay.
void ApplyLocalSystem(const Mat3d* r, Vec3d* v, uint32_t keep);

} // namespace lib3

namespace lib6 {

void ApplyMassOperator(Vec6d* y, const Vec6d* x, Vec6d* work);
double MassInnerProduct(const Vec6d* a, const Vec6d* b);
void DeflateVector(Vec6d* x, Vec6d* work);
void DeflateResidual(Vec6d* r);
Vec6d* RandomStartVector(int32_t draw);
void StoreMode(const Vec6d* x, double lambda);
void AddAnalyticRigidModes();
// Six floats, of which the translations' three are computed and the rest are 0.
void ComputeMassParticipation(const Vec6d* x, float* factors);
std::vector<std::vector<double>> ProjectRhsOnModes(std::vector<WorkFileArray<Vec6f>>& rhs,
                                                   const mode_summary_t* modes, int32_t count);
void FreeModeList();
void ApplyConstraintMasks(int32_t n, Vec6d* v);

} // namespace lib6
