#include <algorithm>
#include <cmath>

#include "contact/contact_library.h"
#include "contact/sub_entities.h"
#include "contact/target_projection.h"
#include "control/base/fatal_error.h"
#include "control/base/indicator.h"
#include "control/base/messages.h"
#include "control/model/model.h"
#include "control/model/shell_thickness.h"
#include "elements/geometry.h"
#include "elements/vector_ops.h"

namespace LIBNS {

bool initialShooting = true;
const double cos30Deg = std::cos(0.5235987755982988);
const double cos10Deg = std::cos(0.17453292519943295);

namespace {

Vec3d Negated(const Vec3d& a) { return Vec3d{-a.x, -a.y, -a.z}; }
double Dot(const Vec3d& a, const Vec3d& b) { return DotVec3d(&a, &b); }

// A cosine clamped to [-1, 1]; one that does not compare counts as 1.
double ClampedCosine(double c)
{
    if (!(c <= 1.0))
        return 1.0;
    return std::max(c, -1.0);
}

// The best target found so far for one slave dof.
struct Shot {
    double best = NO_TARGET;
    int32_t entity = -1;
    int8_t local = -1;
    Vec3d ksi{0.0, 0.0, 0.0};
    Vec3d g{0.0, 0.0, 0.0}; // from the slave point towards the target
};

// The nearest point on the sub-segments of the edges of the target side.
void ShootOnEdges(const ContactPair& pair, int32_t target, const Vec3d& slave_point, Shot* shot)
{
    for (int32_t e : pair.faces[target]) {
        const Vec3d points[3] = {PointOf(edge_nodes[e][0]), PointOf(edge_nodes[e][1]), PointOf(n_vertex_nodes + e)};
        for (int8_t piece = 0; piece < 2; ++piece) {
            const Vec3d& s0 = points[EDGE_SUB_SEGMENTS[piece][0]];
            const Vec3d& s1 = points[EDGE_SUB_SEGMENTS[piece][1]];
            const double t = ProjectOnSegment(&slave_point, &s0, &s1);
            const Vec3d x{(1.0 - t) * s0.x + t * s1.x, (1.0 - t) * s0.y + t * s1.y, (1.0 - t) * s0.z + t * s1.z};
            const Vec3d towards = x - slave_point;
            const double k = std::sqrt(Dot(towards, towards));
            if (!(k < shot->best) || (pair.distance > 0.0 && k > pair.distance))
                continue;
            shot->best = k;
            shot->entity = e;
            shot->local = piece;
            shot->ksi = Vec3d{1.0 - t, t, 0.0};
            shot->g = k == 0.0 ? towards : Scaled(towards, 1.0 / k);
        }
    }
}

// The face of the target side that the slave point sees under the angle limits with the
// smallest gap; the gap is signed (negative: penetration) and kept in best.
void ShootOnFaces(const ContactPair& pair, int32_t source, int32_t target, int32_t slave, Vec3d n_s,
                  Shot* shot)
{
    const bool slave_is_edge = pair.dim[source] == 1;
    for (size_t i = 0; i < pair.faces[target].size(); ++i) {
        const int32_t face = pair.faces[target][i];
        Vec3d u, ksi;
        int8_t local;
        double d = DistanceToFace(&u, &ksi, slave, face, &local, true);
        if (local < 0)
            continue;
        Vec3d n_t;
        FaceNormalAt(local, &pair.normals[target][6 * i], &n_t, &ksi);
        if (slave_is_edge)
            n_s = Negated(n_t);
        const double c = ClampedCosine(-Dot(n_s, n_t));
        if (c < cos30Deg)
            continue;
        if (c > cos10Deg) {
            // Nearly parallel surfaces: shoot along the normals rather than to the nearest
            // point, which would tilt towards the face's border.
            Vec3d h;
            if (pair.preferNormal[source] == pair.preferNormal[target]) {
                const Vec3d mean = Scaled(n_s - n_t, 0.5);
                UnitVec3d(&h, &mean);
            } else {
                h = pair.preferNormal[source] ? n_s : n_t;
            }
            u = h;
            d = DistanceToFace(&u, &ksi, slave, face, &local, false);
            if (local < 0)
                continue;
        }
        const double j = ClampedCosine(Dot(u, n_s));
        if (std::fabs(j) < cos30Deg || std::fabs(Dot(u, n_t)) < cos30Deg)
            continue;
        const double gap = j >= 0.0 ? d : -d;
        const Vec3d v = j >= 0.0 ? u : Negated(u);
        if (pair.distance > 0.0 && gap > pair.distance)
            continue;
        if (gap < 0.0 && std::fabs(gap) > 10.0 * std::fabs(pair.distance))
            continue;
        if (!(std::fabs(gap) < std::fabs(shot->best)))
            continue;
        shot->best = gap;
        shot->entity = face;
        shot->local = local;
        shot->ksi = ksi;
        shot->g = v;
    }
}

} // namespace

} // namespace LIBNS

