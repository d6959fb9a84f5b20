#include "control/base/fatal_error.h"
#include "control/globals.h"
#include "control/model/label_table.h"
#include "control/model/loads.h"
#include "control/model/model.h"
#include "elements/assembly_state.h"
#include "elements/block_scatter.h"
#include "elements/element_loads.h"
#include "elements/entity_geometry.h"
#include "elements/integrator/element_integrator.h"
#include "elements/integrator/shape_functions.h"
#include "elements/load_lookup.h"
#include "elements/nodal_arrays.h"
#include "elements/vector_ops.h"
#include "sparse/globals.h"

namespace {

// The vertex pairs of a triangle's edges 0-1, 0-2, 1-2.
constexpr int FACE_EDGE_ENDS[3][2] = {{0, 1}, {0, 2}, {1, 2}};

void Keep(std::vector<face_load_entry_t>* entries, face_load_kind_t kind, int32_t load_case, int32_t d, const Vec6d& v)
{
    entries->push_back(face_load_entry_t{load_case, d, kind, v});
}

Vec6d Widened(const Vec3d& v) { return Vec6d{v.x, v.y, v.z, 0.0, 0.0, 0.0}; }

// A shell of a 6-dof model: its own face, in the global face's order, with quadratic
// geometry; the six values of each vertex go to its row.
void IntegrateShellLoads6(Vec6d* loads6, elem_t* element, ElementIntegrator* integrator,
                          std::vector<face_load_entry_t>* entries)
{
    const int32_t entity = element->faceSlots()[0];
    if (entity < 0 || IsContactEntity(entity))
        return;
    const int32_t face = entity - n_entities;
    const auto labels = label_table->face_groups.equal_range(face);
    if (labels.first == labels.second)
        return;

    elem_info_t& element_info = integrator->info();
    ModelFaceGeometry(face, element_info.face_geometry);
    for (int k = 0; k < 3; ++k) {
        element_info.face_edge_flags[k] = 0;
        element_info.face_vertex_order[k] = k;
    }
    integrator->setFaceNodes(element_info.face_geometry, 6);
    integrator->setFaceOrientation(nullptr, nullptr);
    const int32_t entities[6] = {face_nodes[face][0],
                                 face_nodes[face][1],
                                 face_nodes[face][2],
                                 n_vertex_nodes + face_edges[face][0],
                                 n_vertex_nodes + face_edges[face][1],
                                 n_vertex_nodes + face_edges[face][2]};
    for (auto it = labels.first; it != labels.second; ++it) {
        const attached_load_t a = AttachedLoad(it->second, true);
        if (!a.load)
            continue;
        ZeroArrayVec6d(loads6, 3);
        integrator->faceLoad6(loads6, 3, *a.load, entities);
        for (int j = 0; j < 3; ++j)
            Keep(entries, FACE_LOAD_ROW6, a.record, face_nodes[face][j], loads6[j]);
    }
}

// Sets the integrator up for face f of the element (the face's geometry, curvature and
// orientation in its info) and fills its entities: vertex nodes, edges, the face. Returns
// the number of the face's functions at the element's order.
int32_t PrepareFace(ElementIntegrator* integrator, const elem_t* element, int32_t f, int32_t order, bool shell,
                    int32_t* entities)
{
    const elem_type_t& type = elem_types[element->type];
    const face_record_t& record = type.faces[f];
    const int32_t face = element->slots[type.n_vertices + type.n_edges + f] - n_entities;
    for (int j = 0; j < 3; ++j)
        entities[j] = element->slots[record.vertex[j]];
    for (int k = 0; k < 3; ++k)
        entities[3 + k] = element->slots[type.n_vertices + record.edge[k]];
    entities[6] = n_entities + face;

    elem_info_t& element_info = integrator->info();
    int32_t n_nodes = 3;
    element_info.face_curved = 0;
    for (int j = 0; j < 3; ++j)
        element_info.face_geometry[j] = element_info.geometry[record.vertex[j]];
    if (element->mid_nodes && !shell) {
        n_nodes = 6;
        for (int k = 0; k < 3; ++k) {
            const Vec3d& c = element_info.geometry[type.n_vertices + record.edge[k]];
            element_info.face_geometry[3 + k] = c;
            const double chord = Distance(element_info.face_geometry[FACE_EDGE_ENDS[k][0]],
                                          element_info.face_geometry[FACE_EDGE_ENDS[k][1]]);
            if (NormVec3d(&c) / chord > 0.001)
                element_info.face_curved = 1;
        }
    }

    // The face runs an edge backwards when its first vertex of the edge is not the global
    // edge's first node.
    for (int k = 0; k < 3; ++k)
        element_info.face_edge_flags[k] =
            order >= 3 && entities[FACE_EDGE_ENDS[k][0]] != edge_nodes[entities[3 + k] - n_vertex_nodes][0];
    for (int s = 0; s < 3; ++s) {
        element_info.face_vertex_order[s] = s;
        if (order < 4)
            continue;
        int j = 0;
        while (j < 3 && entities[j] != face_nodes[face][s])
            ++j;
        if (j == 3)
            FatalErrorCode(FATAL_ELEMENT_KIND);
        element_info.face_vertex_order[s] = j;
    }
    integrator->setFaceNodes(element_info.face_geometry, n_nodes);
    integrator->setFaceOrientation(nullptr, nullptr);
    return TRIANGLE_FUNCTIONS[order];
}

// The face functions of a p-cycle assembled incrementally: the modes of the current level
// that have a dof outside the vertex system.
void KeepCurrentLevelLoads(const elem_t* element, const Vec3d* loads3, int32_t n, const int32_t* entities,
                           int32_t load_case, const element_inputs_t& inputs, std::vector<face_load_entry_t>* entries)
{
    const int32_t cycle = inputs.p_cycle;
    const int32_t first = cycle >= 3 ? TRIANGLE_FUNCTIONS[3] : cycle >= 2 ? TRIANGLE_FUNCTIONS[2] : 3;
    const int32_t vertex_system = inputs.vertex_system;
    for (int32_t j = first; j < n; ++j) {
        int32_t level;
        const int32_t d = GetLocalDofByCounts(j, &level, 3, 3, entities);
        if (d < 0) {
            // A refined element must have every dof of its level; its neighbours meet
            // modes without one at the edge of the refined zone.
            if (element->markGroupA() != 0)
                FatalErrorCode(FATAL_ELEMENT_BLOCK_MISSING);
            continue;
        }
        if (d >= vertex_system)
            Keep(entries, FACE_LOAD_HIERARCHIC, load_case, d, Widened(loads3[j]));
    }
}

} // namespace

