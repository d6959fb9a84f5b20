#pragma once

struct level_solution_t;

// The first level (p = 1: vertex dof nodes only): assembly, solve and parking of the
// solution in the work file.
void SolveFirstLevel(level_solution_t* solution);