bool ContactPair::shootDof(LIBNS::TContact& contact, int32_t side, int32_t dofIndex) const
{
    using namespace LIBNS;
    const int32_t other = 1 - side;
    const int32_t s = dofs[side][dofIndex];
    const Vec3d slave_point = PointOf(s);
    const bool target_is_edge = dim[other] == 1;
    // Face sides of bonded pairs carry no normals: they are never shot.
    auto has_normals = [this](int32_t k) { return normals[k].size() == 6 * faces[k].size(); };
    const Vec3d n_s = dim[side] == 2 && has_normals(side) ? normals[side][dofIndex] : Vec3d{0.0, 0.0, 0.0};
    contact.tEntity = -1;

    Shot shot;
    if (target_is_edge) {
        shot.g = n_s;
        ShootOnEdges(*this, other, slave_point, &shot);
        if (NormVec3d(&shot.g) < 0.1 && type != 0) {
            AddLogRecord(&indicator, EDGETOEDGE_CONTACT_BAD_DIRECTION, "%d", extLabel + 1);
            FatalError(FATAL_EDGE_CONTACT_DIRECTION, nullptr);
        }
    } else if (dim[other] == 2 && has_normals(other)) {
        ShootOnFaces(*this, side, other, s, n_s, &shot);
    }
    // A side of any other kind offers no target.
    if (shot.entity < 0)
        return false;

    contact.tEntity = shot.entity;
    contact._sDof = s;
    if (target_is_edge) {
        contact.targetNodes[0] = edge_nodes[shot.entity][0];
        contact.targetNodes[1] = edge_nodes[shot.entity][1];
        contact.targetNodes[2] = n_vertex_nodes + shot.entity;
    } else {
        for (int k = 0; k < 3; ++k) {
            contact.targetNodes[k] = face_nodes[shot.entity][k];
            contact.targetNodes[3 + k] = n_vertex_nodes + face_edges[shot.entity][k];
        }
    }
    contact.local = shot.local;
    contact.ksi = shot.ksi;
    contact.tDim = target_is_edge ? TARGET_EDGE : TARGET_FACE;
    contact.direction = Negated(shot.g);
    contact.slaveKind = s >= n_vertex_nodes ? 1 : 0;
    contact._type = type;
    contact._label = index;
    contact.externalLabel = extLabel;

    // The first shooting of a face pair takes the file's gaps as written.
    const bool given_gap = initialShooting && dim[side] == 2 && dim[other] == 2;
    double gap = given_gap ? gaps[side][dofIndex] : shot.best;
    // Gaps of shells are measured between their mid-surfaces.
    double tol = distance * 1e-4;
    if (dim[side] == 2)
        if (const double* h = shell_thickness.at(s)) {
            gap -= *h / 2.0;
            tol = distance * 0.01;
        }
    if (dim[other] == 2)
        if (const double* h = shell_thickness.at(contact.targetNodes[0])) {
            gap -= *h / 2.0;
            tol = distance * 0.01;
        }
    if (initialShooting && type != 4 && type != 5)
        gap = std::max(gap, 0.0);
    // A gap measured within the rounding of the coordinates is closed, for every type and every
    // dof: turned or moved, a touching pair stands apart or overlaps by that much. A given gap
    // is no coordinate and does not round: only the type's own tolerance snaps it.
    if (!given_gap)
        tol = std::max(tol,
                       std::max(CoordinateRounding(slave_point), CoordinateRounding(PointOf(contact.targetNodes[0]))));
    if (std::fabs(gap) < tol)
        gap = 0.0;
    // The contact keeps the negated gap: positive means penetration.
    contact.distance = -gap;
    return true;
}
