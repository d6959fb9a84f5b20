/*
 * Builds the triangle's functions in blocks of rising order, with later blocks reusing the
 * quadratic edge modes and the cubic face mode. Values and gradients have separate counts, so a
 * caller can get the values of a high order with the gradients of a lower one.
 */
#include "elements/integrator/shape_functions_tri.h"

#include "elements/element_records.h"
#include "elements/integrator/hierarchic_modes.h"
#include "elements/integrator/shape_functions.h"

const Vec3d TRIANGLE_BARYCENTRIC_GRADIENTS[3] = {
    {-0.5, -0.5 * INV_SQRT3, 0.0}, {0.5, -0.5 * INV_SQRT3, 0.0}, {0.0, INV_SQRT3, 0.0}};

void EvaluateTriangleFunctions(const double* l, int32_t count, int32_t gradient_count,
                               const int32_t* edge_flags, const int32_t* vertex_order,
                               double* values, Vec3d* gradients)
{
    const Vec3d* g = TRIANGLE_BARYCENTRIC_GRADIENTS;
    const elem_type_t& tri = elem_types[ET_SHELL_TRIANGLE];
    // With count 10 and gradient_count 6, ten values but only gradients 0 to 5 are written; with
    // gradient_count 0, gradients is never touched and may be null.
    auto put = [values, gradients, gradient_count](int i, const mode_value_t& m) {
        values[i] = m.value;
        if (i < gradient_count)
            gradients[i] = m.gradient;
    };

    for (int v = 0; v < 3; ++v)
        put(v, mode_value_t{l[v], g[v]});
    if (count <= 3)
        return;

    mode_value_t q[3];
    for (int e = 0; e < 3; ++e) {
        const int a = tri.edge_vertex[e][0], b = tri.edge_vertex[e][1];
        q[e] = QuadraticEdgeMode(l[a], g[a], l[b], g[b]);
        put(3 + e, q[e]);
    }
    if (count <= 6)
        return;

    for (int e = 0; e < 3; ++e) {
        const int a = tri.edge_vertex[e][0], b = tri.edge_vertex[e][1];
        put(6 + e, CubicEdgeMode(q[e], l[a], g[a], l[b], g[b], edge_flags[e] != 0));
    }
    const mode_value_t face = CubicFaceMode(l[0], g[0], l[1], g[1], l[2], g[2]);
    put(9, face);
    if (count <= 10)
        return;

    for (int e = 0; e < 3; ++e) {
        const int a = tri.edge_vertex[e][0], b = tri.edge_vertex[e][1];
        put(10 + e, QuarticEdgeMode(q[e], l[a], g[a], l[b], g[b]));
    }
    // Only the quartic face pair depends on vertex_order, so it may be null for a count up to 10.
    const int32_t* o = vertex_order;
    mode_value_t first, second;
    QuarticFaceModes(face, l[o[0]], g[o[0]], l[o[1]], g[o[1]], l[o[2]], g[o[2]], &first, &second);
    put(13, first);
    put(14, second);
}
