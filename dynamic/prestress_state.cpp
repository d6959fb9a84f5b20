/*
 * Defines the arrays of the prestressed state and lends them to the solid elements as raw
 * pointers, without copying.
 */
#include "dynamic/prestress_state.h"

#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "elements/prestress_inputs.h"

WorkFileArray<SymMat3f> stress_state3;
WorkFileArray<Vec6f> motion_state6;
WorkFileArray<SymMat3f> stress_state6;
int32_t prestress_n6_nodes = 0;
std::vector<int32_t> class_index_map;

bool SolidPrestressView(solid_prestress_t* view)
{
    if (stress_state3.items.empty() && stress_state6.items.empty())
        return false;
    *view = solid_prestress_t();
    // These pointers borrow the vectors' memory: once either array is resized or its memory
    // released, the view dangles and has to be filled again.
    view->stress_state3 = stress_state3.items.data();
    view->count = stress_state3.items.size();
    view->stress_state6 = stress_state6.items.data();
    view->count6 = stress_state6.items.size();
    view->entity_class = entity_dof_class.data();
    view->entity_count = entity_dof_class.size();
    view->n6_nodes = prestress_n6_nodes;
    view->n_vertex_nodes = n_vertex_nodes;
    view->mixed = model_type == MT_MIXED;
    return true;
}
