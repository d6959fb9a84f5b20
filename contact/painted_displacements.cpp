#include <vector>

#include "contact/contact_library.h"
#include "control/base/messages.h"
#include "control/model/model.h"
#include "elements/integrator/shape_functions.h"
#include "sparse/level/topology_storage.h"

namespace LIBNS {

namespace {

// The first component of a nodal value; the others stay 0.
double& Paint(NodalValue& v) { return reinterpret_cast<double*>(&v)[0]; }

} // namespace

void ContactManager::paintDisplacements(NodalValue* values, int32_t which, bool processed)
{
    const char* kind = processed ? "processed" : "";
    Message("Painting displacements for ");
    if (which < 0)
        Message("all %s contacts\n", kind);
    else
        Message("%s contact %d\n", kind, which);
    // Individual contacts, pins and the entity lists of the first format have no number to
    // paint them with.
    if (pairs.empty())
        Warning(1, "Only contact pairs are painted, and the model has none: every displacement is zero");
    const int32_t n_values = n_vertex_nodes + n_edges;
    for (int32_t i = 0; i < n_values; ++i)
        values[i] = NodalValue{};

    TopologyArraysGuard tables(TOPOLOGY_EDGE_NODES | TOPOLOGY_FACE_NODES);
    if (processed) {
        for (const TContact& c : contacts)
            if (c.isOn() && (which < 0 || c.label() == which))
                Paint(values[c.sDof()]) = c.label() + 1;
    } else {
        // Each side of the pairs in turn numbers its vertex nodes; a node on two sides keeps
        // the later number. Face sides take their corners from the face table: a bonded
        // pair keeps no dofs of its own.
        int32_t side_number = 0;
        std::vector<int32_t> visited(static_cast<size_t>(n_vertex_nodes), -1);
        for (size_t i = 0; i < pairs.size(); ++i) {
            if (which >= 0 && static_cast<size_t>(which) != i)
                continue;
            const ContactPair& pair = pairs[i];
            for (int side = 0; side < 2; ++side) {
                ++side_number;
                auto visit = [&](int32_t node) {
                    if (node < 0 || node >= n_vertex_nodes || visited[node] == side_number)
                        return;
                    visited[node] = side_number;
                    Paint(values[node]) = side_number;
                };
                for (int32_t entry : pair.faces[side]) {
                    if (pair.dim[side] == 1 && entry >= 0 && entry < n_edges) {
                        visit(edge_nodes[entry][0]);
                        visit(edge_nodes[entry][1]);
                    } else if (pair.dim[side] == 2 && entry >= 0 && entry < n_faces) {
                        for (int k = 0; k < 3; ++k)
                            visit(face_nodes[entry][k]);
                    }
                }
            }
        }
    }

    // The results writer takes an edge's value as the amplitude of its quadratic mode.
    for (int32_t e = 0; e < n_edges; ++e) {
        double* v = reinterpret_cast<double*>(&values[n_vertex_nodes + e]);
        const double* a = reinterpret_cast<const double*>(&values[edge_nodes[e][0]]);
        const double* b = reinterpret_cast<const double*>(&values[edge_nodes[e][1]]);
        for (int k = 0; k < LIB_NDOF; ++k)
            v[k] = (v[k] - 0.5 * (a[k] + b[k])) / edge_mode_mid;
    }
}

} // namespace LIBNS
