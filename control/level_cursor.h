#pragma once

// The level cursor: the only writer of the level counters p_cycle and p_stage, of
// first_new_dof and n_unknown_nodes as a level starts, and of the level count p. The model
// read leaves n_unknown_nodes at the first level's dof nodes and the dof numbering counts it
// as it numbers. The run driver sets the count the options ask for and lowers it by its
// decisions (control/level_count.h); a step that finds something the levels must follow (no
// load, no element to refine) reports it to the level loop, which ends the levels here; the
// soft spring lowers the count as it is added.

#include <cstdint>

#include "control/level_count.h"

// The level count of a run before anything lowers it.
void SetLevelCount(int32_t levels);
// p := count.levels when that is fewer; the console is told the kind it is limited for, if any.
void LowerLevelCount(const level_count_t& count);

// Before the first level: p_cycle 0, p_stage 1.
void StartLevels();
// The first level's assembly starts: a shell-only model's unknowns are its vertex rows from
// here on, through its load increments too.
void BeginFirstLevel();
// The hand-over from the first level to the p-cycles: p_cycle 1, p_stage 0.
void EnterHandOver();
// p-cycle 1 (p_stage -1), numbering from first_new on, the p2 level's dof nodes its unknowns.
void EnterPCycles(int32_t first_new);
// The next p-cycle, numbering behind every dof numbered so far.
void NextPCycle();
// Back at level after the cycles: the results are written from it.
void ReturnToLevel(int32_t level);
// The load increments go on at the level in memory: the hierarchic dofs counted from the
// vertex rows on, p_stage -1 on a p-cycle, 1 on the first.
void ResumeLevel();
// The run ends after level count - 1: p := count.
void EndLevelsAt(int32_t count);
