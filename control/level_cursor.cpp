/*
 * Moves the level counters from the first level through the p-cycles to the level the results are
 * written from. RunPCycles loops while p_cycle is below p, so lowering p during a cycle makes that
 * loop end earlier.
 */
#include "control/level_cursor.h"

#include "control/base/messages.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "sparse/globals.h"
#include "sparse/level/entity_dofs.h"

void SetLevelCount(int32_t levels) { p = levels; }

void LowerLevelCount(const level_count_t& count)
{
    if (p <= count.levels)
        return;
    p = count.levels;
    if (count.limited_for)
        Message("Number of p levels limited to %d for %s\n", count.levels, count.limited_for);
}

void StartLevels()
{
    p_cycle = 0;
    p_stage = 1;
}

void BeginFirstLevel()
{
    if (six_dof_model)
        n_unknown_nodes = k11.n;
}

void EnterHandOver()
{
    p_cycle = 1;
    p_stage = 0;
}

void EnterPCycles(int32_t first_new)
{
    first_new_dof = first_new;
    n_unknown_nodes = entity_dofs.level_end[1];
    p_stage = -1;
    p_cycle = 1;
}

void NextPCycle()
{
    // Must run before the new level is numbered, as numbering raises n_unknown_nodes.
    first_new_dof = n_unknown_nodes;
    ++p_cycle;
}

void ReturnToLevel(int32_t level) { p_cycle = level; }

void ResumeLevel()
{
    first_new_dof = k11.n;
    p_stage = p_cycle > 0 ? -1 : 1;
}

void EndLevelsAt(int32_t count) { p = count; }
