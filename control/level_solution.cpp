/*
 * Defines the shell-only solution that level loop and load increments share.
 */
#include "control/level_solution.h"

WorkFileArray<Vec6d> shell_solution;
