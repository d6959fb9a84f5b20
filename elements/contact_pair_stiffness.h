#pragma once

// The element matrices of a contact-pair record (types 5-9): a penalty spring that ties the
// contact's source point (a node, or an edge midpoint) to its target point (a node, or a
// point on a target edge or face), with a normal and a tangential stiffness and, for a
// switchable contact that is on, a preload along the contact direction.

#include <cstdint>

#include "contact/contact.h"
#include "elements/element_records.h"
#include "elements/vectors.h"

// The most local functions of a contact-pair element: an edge-triangle pair from p = 2.
constexpr int32_t MAX_CONTACT_PAIR_FUNCTIONS = 9;

// K: the packed upper triangle (by rows) of 3x3 blocks over the local functions, f: one
// load per local function, of a record of the given type for contact c at p level level
// (1-based; from 2 the edge entries take part). Returns the local function count: the
// source entries (the node, or the edge's two end nodes), the target's vertex nodes, then
// from level 2 the source edge's mode and the target's edge entries.
int32_t ContactPairMatrices(Mat3d* K, Vec3d* f, uint32_t type, const Contact& c, int32_t level);

// The same for a record of the contact element block: its contact is the spring contact
// that material_set names in the model's library.
int32_t ContactPairStiffness(Mat3d* K, Vec3d* f, const elem_t* record, int32_t level);

// f_i -= sum_j K_ij u_j over the n local functions (u indexed by the element's dofs); only
// in the incremental nonlinear solve (solve mode 3) and when u is given.
void SubtractElementKu(const Mat3d* K, Vec3d* f, const Vec3d* u, int32_t n, const int32_t* dofs);
// The same over the translations of 6-dof displacements (shell-only models).
void SubtractElementKu(const Mat3d* K, Vec3d* f, const Vec6d* u, int32_t n, const int32_t* dofs);
