#include "elements/entity_geometry.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "control/model/model.h"
#include "elements/integrator/shape_functions.h"
#include "elements/vector_ops.h"

namespace {

// The offset of a mid-point from its chord's middle along one axis, 0 within the rounding
// of the float points: the model keeps an edge without a mid-side node at the float middle
// of its ends, which lies up to 1.5 units in the last place beside the middle of the rounded
// ends. Taken for a bend, that rounding grew with the distance from the origin and stiffened
// the rigid turns of every element (a hinged box 1 km out held 1e-7 of its stiffness).
double MidPointOffset(double a, double b, double m)
{
    const double offset = m - 0.5 * (a + b);
    const double magnitude = std::max({std::fabs(a), std::fabs(b), std::fabs(m)});
    return std::fabs(offset) <= 2.0 * FLT_EPSILON * magnitude ? 0.0 : offset;
}

} // namespace

Vec3d EdgeCoefficient(const Vec3d& a, const Vec3d& b, const Vec3d& m, bool* curved)
{
    const Vec3d offset{MidPointOffset(a.x, b.x, m.x), MidPointOffset(a.y, b.y, m.y), MidPointOffset(a.z, b.z, m.z)};
    if (curved && !*curved) {
        // A product, not a quotient: a chord of length 0 needs no special case.
        const Vec3d chord = b - a;
        *curved = NormVec3d(&offset) > 0.001 * NormVec3d(&chord);
    }
    return Vec3d{offset.x / edge_mode_mid, offset.y / edge_mode_mid, offset.z / edge_mode_mid};
}

void ModelEdgeGeometry(int32_t edge, Vec3d* geometry)
{
    geometry[0] = PointOf(edge_nodes[edge][0]);
    geometry[1] = PointOf(edge_nodes[edge][1]);
    geometry[2] = EdgeCoefficient(geometry[0], geometry[1], PointOf(n_vertex_nodes + edge));
}

void ModelFaceGeometry(int32_t face, Vec3d* geometry)
{
    constexpr int ENDS[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (int k = 0; k < 3; ++k)
        geometry[k] = PointOf(face_nodes[face][k]);
    for (int e = 0; e < 3; ++e)
        geometry[3 + e] = EdgeCoefficient(geometry[ENDS[e][0]], geometry[ENDS[e][1]],
                                          PointOf(n_vertex_nodes + face_edges[face][e]));
}
