#include "tests/support/level_setup.h"

#include "control/dof_classes.h"
#include "control/globals.h"
#include "control/level_staging.h"
#include "control/model.h"
#include "sparse/entity_dofs.h"
#include "sparse/globals.h"
#include "sparse/supercomponents.h"
#include "tests/support/model_loader.h"

ModelFile TwoTetrahedra()
{
    ModelBuilder b = UnitTetrahedron();
    b.addNode({1, 1, 1});
    b.addTet(1, 2, 3, 4);
    return b.build();
}

void PrepareLevelModel(const ModelFile& model, int32_t levels)
{
    LoadModel(model);
    p = levels;
    p_cycle = 0;
    p_stage = 1;
    FindSupercomponents();
    k11.keepUpper();
}

void SetMarks(int32_t element, uint32_t marks)
{
    elem_t* e = elems;
    for (int32_t i = 0; i < element; ++i)
        NextElement(e);
    e->refine_marks = marks;
}

void SetAllMarks(uint32_t marks)
{
    for (int32_t i = 0; i < n_elems; ++i)
        SetMarks(i, marks);
}

void EndCycle()
{
    first_new_dof = n_unknown_nodes;
    FreeEntityDofs(&entity_dofs);
}

int32_t NumberLevelsUpTo(int32_t cycle)
{
    InitEntityDofs(&entity_dofs);
    ReserveEntityDofsSlot(&entity_dofs);
    p_cycle = 1;
    p_stage = 0;
    AllocEntityDofs(&entity_dofs);
    MarkEdgesForRefinement(&entity_dofs);
    StoreEntityDofs(&entity_dofs);
    BuildEdgeDofMap(&dof_map);
    StoreDofMapLevel(&dof_map);
    dof_map.n_map = 0;
    FreeDofMap(&dof_map);
    FreeEntityDofs(&entity_dofs);

    p_stage = -1;
    int32_t result = 0;
    for (int32_t c = 1; c <= cycle; ++c) {
        p_cycle = c;
        AllocEntityDofs(&entity_dofs);
        InheritEntityDofs(&entity_dofs);
        result = NumberNewDofs(&entity_dofs);
        if (result != 0)
            return result;
        if (c >= 2) {
            ShiftEntityDofNumbers(&entity_dofs);
            StoreEntityDofs(&entity_dofs);
        }
        if (c < cycle)
            EndCycle();
    }
    return result;
}
