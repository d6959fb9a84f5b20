#include "dynamic/dynamic_levels.h"

#include "control/base/fatal_error.h"
#include "control/globals.h"
#include "control/level_cursor.h"
#include "control/level_loop.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "control/staging/level_staging.h"
#include "dynamic/dynamic_assembly.h"
#include "dynamic/mass_diagonal.h"
#include "elements/assembly_state.h"
#include "elements/element_records.h"
#include "sparse/block_graphs.h"
#include "sparse/globals.h"
#include "sparse/iterations/solve_entry.h"
#include "sparse/level/entity_dofs.h"
#include "sparse/level/level_graphs.h"

int32_t starter_nodes = 0;

namespace {

template <class F>
void ForEachElement(F f)
{
    elem_t* e = elems;
    for (int32_t i = 0; i < n_elems; ++i) {
        f(e);
        if (i + 1 < n_elems)
            NextElement(e);
    }
}

// The vertex level: k11 kept as its upper triangle, its values and the mass diagonal
// cleared, the elements assembled into it with their masses.
void AssembleVertexLevel()
{
    BeginFirstLevel();
    // The values are sized for the upper triangle.
    SetLevelSizesDyn();
    AllocLevelBlocks();
    ClearMassDiagonal();
    assembly_state_t state;
    AssembleSystemDyn(false, &state);
}

void ClearLevelValuesDyn()
{
    ClearLevelBlocksDyn();
    ClearMassDiagonal();
}

void AssembleLevelDyn()
{
    assembly_state_t state;
    AssembleSystemDyn(false, &state);
}

} // namespace

void ResetPCycleStateDyn(entity_dofs_t* t)
{
    InitEntityDofs(t);
    InitLevelMatrices();
    ReserveEntityDofsSlot(t);
    StartLevels();
    ForEachElement([](elem_t* e) { e->refine_marks = 0; });
}

void MarkStarterElements()
{
    if (p_stage != 1)
        return;
    ForEachElement([](elem_t* e) { e->setMarkGroupA(1); });
}

void SetLevelSizesDyn()
{
    // The starter level keeps the upper triangle; its stored copy is what the p-cycle reads.
    k11.keepUpper();
    StoreK11Structure();
}

void AllocLevelBlocks()
{
    AllocGraphValues(&k11);
    AllocMassDiagonal();
    if (p_cycle >= 1) {
        AllocK12Values(&k12);
        AllocK22Values(&k22);
    }
}

void ClearLevelBlocksDyn()
{
    if (p_cycle >= 1)
        ZeroLevelMatrices();
}

void FreeLevelMatrices()
{
    FreeSolverData();
    ReleaseLevelMatrices();
    FreeMassDiagonal();
}

void BuildShellOnlyLevel()
{
    AssembleVertexLevel();
    StoreMassDiagonal();
    StoreK11Values();
    StoreNodeFixes();
    FreeNodeFixes();
    StoreModelArrays();
    FreeModelArrays();
}

void BuildStarterLevel()
{
    starter_nodes = k11.n;
    AssembleVertexLevel();
    StoreMassDiagonal();
    FreeMassDiagonal();
    StoreK11Values();
    StoreNodeFixes();
    FreeNodeFixes();
    StoreModelArrays();
    FreeModelArrays();
    FreeLevelMatrices();
    AllocModelArrays();
    RestoreModelArrays();
    MarkStarterElements();
}

void FinishStarterLevel()
{
    AllocNodeFixes();
    RestoreNodeFixes();
    // The numbering of the p2 dofs, as the static solver's first level hands over.
    PrepareHigherLevels();
    starter_nodes = k11.n;
    entity_dofs.n_edges = n_edges;
    entity_dofs.n_faces = n_faces;
    RestoreK11Structure();
    SetLevelSizesDyn();
    StoreModelArrays();
    FreeModelArrays();
}

void EnterPCycle()
{
    EnterPCycles(starter_nodes);
}

void BuildPCycleLevel()
{
    AllocEntityDofs(&entity_dofs);
    InheritEntityDofs(&entity_dofs);
    // The eigen solve takes the level from memory: nothing is parked for a later one.
    BuildLevel({AllocLevelBlocks, ClearLevelValuesDyn, AssembleLevelDyn, nullptr});
}
