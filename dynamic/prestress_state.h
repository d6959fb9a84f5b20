#pragma once

// The static state of a prestressed run (options prestress and buckling) that the dynamic
// assembly turns into geometric stiffness; filled by the prestress input, parked in the
// work file and brought back by the assembly while it runs.

#include <cstdint>
#include <vector>

#include "control/base/work_file.h"
#include "elements/vectors.h"

struct solid_prestress_t;

// Per 3-dof entity in class order: the nodal stress of a vertex, the quadratic hierarchic
// coefficient of an edge.
extern WorkFileArray<SymMat3f> stress_state3;
// Per 6-dof entity in class order: translation, then rotation.
extern WorkFileArray<Vec6f> motion_state6;
// Mixed models, per 6-dof entity in class order: the stress a solid element reads at an
// entity it shares with the shells (the record's first stress set, averaged with the solids'
// by the static run; edges as quadratic coefficients). Empty in other models.
extern WorkFileArray<SymMat3f> stress_state6;
// 6-dof vertex nodes of the prestress file.
extern int32_t prestress_n6_nodes;
// Mixed models: per entity its place among the entities of its class; empty otherwise.
extern std::vector<int32_t> class_index_map;

// What the solid elements read of the state in memory (stress_state3 and stress_state6
// restored); false when neither holds a stress.
bool SolidPrestressView(solid_prestress_t* view);
