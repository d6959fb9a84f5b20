/*
 * Gathers what an integrator needs to know about one element and hands it over in a single record.
 * setupElement fills the counts, material and orientation tables first, because the geometry and
 * temperature helpers read them from that record. Mid-side data is stored as amplitudes of
 * quadratic edge modes, not as nodal values. The entity map is written last, straight into the
 * integrator.
 */
#include "elements/element_setup.h"

#include "control/base/fatal_error.h"
#include "control/globals.h"
#include "control/model/materials.h"
#include "control/model/model.h"
#include "control/model/thermal_load.h"
#include "elements/block_scatter.h"
#include "elements/entity_geometry.h"
#include "elements/integrator/element_integrator.h"
#include "elements/integrator/shape_functions.h"
#include "elements/integrator/shape_orientation.h"

namespace {

// The vertex points and, with mid-side nodes, each edge's offset from its chord's middle as
// the coefficient of its quadratic mode; an offset above 0.001 of the chord curves the element.
void FillGeometry(const elem_t* e, elem_info_t* element_info)
{
    const elem_type_t& t = elem_types[e->type];
    for (int32_t v = 0; v < t.n_vertices; ++v)
        element_info->geometry[v] = PointOf(e->slots[v]);
    if (!e->mid_nodes)
        return;
    // Carries the flag through the edge loop: EdgeCoefficient can set it but not clear it, so one
    // bent edge marks the whole element.
    bool curved = element_info->curved != 0;
    for (int32_t k = 0; k < t.n_edges; ++k)
        element_info->geometry[t.n_vertices + k] =
            EdgeCoefficient(element_info->geometry[t.edge_vertex[k][0]], element_info->geometry[t.edge_vertex[k][1]],
                            PointOf(e->slots[t.n_vertices + k]), &curved);
    element_info->curved = curved;
}

// In a thermal run, the temperature change from the material's reference at each geometry
// node; from order 2 on an edge's value becomes the amplitude of its quadratic mode.
void FillTemperatures(const elem_t* e, elem_info_t* element_info)
{
    if (!entity_temperatures)
        InternalError("Element %d: the entity temperatures are not in memory", element_info->element_number);
    const elem_type_t& t = elem_types[e->type];
    const double origin[3] = {0.0, 0.0, 0.0};
    // One reference temperature, evaluated at the origin, serves all nodes of the element.
    const double reference = element_info->material->alpha_offset.evaluate(origin, 0.0, 0.0);
    double* d = element_info->temperatures;
    for (int32_t k = 0; k < element_info->n_geometry_nodes; ++k)
        d[k] = entity_temperatures[e->slots[k]] - reference;
    if (element_info->order >= 2)
        for (int32_t k = t.n_vertices; k < element_info->n_geometry_nodes; ++k) {
            const int32_t* ends = t.edge_vertex[k - t.n_vertices];
            // The end values are already differences from the reference, so it cancels out: ends
            // 20 and 40 with mid-point 36 give 6 / edge_mode_mid.
            d[k] = (d[k] - 0.5 * (d[ends[0]] + d[ends[1]])) / edge_mode_mid;
        }
}

} // namespace

// A tetrahedron (V 4, E 6, F 4) has 4, 10, 20 and 35 functions at orders 1 to 4. Any order outside
// 1 to 3 takes the order 4 count.
int32_t ElementFunctionCount(const elem_t* e, int32_t order)
{
    const elem_type_t& t = elem_types[e->type];
    const int32_t V = t.n_vertices, E = t.n_edges, F = t.n_faces;
    switch (order) {
    case 1:
        return V;
    case 2:
        return V + E;
    case 3:
        return V + 2 * E + F;
    default:
        return V + 3 * E + 3 * F + 1;
    }
}

const material_t* MaterialOf(const elem_t* e, int32_t number)
{
    // The index is unsigned, so testing the upper end is enough.
    if (e->material_set >= material_table.materials.size())
        InternalError("Element %d names the missing material %u", number, static_cast<unsigned>(e->material_set));
    return &material_table.materials[e->material_set];
}

void ElementIntegrator::setupElement(const elem_t* e, int32_t number, int32_t order, int32_t n_mapped)
{
    const elem_type_t& t = elem_types[e->type];
    _interior.functions = 0;
    elem_info_t info;
    info.clear();
    info.element_number = number;
    info.order = order;
    info.n_geometry_nodes = t.n_vertices + (e->mid_nodes ? t.n_edges : 0);
    info.n_functions = ElementFunctionCount(e, order);
    info.material = MaterialOf(e, number);
    // Below these orders the orientation tables keep their cleared state.
    if (order >= 3)
        ComputeEdgeFlags(e, info.edge_flags);
    if (order >= 4)
        ComputeFaceVertexOrders(e, info.face_vertex_orders);
    FillGeometry(e, &info);
    // Needs the material, order and node count set above.
    if (thermal)
        FillTemperatures(e, &info);
    setKind(static_cast<int32_t>(e->type));
    setElementInfo(info);
    // Other types pass 0, so that no held edges remain from a shell handled earlier by the same
    // integrator.
    setShellHeldEdges(e->type == ET_SHELL_TRIANGLE ? e->held_edges : 0u);
    _straight_geometry = false;
    for (int32_t i = 0; i < n_mapped; ++i) {
        // GetElementDof requires a place for the level, which is not used here.
        int32_t level = -1;
        _entity_map[i] = GetElementDof(i, &level, e);
    }
}
