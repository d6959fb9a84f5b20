#pragma once

// The solve way of the static solver: the levels, the output and the closing figures.
void RunSolveWay();

// Lowers the number of p levels to most; a run that asked for more is told so, naming the
// kind of model (or run) that stops there.
void LimitPLevels(int most, const char* kind);
