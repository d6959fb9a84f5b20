/*
 * Compares an element's local vertex numbering with the node lists of the model's global edges and
 * faces, and writes out the result as flags and vertex orders.
 */
#include "elements/integrator/shape_orientation.h"

#include "control/base/fatal_error.h"
#include "control/model/model.h"

void ComputeEdgeFlags(const elem_t* e, int32_t* flags)
{
    const elem_type_t& type = elem_types[e->type];
    for (int k = 0; k < type.n_edges; ++k) {
        // Slots run vertices, edges, faces; an edge slot holds n_vertex_nodes + edge, so the
        // subtraction gives the row of edge_nodes.
        const int32_t edge = e->slots[type.n_vertices + k] - n_vertex_nodes;
        const int32_t first = e->slots[type.edge_vertex[k][0]];
        flags[k] = first == edge_nodes[edge][0] ? 0 : 1;
    }
}

void ComputeFaceVertexOrders(const elem_t* e, int32_t* orders)
{
    const elem_type_t& type = elem_types[e->type];
    for (int f = 0; f < type.n_faces; ++f) {
        const face_record_t& local = type.faces[f];
        const int32_t face = e->slots[type.n_vertices + type.n_edges + f] - n_entities;
        for (int s = 0; s < 3; ++s) {
            int32_t found = -1;
            for (int k = 0; k < 3 && found < 0; ++k)
                if (e->slots[local.vertex[k]] == face_nodes[face][s])
                    found = local.vertex[k];
            if (found < 0)
                FatalErrorCode(FATAL_ELEMENT_KIND);
            // This is a vertex number of the element, not a position within the face, so it can
            // index barycentric coordinates directly.
            orders[3 * f + s] = found;
        }
    }
}
