#pragma once

struct level_solution_t;

// The first level (p = 1: vertex dof nodes only): assembly, solve and parking of the
// solution in the work file.
void SolveFirstLevel(level_solution_t* solution);

// The hand-over from the first level to the p-cycles: the p2 dofs numbered from the
// elements' marks, their map and the fixes of the edges parked.
void PrepareHigherLevels();

// The steps in which the two programs' builds of a p-cycle's level differ.
struct level_build_steps_t {
    void (*alloc_values)();    // the values of k11 and of the level's blocks
    void (*clear_values)();    // zeroes the level's values
    void (*assemble)();        // the elements' matrices onto them
    void (*store_for_later)(); // what the later levels read back; null when none
};
// A p-cycle's level, for either program: the level's graphs and values, the node fixes and
// the k11 values read back, the lower levels' blocks read back from p_cycle 2, then this
// level's blocks assembled onto them with the fixes of its dofs. A level without new edge
// dofs is left with the lower levels only.
void BuildLevel(const level_build_steps_t& steps);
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