void IntegrateElementLoads(Vec3d* loads3, Vec6d* loads6, elem_t* element, ElementIntegrator* integrator,
                           uint8_t full, const element_inputs_t& inputs, std::vector<face_load_entry_t>* entries)
{
    // A contact pair's face is its target's; the loads come with the mesh elements.
    if (!label_table || (element->type != ET_TETRAHEDRON && element->type != ET_SHELL_TRIANGLE))
        return;
    if (inputs.six_dof_model) {
        IntegrateShellLoads6(loads6, element, integrator, entries);
        return;
    }
    const bool shell = element->type == ET_SHELL_TRIANGLE;
    const int32_t order = shell ? 1 : integrator->order();
    // Elements above order 4 are not integrated.
    if (order < 1 || order > 4)
        return;
    const elem_type_t& type = elem_types[element->type];
    const bool current_level_only = !full && inputs.p_stage == -1;

    for (int32_t f = 0; f < type.n_faces; ++f) {
        const int32_t entity = element->slots[type.n_vertices + type.n_edges + f];
        if (entity < 0 || IsContactEntity(entity))
            continue;
        const auto labels = label_table->face_groups.equal_range(entity - n_entities);
        int32_t entities[7];
        int32_t n = 0;
        for (auto it = labels.first; it != labels.second; ++it) {
            const attached_load_t a = AttachedLoad(it->second, false);
            if (!a.load)
                continue;
            if (n == 0)
                n = PrepareFace(integrator, element, f, order, shell, entities);
            element->face_load_mark = 1;
            if (shell) {
                ZeroArrayVec6d(loads6, n);
                integrator->faceLoad6(loads6, n, *a.load, entities);
            } else {
                for (int32_t j = 0; j < n; ++j)
                    loads3[j] = Vec3d{0.0, 0.0, 0.0};
                integrator->faceLoad(loads3, n, *a.load, entities);
            }

            if (current_level_only) {
                if (!shell)
                    KeepCurrentLevelLoads(element, loads3, n, entities, a.record, inputs, entries);
                continue;
            }
            for (int32_t j = 0; j < n; ++j) {
                int32_t level;
                const int32_t d = GetLocalDofByCounts(j, &level, 3, 3, entities);
                // A mode without a dof at this level carries no unknown.
                if (d >= 0)
                    Keep(entries, shell ? FACE_LOAD_SHELL_NODE : FACE_LOAD_NODE, a.record, d,
                         shell ? loads6[j] : Widened(loads3[j]));
            }
        }
    }
}

void ScatterElementLoads(const face_load_entry_t* entries, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const face_load_entry_t& a = entries[i];
        const Vec3d translation{a.value.tx, a.value.ty, a.value.tz};
        switch (a.kind) {
        case FACE_LOAD_ROW6:
            AddRHS6(a.load_case, a.d, &a.value);
            break;
        case FACE_LOAD_NODE:
            AddNodeRHS(nullptr, 0, &translation, a.d, false, a.load_case);
            break;
        case FACE_LOAD_SHELL_NODE:
            AddNodeRHS(&a.value, 0, nullptr, a.d, true, a.load_case);
            break;
        case FACE_LOAD_HIERARCHIC:
            AddRHS(a.load_case, a.d, &translation);
            break;
        }
    }
}
