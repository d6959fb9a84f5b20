/*
 * Wraps ReadModel with two hooks, so the prestress and the constraint handling run inside the
 * read, while ReadMixedPrestress runs only once it has returned.
 */
#include "dynamic/model_reader_dyn.h"

#include "control/globals.h"
#include "control/model/label_table.h"
#include "control/model/loads.h"
#include "control/model/model_reader.h"
#include "control/model/node_fixes.h"
#include "dynamic/base_excitation.h"
#include "dynamic/parked_excitations.h"
#include "dynamic/prestress_input.h"

void ReadModelDyn(FILE* model)
{
    model_read_steps_t steps;
    steps.after_last_section = ReadPrestress;
    steps.boundary_conditions = ReadBoundaryConditionsDyn;
    ReadModel(model, steps);
    ReadMixedPrestress();
}

void ReadBoundaryConditionsDyn()
{
    const bool response = solution_type == ST_FREQUENCY_RESPONSE;
    if (response)
        SetUpBaseExcitation(label_table);
    base_excitations = response ? ParkedBaseExcitations() : nullptr;
    // Done ahead of ReadBoundaryConditions, which thus finds 0 where the model prescribed, say,
    // 0.5.
    for (fix_bc_t& record : fix_bcs)
        for (double& v : record.value)
            v = 0.0;
    ReadBoundaryConditions();
}
