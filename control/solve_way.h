#pragma once

// The solve way of the static solver: the levels, the output and the closing figures.
void RunSolveWay();
