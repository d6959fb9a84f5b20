/*
 * Holds the one set of timings and counts the whole program shares.
 */
#include "control/base/solver_log.h"

SolverLog solver_log;
