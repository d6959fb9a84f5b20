/*
 * Puts the globals that a model and its solve fill back to their starting values, by freeing
 * arrays, clearing tables or assigning fresh objects. The data of both contact libraries is reset
 * whatever kind the last model was, because the next one may be of the other kind.
 */
#include "control/run_state.h"

#include <limits>

#include "contact/contact_dofs.h"
#include "contact/contact_library.h"
#include "control/base/allocation.h"
#include "control/globals.h"
#include "control/model/body_loads.h"
#include "control/model/cfd_data.h"
#include "control/model/concentrated_mass.h"
#include "control/model/materials.h"
#include "control/model/model.h"
#include "control/model/node_fixes.h"
#include "control/model/shell_thickness.h"
#include "control/model/tagged_records.h"
#include "control/model/thermal_load.h"
#include "control/staging/level_staging.h"
#include "elements/observable_table.h"
#include "sparse/curved_fixes.h"
#include "sparse/globals.h"
#include "sparse/level/entity_dofs.h"

void ResetRunState()
{
    ResetModel();
    model_type = -1;
    six_dof_model = false;
    FreeNodeFixes();
    n_node_fixes = 0;
    nonzero_prescribed_values = 0;
    FreeArray(entity_temperatures);
    thermal_entity_records = WorkFileArray<thermal_point_t>();
    material_table.clear();
    shell_thickness.clear();
    body_loads.clear();
    concentrated_masses.clear();
    cfd_records.clear();
    // NaN means that no variable load is set: the run driver and the solve way test the first
    // value with isnan, so a zero here would turn the next run into a variable-load run.
    for (double& v : variable_load_params)
        v = std::numeric_limits<double>::quiet_NaN();
    observable_table = ObservableTable();

    contactDofs = WorkFileArray<contact_dof_t>();
    lib3::initialShooting = lib6::initialShooting = true;

    // The level numbering, matrices and parked items belong to the run's work file.
    ForgetLevelData();
    curved_fixes = CurvedFixList();
    curved_fix_count = -1;
    InitEntityDofs(&entity_dofs);
    ResetDofMap(&dof_map);
    first_new_dof = 0;
    ResetLevelCounters();
}
