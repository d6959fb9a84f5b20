/*
 * Tabulates the physical gradients of the ten quadratic tetrahedron functions at the ten nodes,
 * indexed by node and then function. They are computed at the Gauss points and carried to the
 * nodes, which is exact for a straight element, where these gradients are linear.
 */
#include "elements/integrator/element_integrator.h"

#include "control/base/fatal_error.h"
#include "elements/integrator/quadrature.h"
#include "elements/nodal_arrays.h"

namespace {

// Beyond this Jacobian ratio the mid-side nodes are not trusted for the gradients.
constexpr double CURVED_GRADIENT_LIMIT = 50.0;

} // namespace

void ElementIntegrator::getSFGradients(std::vector<std::vector<Vec3d>>& table)
{
    if (_kind != ET_TETRAHEDRON || _n_geometry_nodes != 10)
        InternalError("Wrong element type in getSFGradients\n");

    const bool was_straight = _straight_geometry;
    // The ratio is measured before the flag changes; computeJacobian then reads the flag through
    // determinant.
    if (jacobianRatio() > CURVED_GRADIENT_LIMIT)
        _straight_geometry = true;

    // Gradients at the 4 Gauss points, then extrapolated linearly to the vertices; an edge
    // midpoint takes the mean of its two vertices.
    Vec3d at_gauss[4][10];
    for (int32_t g = 0; g < 4; ++g) {
        setIntegrationPoint4(g);
        // Fills _gradients for _n_functions functions, so that count must be at least ten here.
        computeJacobian();
        for (int j = 0; j < 10; ++j)
            at_gauss[g][j] = _gradients[j];
    }
    Vec3d at_vertex[4][10];
    for (int v = 0; v < 4; ++v)
        for (int j = 0; j < 10; ++j) {
            Vec3d s{0.0, 0.0, 0.0};
            for (int g = 0; g < 4; ++g) {
                // Gauss point g lies nearest vertex g. The weights sum to 1.927051 - 3 x 0.309017
                // = 1, so a constant gradient is kept.
                const double e = g == v ? GAUSS_EXTRAPOLATION_NEAR : GAUSS_EXTRAPOLATION_FAR;
                s.x += e * at_gauss[g][j].x;
                s.y += e * at_gauss[g][j].y;
                s.z += e * at_gauss[g][j].z;
            }
            at_vertex[v][j] = s;
        }

    AssignTableVec3d(table, 10, 10, Vec3d{0.0, 0.0, 0.0});
    for (int v = 0; v < 4; ++v)
        for (int j = 0; j < 10; ++j)
            table[v][j] = at_vertex[v][j];
    for (int e = 0; e < 6; ++e) {
        const int a = _topology->edge_vertex[e][0], b = _topology->edge_vertex[e][1];
        for (int j = 0; j < 10; ++j)
            table[4 + e][j] = Vec3d{0.5 * (at_vertex[a][j].x + at_vertex[b][j].x),
                                    0.5 * (at_vertex[a][j].y + at_vertex[b][j].y),
                                    0.5 * (at_vertex[a][j].z + at_vertex[b][j].z)};
    }
    // Later calls must see the caller's geometry setting again.
    _straight_geometry = was_straight;
}
