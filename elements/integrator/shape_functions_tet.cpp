/*
 * Evaluates the tetrahedron's hierarchic functions at one point, one order at a time, and returns
 * once count is covered. Every result passes through one small lambda that stores the value and,
 * if wanted, the gradient. The quadratic edge modes and cubic face modes are kept in local arrays
 * because higher modes are built from them, so the blocks must stay in rising order.
 */
#include "elements/integrator/shape_functions_tet.h"

#include "elements/element_records.h"
#include "elements/integrator/hierarchic_modes.h"
#include "elements/integrator/shape_functions.h"

const Vec3d TET_BARYCENTRIC_GRADIENTS[4] = {
    {-0.5, -0.5 * INV_SQRT3, -0.5 * INV_SQRT6},
    {0.5, -0.5 * INV_SQRT3, -0.5 * INV_SQRT6},
    {0.0, INV_SQRT3, -0.5 * INV_SQRT6},
    {0.0, 0.0, SQRT3_SQRT8}};

void EvaluateTetFunctions(const double* l, int32_t count, const int32_t* edge_flags,
                          const int32_t* face_vertex_orders, double* values, Vec3d* gradients)
{
    const Vec3d* g = TET_BARYCENTRIC_GRADIENTS;
    const elem_type_t& tet = elem_types[ET_TETRAHEDRON];
    auto put = [values, gradients](int i, const mode_value_t& m) {
        values[i] = m.value;
        if (gradients)
            gradients[i] = m.gradient;
    };

    for (int v = 0; v < 4; ++v)
        put(v, mode_value_t{l[v], g[v]});
    // Orders are written whole: a count of 7 would still fill 10 entries, so the outputs need room
    // for the full order.
    if (count <= 4)
        return;

    mode_value_t q[6];
    for (int e = 0; e < 6; ++e) {
        const int a = tet.edge_vertex[e][0], b = tet.edge_vertex[e][1];
        q[e] = QuadraticEdgeMode(l[a], g[a], l[b], g[b]);
        put(4 + e, q[e]);
    }
    if (count <= 10)
        return;

    for (int e = 0; e < 6; ++e) {
        const int a = tet.edge_vertex[e][0], b = tet.edge_vertex[e][1];
        put(10 + e, CubicEdgeMode(q[e], l[a], g[a], l[b], g[b], edge_flags[e] != 0));
    }
    mode_value_t face[4];
    for (int f = 0; f < 4; ++f) {
        const int8_t* v = tet.faces[f].vertex;
        face[f] = CubicFaceMode(l[v[0]], g[v[0]], l[v[1]], g[v[1]], l[v[2]], g[v[2]]);
        put(16 + f, face[f]);
    }
    if (count <= 20)
        return;

    for (int e = 0; e < 6; ++e) {
        const int a = tet.edge_vertex[e][0], b = tet.edge_vertex[e][1];
        put(20 + e, QuarticEdgeMode(q[e], l[a], g[a], l[b], g[b]));
    }
    for (int f = 0; f < 4; ++f) {
        // Unlike the cubic face mode, this pair takes its vertices in global face order, so that
        // two elements sharing the face agree on both functions.
        const int32_t* o = face_vertex_orders + 3 * f;
        mode_value_t first, second;
        QuarticFaceModes(face[f], l[o[0]], g[o[0]], l[o[1]], g[o[1]], l[o[2]], g[o[2]], &first, &second);
        put(26 + f, first);
        put(30 + f, second);
    }
    // Product rule on l0 l1 l2 l3, grouped in pairs; at the centroid each pair is 0.0625 and the
    // value 0.00390625.
    const double p01 = l[0] * l[1], p23 = l[2] * l[3];
    const Vec3d bubble{p23 * (l[1] * g[0].x + l[0] * g[1].x) + p01 * (l[3] * g[2].x + l[2] * g[3].x),
                       p23 * (l[1] * g[0].y + l[0] * g[1].y) + p01 * (l[3] * g[2].y + l[2] * g[3].y),
                       p23 * (l[1] * g[0].z + l[0] * g[1].z) + p01 * (l[3] * g[2].z + l[2] * g[3].z)};
    put(34, mode_value_t{p01 * p23, bubble});
}
