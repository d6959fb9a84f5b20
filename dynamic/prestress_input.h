#pragma once

// The prestressed state of a prestressed modal or buckling run, read from the results file of
// a linear static run of Korvath (options prestress, buckling) and parked in the work file.

#include <cstdint>

#include "control/base/work_file.h"
#include "elements/vectors.h"

// Per 3-dof entity in class order: the nodal stress of a vertex, the coefficient of the
// quadratic edge mode of an edge (its midpoint stress less the mean of its ends, over
// edge_mode_mid).
extern WorkFileArray<SymMat3f> stress_state3;
// Per 6-dof entity in class order: translation, then rotation.
extern WorkFileArray<Vec6f> motion_state6;
extern int32_t prestress_n6_nodes; // 6-dof vertex nodes of the prestress file

// Nothing unless the option prestress or buckling is given. Reads the file while the edge
// table is in memory: fatal 38 when it cannot be opened, 39 when it is no static stress run,
// its vertex or edge totals differ from the model's or an edge marker is not 1, 13 when it
// ends early.
void ReadPrestress();
