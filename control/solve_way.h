#pragma once

// The solve way of the static solver, once the run driver has decided the level count: the
// levels, the output and the closing figures.
void RunSolveWay();
