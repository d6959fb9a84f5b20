#pragma once

// The level cursor: the only writer of the level counters p_cycle, p_stage and
// first_level_mark, of first_new_dof and n_unknown_nodes as a level starts, and of the level
// count p. The dof numbering counts n_unknown_nodes as it numbers. The run driver sets the
// count the options ask for and lowers it by its decisions (control/level_count.h); a step
// that finds something the levels must follow (no load, no element to refine) reports it to
// the level loop, which ends the levels here; the soft spring lowers the count as it is added.

#include <cstdint>

#include "control/level_count.h"

// The level count of a run before anything lowers it.
void SetLevelCount(int32_t levels);
// p := count.levels when that is fewer; the console is told the kind it is limited for, if any.
void LowerLevelCount(const level_count_t& count);

// Before the first level: p_cycle 0, p_stage 1.
void StartLevels();
// The first level's assembly starts (first_level_mark 1; a shell-only model's unknowns are
// its vertex rows) and has ended (first_level_mark 2).
void BeginFirstLevel();
void EndFirstLevel();
// The hand-over from the first level to the p-cycles: p_cycle 1, p_stage 0.
void EnterHandOver();
// p-cycle 1 (p_stage -1), numbering from first_new on, the p2 level's dof nodes its unknowns.
void EnterPCycles(int32_t first_new);
// The next p-cycle, numbering behind every dof numbered so far.
void NextPCycle();
// Back at level after the cycles: the results are written from it.
void ReturnToLevel(int32_t level);
// The load increments go on at the level in memory: p_stage -1 on a p-cycle, 1 on the first.
void ResumeLevel();
// The run ends after level count - 1: p := count.
void EndLevelsAt(int32_t count);
