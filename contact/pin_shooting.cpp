/*
 * Places each pin contact on the nearest point of the model's boundary and derives its distance,
 * direction and slave index from there. The boundary is a list of sub-triangles of the faces used
 * by one element; shootPinContacts restores it from storage, or builds and stores it when nothing
 * comes back. Having to build it also marks the first shooting, when a pin can record which side
 * of the surface it lies on. Later calls compare against that side to detect a pin that has passed
 * through.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "contact/contact_library.h"
#include "contact/sub_entities.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/model/model.h"
#include "elements/element_records.h"
#include "elements/geometry.h"
#include "sparse/level/topology_storage.h"

namespace LIBNS {

namespace {

constexpr double COORDINATE_PRECISION = 1.1920928955078125e-07; // 2^-23: a float's relative precision

// The six entities of a face: corners, then the mid-nodes of its edges.
void FaceEntities(int32_t face, int32_t entities[6])
{
    for (int k = 0; k < 3; ++k) {
        entities[k] = face_nodes[face][k];
        entities[3 + k] = n_vertex_nodes + face_edges[face][k];
    }
}

Vec3d PointAt(int32_t entity)
{
    const Vec3f& x = node_xyz[entity];
    return Vec3d{x.x, x.y, x.z};
}

double Norm(const Vec3d& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// The four sub-triangles of every face that belongs to exactly one element.
std::vector<BoundarySubTriangle> BoundarySubTriangles()
{
    std::vector<int32_t> count(static_cast<size_t>(n_faces), 0);
    elem_t* e = elems;
    for (int32_t i = 0; i < n_elems; ++i, NextElement(e)) {
        // The faces follow the vertices and edges in an element's slots, and their numbers are
        // offset by n_entities.
        const int32_t first = ElemVertexCount(e) + ElemEdgeCount(e);
        for (int32_t j = 0; j < ElemFaceCount(e); ++j) {
            const int32_t face = e->slots[first + j] - n_entities;
            if (face >= 0 && face < n_faces)
                ++count[face];
        }
    }
    std::vector<BoundarySubTriangle> list;
    // Only a size estimate, as a surface grows like the 2/3 power of the volume: 1000 faces
    // reserve room for about 100 boundary faces, or 400 sub-triangles.
    list.reserve(4 * static_cast<size_t>(std::trunc(std::pow(static_cast<double>(n_faces), 2.0 / 3.0))));
    for (int32_t f = 0; f < n_faces; ++f) {
        // A face that no element uses stops the run; one counted twice or more is interior and is
        // skipped.
        if (count[f] == 0)
            FatalError(FATAL_BAD_MODEL_DATA, "Hanging face");
        if (count[f] != 1)
            continue;
        int32_t entities[6];
        FaceEntities(f, entities);
        for (int32_t sub = 0; sub < 4; ++sub) {
            BoundarySubTriangle t;
            for (int k = 0; k < 3; ++k)
                t.points[k] = entities[FACE_SUB_TRIANGLES[sub][k]];
            t.face = f;
            t.sub = sub;
            list.push_back(t);
        }
    }
    return list;
}

} // namespace

void ContactManager::shootPinContacts(const std::vector<int32_t>& nodeComponent)
{
    if (pinContacts.empty())
        return;
    Message("Shooting pin contacts\n");
    allBonded = false;
    // FaceEntities reads both tables, for the boundary list and again for each pin's target nodes,
    // so the guard has to span the whole method.
    TopologyArraysGuard tables(TOPOLOGY_FACE_NODES | TOPOLOGY_FACE_EDGES);
    boundaryTriangles.restore();
    const bool first = boundaryTriangles.items.empty();
    if (first) {
        boundaryTriangles.items = BoundarySubTriangles();
        boundaryTriangles.store();
    }
    const std::vector<BoundarySubTriangle>& list = boundaryTriangles.items;

    for (PinContact& pin : pinContacts) {
        double best = std::numeric_limits<double>::infinity();
        const BoundarySubTriangle* winner = nullptr;
        Vec3d X{0.0, 0.0, 0.0}, T[3];
        double bary[3] = {0.0, 0.0, 0.0};
        for (const BoundarySubTriangle& t : list) {
            const Vec3d a = PointAt(t.points[0]), b = PointAt(t.points[1]), c = PointAt(t.points[2]);
            Vec3d closest;
            double w[3];
            const double d = std::fabs(DistancePointTriangle(&pin.point, &a, &b, &c, &closest, w));
            // On a tie the earlier sub-triangle stays, and a distance that is not a number never
            // wins. If none wins, the pin ends in the fatal error below.
            if (!(d < best))
                continue;
            best = d;
            winner = &t;
            X = closest;
            T[0] = a;
            T[1] = b;
            T[2] = c;
            for (int k = 0; k < 3; ++k)
                bary[k] = w[k];
        }
        if (!winner)
            FatalError(FATAL_CONTACT_LIBRARY, "Pin contact at (%g, %g, %g) finds no boundary face", pin.point.x,
                       pin.point.y, pin.point.z);
        pin.tEntity = winner->face;
        pin.local = static_cast<int8_t>(winner->sub);
        // The weights refer to the corners of the sub-triangle, so ksi has a meaning only together
        // with local.
        pin.ksi = Vec3d{bary[0], bary[1], bary[2]};

        const Vec3d v = X - pin.point;
        double dist = Norm(v);
        const Vec3d e1 = T[1] - T[0];
        const Vec3d e2 = T[2] - T[1];
        Vec3d n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
        const double length = Norm(n);
        // A triangle without area keeps a zero normal instead of dividing by zero.
        if (length > 0.0)
            n = Vec3d{n.x / length, n.y / length, n.z / length};
        const Vec3d reversed{-n.x, -n.y, -n.z};
        const double scale = std::max({Norm(T[0]), Norm(T[1]), Norm(T[2]), Norm(pin.point)});
        // A gap below the precision of the coordinates counts as touching: at a scale of 1000
        // anything under about 1.2e-4 becomes 0.
        if (dist < COORDINATE_PRECISION * scale)
            dist = 0.0;
        auto dot = [](const Vec3d& a, const Vec3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
        // When dist is 0 these quotients are not finite; both places that use them are reached
        // only with a nonzero dist.
        const Vec3d along{v.x / dist, v.y / dist, v.z / dist};
        if (first && dist != 0.0) {
            pin.distance = dist;
            pin.direction = along;
            // Records the side: for a normal of (0, 0, 1) and a pin 2 above the face, v is (0, 0,
            // -2), its product with the reversed normal is 2, and the flag is set.
            pin.pointFlag = dot(v, reversed) > 0.0;
        } else {
            const Vec3d d = pin.pointFlag ? reversed : n;
            // A pin that is on, touches or has crossed the surface gets no gap and takes the
            // normal of its recorded side. If the pin above moves to 1 below the face, v is (0, 0,
            // 1) and d is (0, 0, -1); their product is -1, so the distance becomes 0.
            if (pin.isOn() || dist == 0.0 || dot(v, d) < 0.0) {
                pin.distance = 0.0;
                pin.direction = d;
            } else {
                pin.distance = dist;
                pin.direction = along;
            }
        }
        // Gaps are stored as negative distances, so 2 becomes -2.
        pin.distance = -pin.distance;
        FaceEntities(pin.tEntity, pin.targetNodes);
        if (!nodeComponent.empty())
            pin.component = nodeComponent[pin.targetNode(0)];
        double w[6];
        pin.targetWeights(w, false);
        // Picks the corner with the largest weight, the lower index on a tie: (0.2, 0.4, 0.4)
        // gives 1.
        if (w[2] > w[1])
            pin.slaveIndex = w[2] > w[0] ? 2 : 0;
        else
            pin.slaveIndex = w[1] > w[0] ? 1 : 0;
        pin.initFlags();
    }
    // Swapping with an empty vector releases the memory, which clear() need not do; the next call
    // restores the list from storage.
    std::vector<BoundarySubTriangle>().swap(boundaryTriangles.items);
}

} // namespace LIBNS
