/*
 * Splits a pair's two stiffness values over its spring contacts in proportion to the length or
 * area that each slave entity stands for. Weights are first gathered per slave entity from the
 * faces or edges of the given side, then divided by their sum, so the fractions add up to 1. Only
 * ratios matter, which lets a factor common to all entries of the side drop out.
 */
#include <cmath>
#include <limits>
#include <vector>

#include "contact/contact_library.h"
#include "control/model/model.h"
#include "elements/vector_ops.h"
#include "sparse/level/topology_storage.h"

void ContactPair::distributeSpringStiffness(std::vector<LIBNS::TContact>& list, int32_t side) const
{
    using namespace LIBNS;
    if (list.empty())
        return;
    int32_t last_slave = 0;
    for (const TContact& c : list)
        last_slave = std::max(last_slave, c.sDof());
    // NaN marks an entity without a contact of the list.
    std::vector<double> share(static_cast<size_t>(last_slave) + 1, std::numeric_limits<double>::quiet_NaN());
    for (const TContact& c : list)
        share[c.sDof()] = 0.0;
    auto has = [&](int32_t e) { return e >= 0 && e <= last_slave && !std::isnan(share[e]); };
    // Amounts for entities without a contact are dropped; as total leaves them out too, the listed
    // contacts take over their part.
    auto add = [&](int32_t e, double amount) {
        if (has(e))
            share[e] += amount;
    };

    TopologyArraysGuard tables(TOPOLOGY_EDGE_NODES | TOPOLOGY_FACE_NODES | TOPOLOGY_FACE_EDGES);
    // The corners that each edge of a face joins.
    static constexpr int32_t EDGE_CORNERS[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (int32_t entry : faces[side]) {
        if (dim[side] == 1) {
            const int32_t n0 = edge_nodes[entry][0], n1 = edge_nodes[entry][1];
            const int32_t edge = n_vertex_nodes + entry;
            const Vec3d d = PointOf(n1) - PointOf(n0);
            const double length = NormVec3d(&d);
            // The weights 1/6, 2/3, 1/6 are those of a quadratic edge: a length of 6 gives 1, 4,
            // 1. When the edge has no contact its 4 is halved onto the ends, giving 3 and 3.
            if (has(edge)) {
                add(edge, 2.0 * length / 3.0);
            } else {
                add(n0, length / 3.0);
                add(n1, length / 3.0);
            }
            add(n0, length / 6.0);
            add(n1, length / 6.0);
            continue;
        }
        const int32_t* corners = face_nodes[entry];
        int32_t edges[3];
        bool used = false;
        for (int k = 0; k < 3; ++k) {
            edges[k] = n_vertex_nodes + face_edges[entry][k];
            used = used || has(corners[k]) || has(edges[k]);
        }
        if (!used)
            continue;
        const Vec3d c0 = PointOf(corners[0]), c1 = PointOf(corners[1]), c2 = PointOf(corners[2]);
        const Vec3d u = c2 - c0, v = c1 - c0;
        Vec3d n;
        CrossVec3d(&n, &u, &v);
        const double twice_area = NormVec3d(&n);
        for (int k = 0; k < 3; ++k) {
            // On a quadratic triangle the load sits on the mid-nodes, so a corner gains weight
            // just from adjoining edges without a contact. With twice_area 3 and all edges listed,
            // each edge gets 1 and the corners 0; with no edge listed, each corner gets 0.5 from
            // two edges, again 1. Using twice the area is harmless, as the factor cancels in the
            // division by total.
            if (has(edges[k])) {
                add(edges[k], twice_area / 3.0);
            } else {
                add(corners[EDGE_CORNERS[k][0]], twice_area / 6.0);
                add(corners[EDGE_CORNERS[k][1]], twice_area / 6.0);
            }
        }
    }

    double total = 0.0;
    for (const TContact& c : list)
        total += share[c.sDof()];
    // Degenerate entries leave nothing to weigh by: the contacts share alike.
    const bool alike = !(total > 0.0);
    // Written as a negation, the test for alike also catches a NaN total.
    for (TContact& c : list) {
        const double fraction = alike ? 1.0 / static_cast<double>(list.size()) : share[c.sDof()] / total;
        c.stiffness[0] = stiffness[0] * fraction;
        c.stiffness[1] = stiffness[1] * fraction;
    }
}
