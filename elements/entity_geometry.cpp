#include "elements/entity_geometry.h"

#include "control/model/model.h"
#include "elements/integrator/shape_functions.h"
#include "elements/vector_ops.h"

Vec3d EdgeCoefficient(const Vec3d& a, const Vec3d& b, const Vec3d& m, bool* curved)
{
    const Vec3d offset{m.x - 0.5 * (a.x + b.x), m.y - 0.5 * (a.y + b.y), m.z - 0.5 * (a.z + b.z)};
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
