/*
 * Holds the one log object to which the phases add.
 */
#include "control/solver_log.h"

SolverLog solver_log;
