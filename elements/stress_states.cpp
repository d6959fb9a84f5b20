/*
 * Defines the stress arrays that solids and shells carry between increments.
 */
#include "elements/stress_states.h"

WorkFileArray<SymMat3f> solid_increment_stresses;
WorkFileArray<SymMat3f> shell_increment_states;
