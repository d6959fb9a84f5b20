#pragma once

struct level_solution_t;

// The first level (p = 1: vertex dof nodes only): assembly, solve and parking of the
// solution in the work file.
void SolveFirstLevel(level_solution_t* solution);

// The hand-over from the first level to the p-cycles: the p2 dofs numbered from the
// elements' marks, their map and the fixes of the edges parked.
void PrepareHigherLevels();
// The fixes of the dofs of a p-cycle's level applied to its newly assembled blocks.
void ApplyLevelFixes();
// The start vector of a level solve (the levels below read back, renumbered at p_cycle 3)
// and the solution of all levels after it, n_unknown_nodes values each.
void PrepareLevelSolution(level_solution_t* solution);
void GatherLevelSolution(level_solution_t* solution);
// The p-cycles 1 .. p - 1: each numbers, assembles and solves its level, parks it and
// post-processes it; a cycle whose post-processing selects no element is the last.
// share is the progress share of the next level, doubled after each. Ends with p_cycle at
// the last level run; returns the wall seconds of the cycles' post-processing (from the
// parking of each solution to the end of its cycle).
double RunPCycles(level_solution_t* solution, double* share);
