#pragma once

// The prestressed state (dynamic/prestress_state.h) of a prestressed modal or buckling run,
// read from the results file of a linear static run of Korvath (options prestress,
// buckling) and parked in the work file.

#include "dynamic/prestress_state.h"

// Nothing unless the option prestress or buckling is given. Reads the file while the edge
// table is in memory: fatal 38 when it cannot be opened, 39 when it is no static stress run,
// its vertex or edge totals differ from the model's or an edge marker is not 1, 13 when it
// ends early. A mixed model's file waits for ReadMixedPrestress.
void ReadPrestress();

// A mixed model (solids and shells) after its entities are classified: the map of every
// entity to its place among the vertices or the edges of its class, then the file read as
// above, its records placed by the classes (fatal 39 also when its split is not the model's).
void ReadMixedPrestress();
