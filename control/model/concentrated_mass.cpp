/*
 * Reads a point mass with the ids of its carrying faces and spreads it over point entities of
 * those faces. attach() needs the data from read(): it sums doubled face areas per entity, scales
 * the sums into weights and builds from them the second moments about the point. The moments are
 * inverted only if the point is off the faces and the entities spread far enough in all three
 * directions; otherwise a NaN diagonal marks a mass distributed over the surface.
 */
#include "control/model/concentrated_mass.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "control/base/binary_reader.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/globals.h"
#include "control/model/model.h"
#include "elements/dense_solve.h"
#include "elements/geometry.h"

std::vector<ConcentratedMass> concentrated_masses;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double SURFACE_DISTANCE = 0.001; // times the square root of the doubled face area
constexpr double SMALLEST_EIGENVALUE_RATIO = 1e-5;


double DoubledArea(const Vec3d& q0, const Vec3d& q1, const Vec3d& q2)
{
    const Vec3d u = q1 - q0, v = q2 - q0;
    const Vec3d n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    return std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
}

} // namespace

ConcentratedMass::ConcentratedMass() : point{NaN, NaN, NaN}, mass(NaN), moments{}, inverse{} {}

void ConcentratedMass::read(FILE* f)
{
    point.x = ReadFloatAsDouble(f);
    point.y = ReadFloatAsDouble(f);
    point.z = ReadFloatAsDouble(f);
    mass = ReadFloatAsDouble(f);
    const int32_t n = ReadInt(f);
    if (n < 0)
        FatalError(FATAL_BAD_MODEL_DATA, "Negative count of faces of a concentrated mass");
    RequireRecords(f, n, 4);
    std::vector<int32_t> ids(static_cast<size_t>(n));
    ReadInts(f, ids.data(), n);
    // The set drops repeated ids, so a face listed twice is still weighted once.
    faces.insert(ids.begin(), ids.end());
}

void ConcentratedMass::attach(const int32_t (*corners)[4], const int32_t (*edges)[4], const Vec3f* xyz,
                              const std::vector<int32_t>& file_ids)
{
    Message("Preprocessing concentrated mass\n");
    std::map<int32_t, double> weights;
    on_surface = false;
    for (int32_t f = 0; f < n_faces; ++f) {
        if (faces.count(file_ids[f]) == 0)
            continue;
        const Vec3d q[3] = {Widen(xyz[corners[f][0]]), Widen(xyz[corners[f][1]]),
                            Widen(xyz[corners[f][2]])};
        const double a = DoubledArea(q[0], q[1], q[2]);
        // In a shell model, two faces of doubled areas 1 and 3 that share an edge add up to 12:
        // each shared vertex ends with 4 / 12, the other two with 1 / 12 and 3 / 12.
        for (int k = 0; k < 3; ++k)
            weights[model_type == MT_6D ? corners[f][k] : n_vertex_nodes + edges[f][k]] += a;
        Vec3d closest;
        double corner_weights[3];
        if (DistancePointTriangle(&point, &q[0], &q[1], &q[2], &closest, corner_weights) < SURFACE_DISTANCE * std::sqrt(a))
            on_surface = true;
    }

    double total = 0.0;
    for (const auto& [entity, w] : weights)
        total += w;
    attached.clear();
    // Faces of no area still carry the mass: it is shared evenly then.
    for (const auto& [entity, w] : weights)
        attached.emplace_back(entity, static_cast<float>(total > 0.0 ? w / total : 1.0 / weights.size()));
    if (info > 0) {
        Message("Attached dofs:\n");
        for (size_t i = 0; i < attached.size(); ++i)
            Message("%d: dof = %d   weight = %.3g\n", static_cast<int32_t>(i), attached[i].first, attached[i].second);
    }

    SymMat3d sum{};
    for (const auto& [entity, w] : attached) {
        // Attached entities can be edges, so xyz must hold the edge points after the vertex nodes.
        const Vec3d d = Widen(xyz[entity]) - point;
        sum.xx += w * d.x * d.x;
        sum.yy += w * d.y * d.y;
        sum.zz += w * d.z * d.z;
        sum.xy += w * d.x * d.y;
        sum.xz += w * d.x * d.z;
        sum.yz += w * d.y * d.z;
    }
    moments = Mat3d{{sum.xx, sum.xy, sum.xz, sum.xy, sum.yy, sum.yz, sum.xz, sum.yz, sum.zz}};

    Vec3d eigen;
    EigenvaluesSymMat3d(&eigen, &sum);
    const double largest = std::max({eigen.x, eigen.y, eigen.z});
    const double smallest = std::min({eigen.x, eigen.y, eigen.z});
    // Entities lying in one plane with the point give a smallest eigenvalue near 0, and the
    // inverse would blow up. Eigenvalues 4, 2 and 0.00001 have the ratio 2.5e-6, which is below
    // the limit.
    if (!on_surface && smallest >= SMALLEST_EIGENVALUE_RATIO * largest) {
        inverse = InvertMat3dOrNaN(moments);
    } else {
        Message("The point lies on the surface, distribute the mass over the surface\n");
        inverse = Mat3d{{NaN, 0.0, 0.0, 0.0, NaN, 0.0, 0.0, 0.0, NaN}};
    }
}
