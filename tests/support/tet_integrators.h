#pragma once

// Single tetrahedra for the tests and benchmarks of the element routines: an integrator set
// up from vertex points and optional edge bends, and the materials they are given.

#include <cstdint>

#include "control/model/materials.h"
#include "elements/integrator/element_integrator.h"

// A skewed tetrahedron, and the mid-side offsets of a bent one as edge-mode coefficients
// (offset / edge_mode_mid).
extern const Vec3d SKEWED[4];
extern const Vec3d BENT[6];

void SetConstant(AttrEntry& a, double v);
// Constant isotropic moduli; density and expansion 0.
material_t Isotropic(double e, double nu);
// A tetrahedron of the given order over the vertex points x; bend: the six quadratic edge
// coefficients of a curved element. nodes are the global numbers of its vertices, which
// orient its edge and face modes as a mesh would (null: 0 1 2 3).
ElementIntegrator MakeTet(const Vec3d* x, int32_t order, const material_t* material, const Vec3d* bend = nullptr,
                          const int32_t* nodes = nullptr, int32_t number = 1);
