#pragma once

#include <cstdio>

// The model reader of the dynamic solver: the static solver's, with the prestress file read
// after the last section and its own boundary-condition step.
void ReadModelDyn(FILE* model);

// Base excitations are set up in a frequency response; then every prescribed value is
// cleared, so each constraint holds its support fixed, and the node fixes are built.
void ReadBoundaryConditionsDyn();
