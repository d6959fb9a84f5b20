#pragma once

// The prestressed state (dynamic/prestress_state.h) of a prestressed modal or buckling run,
// read from the results file of a linear static run of Korvath (options prestress,
// buckling) and parked in the work file.

#include "dynamic/prestress_state.h"

// Nothing unless the option prestress or buckling is given. Reads the file while the edge
// table is in memory: fatal 38 when it cannot be opened, 39 when it is no static stress run,
// its vertex or edge totals differ from the model's or an edge marker is not 1, 13 when it
// ends early.
void ReadPrestress();
