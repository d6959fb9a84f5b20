#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "contact/contact_dofs.h"
#include "contact/contact_library.h"
#include "contact/target_projection.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/materials.h"
#include "control/model/model.h"
#include "control/model/node_fixes.h"
#include "elements/face_geometry.h"

namespace LIBNS {

void CountFixedSlaves(const std::vector<TContact>& list, int32_t counts[2])
{
    counts[0] = counts[1] = 0;
    for (const TContact& c : list) {
        const int32_t s = c.sDof();
        if (!node_fixes || s < 0 || s >= n_node_fixes || NodeFixMask(node_fixes[s].flags) == 0)
            continue;
        ++counts[1];
        if (!c.isEdge())
            ++counts[0];
    }
}

namespace {

// The stress-recovery record of a contact: its slave over the vertex dofs of its target.
contact_dof_t ContactDofOf(const TContact& c, int32_t label)
{
    contact_dof_t r;
    r.sDof = c.sDof();
    r.nT = c.nTargetNodes(false);
    double w[6];
    c.targetWeights(w, false);
    for (int i = 0; i < 6; ++i) {
        r.tDofs[i] = i < r.nT ? c.targetNode(i) : -1;
        r.k[i] = w[i];
    }
    r.weight = 0.5;
    r.label = label;
    return r;
}

// Fills a contact from a given point that LocateOnEntity has placed; false when the point
// is dropped silently because its slave already is the target node it sits on.
bool ContactFromPoint(const ContactPair& pair, const ContactPoint& point, TContact* c)
{
    c->local = point.local;
    c->ksi = point.ksi;
    c->tEntity = point.tEntity;
    c->tDim = static_cast<int8_t>(point.tDim);
    c->_type = pair.type;
    c->_label = pair.index;
    c->externalLabel = pair.extLabel;
    c->stiffness[0] = pair.stiffness[0];
    c->stiffness[1] = pair.stiffness[1];
    c->_sDof = point.sEntity;
    c->slaveKind = point.sEntity >= n_vertex_nodes ? 1 : 0;
    const Vec3d s = PointOf(point.sEntity);
    const Vec3d d = s - point.point;
    c->distance = -std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (point.tDim == TARGET_EDGE) {
        c->targetNodes[0] = edge_nodes[point.tEntity][0];
        c->targetNodes[1] = edge_nodes[point.tEntity][1];
        c->targetNodes[2] = n_vertex_nodes + point.tEntity;
    } else {
        for (int k = 0; k < 3; ++k) {
            c->targetNodes[k] = face_nodes[point.tEntity][k];
            c->targetNodes[3 + k] = n_vertex_nodes + face_edges[point.tEntity][k];
        }
    }
    // A slave that is one of its own target nodes is merged with it: fine when the point
    // sits on that node, a contradiction otherwise.
    double w[6];
    c->targetWeights(w, true);
    for (int32_t i = 0; i < c->nTargetNodes(true); ++i) {
        if (c->targetNode(i) != point.sEntity)
            continue;
        if (w[i] > 0.9)
            return false;
        FatalError(FATAL_CONTACT_LIBRARY, "Merged contact dof %d: contact weight is %.3g, must be closer to 1",
                   point.sEntity, w[i]);
    }
    return true;
}

// An edge dof is a slave when it carries the solids' quadratic mode, under a skin too: a
// shell's own edges have none, nor has any edge of a shell-only model.
bool SlaveCandidate(int32_t entity)
{
    return entity < n_vertex_nodes || (LIB_NDOF == 3 && SolidHoldsEntity(entity));
}

bool OutsideTheMesh(const ContactPoint& point)
{
    if (point.local < 0)
        return true;
    const double lo = std::min({point.ksi.x, point.ksi.y, point.ksi.z});
    const double hi = std::max({point.ksi.x, point.ksi.y, point.ksi.z});
    // Written so that coordinates that do not compare count as outside.
    return !(lo >= -1.0) || !(hi <= 2.0);
}

} // namespace

} // namespace LIBNS

bool ContactPair::shootSide(std::vector<LIBNS::TContact>& list, int32_t* nodeCount, int32_t side,
                            std::vector<contact_dof_t>* slaveDofs)
{
    using namespace LIBNS;
    list.clear();
    *nodeCount = 0;
    const bool given_points = type == 0;
    // A side of shells carries 6 unknowns (every side of a shell-only model does); a skinned
    // solid face is a solid side, whichever of its points comes first.
    bool six_dof = given_points ? !points[side].empty() : !dofs[side].empty();
    if (LIB_NDOF == 3) {
        if (given_points)
            for (const ContactPoint& point : points[side])
                six_dof = six_dof && !SolidHoldsEntity(point.sEntity);
        else
            for (int32_t e : dofs[side])
                six_dof = six_dof && !SolidHoldsEntity(e);
    }

    auto keep = [&](const TContact& c) {
        list.push_back(c);
        if (c.slaveKind == 0)
            ++*nodeCount;
        if (slaveDofs)
            slaveDofs->push_back(ContactDofOf(c, index));
    };

    if (given_points) {
        for (ContactPoint& point : points[side]) {
            if (!SlaveCandidate(point.sEntity))
                continue;
            if (initialShooting)
                LocateOnEntity(&point.ksi, point.tEntity, &point.local, &point.point, point.tDim);
            if (OutsideTheMesh(point)) {
                Warning(7,
                        "Contact misses the mesh, exclude the contact: sEntity = %d   tEntity = %d   tDim = %d   "
                        "ksi = (%.3g, %.3g, %.3g)",
                        point.sEntity, point.tEntity, point.tDim, point.ksi.x, point.ksi.y, point.ksi.z);
                continue;
            }
            TContact c;
            if (ContactFromPoint(*this, point, &c))
                keep(c);
        }
    } else if (!(dim[side] == 2 && dim[1 - side] == 1)) {
        // A face side gets no contacts against an edge side: the edges are its slaves.
        const size_t per_entry = dim[side] == 1 ? 3 : 6;
        const size_t entries = dofs[side].size() / per_entry;
        list.reserve(3 * entries);
        std::vector<bool> visited(static_cast<size_t>(n_entities), false);
        for (size_t k = 0; k < entries; ++k) {
            TContact c;
            for (size_t j = 0; j < per_entry; ++j) {
                const int32_t dof_index = static_cast<int32_t>(k * per_entry + j);
                const int32_t e = dofs[side][dof_index];
                if (visited[e] || !SlaveCandidate(e))
                    continue;
                if (shootDof(c, side, dof_index))
                    keep(c);
                visited[e] = true;
            }
        }
    }

    if (info >= 1)
        Message("Side %d (%dD): found %d contacts (%d nodes, %d edges) \n", side, six_dof ? 6 : 3,
                static_cast<int>(list.size()), *nodeCount, static_cast<int>(list.size()) - *nodeCount);
    return !list.empty() && six_dof;
}

void ContactPair::shoot(std::vector<LIBNS::TContact>& contacts, std::vector<contact_dof_t>& slaveDofs,
                        const std::vector<int32_t>& nodeComponent, const std::vector<int32_t>& componentMaterial)
{
    using namespace LIBNS;
    const bool given_points = type == 0;
    for (int side = 0; side < 2; ++side) {
        if (given_points) {
            // A side without entries has no component.
            if (!faces[side].empty())
                component[side] = EntityComponent(nodeComponent, dim[side], faces[side][0]);
            continue;
        }
        const size_t per_entry = dim[side] == 1 ? 3 : 6;
        const size_t corners = dim[side] == 1 ? 2 : 3;
        for (size_t k = 0; k < dofs[side].size() / per_entry; ++k)
            for (size_t j = 0; j < corners; ++j) {
                const int32_t node = dofs[side][k * per_entry + j];
                const int32_t c = nodeComponent[node];
                if (component[side] < 0)
                    component[side] = c;
                else if (c != component[side])
                    FatalError(FATAL_CONTACT_LIBRARY,
                               "Nodes %d and %d of contact %d belong to different graph components", dofs[side][0],
                               node, index);
            }
        // After the geometry changed the file's normals no longer hold.
        if (!initialShooting && dim[side] == 2)
            for (size_t k = 0; k < faces[side].size(); ++k)
                for (int32_t i = 0; i < 6; ++i)
                    FaceNodeNormal(&normals[side][6 * k + i], faces[side][k], i);
    }
    if (info >= 1)
        Message("Shooting contact %d\n", index);
    for (int side = 0; side < 2; ++side)
        if (component[side] >= 0 && componentMaterial[component[side]] < 0)
            FatalError(FATAL_MATERIAL_LABEL, "Some component does not have a material label");

    const bool record_dofs = !splitstress && type == 0 && component[0] >= 0 && component[1] >= 0 &&
                             MaterialsEqual(componentMaterial[component[0]], componentMaterial[component[1]]);
    std::vector<TContact> lists[2];
    bool six_dof[2];
    int32_t free_nodes[2], free_slaves[2];
    for (int side = 0; side < 2; ++side) {
        int32_t node_count, fixed[2];
        six_dof[side] = shootSide(lists[side], &node_count, side, record_dofs ? &slaveDofs : nullptr);
        CountFixedSlaves(lists[side], fixed);
        free_nodes[side] = node_count - fixed[0];
        free_slaves[side] = static_cast<int32_t>(lists[side].size()) - fixed[1];
    }

    // The source side's dofs become the slaves: a 6-dof side with contacts, else the side
    // with more free node slaves, more free slaves, the higher component. On the moved mesh
    // the slaves stay where they were, so that each contact keeps its state: shots that miss
    // or hit by the motion would swap the sides.
    int source;
    if (!initialShooting && slaveSide >= 0)
        source = slaveSide;
    else if (six_dof[0] != six_dof[1])
        source = six_dof[1] ? 1 : 0;
    else if (free_nodes[0] != free_nodes[1])
        source = free_nodes[1] > free_nodes[0] ? 1 : 0;
    else if (free_slaves[0] != free_slaves[1])
        source = free_slaves[0] < free_slaves[1] ? 1 : 0;
    else
        source = component[0] < component[1] ? 1 : 0;
    slaveSide = static_cast<int8_t>(source);
    if (info >= 1)
        Message("source = %d\n", source);
    if (type == 6)
        distributeSpringStiffness(lists[source], source);
    for (TContact& c : lists[source]) {
        c.components[0] = component[1 - source];
        c.components[1] = component[source];
        if (info >= 2)
            Message("Contact dof %4d: distance = %.2e\n", c.sDof(), -c.distance);
    }
    contacts.insert(contacts.end(), lists[source].begin(), lists[source].end());
}
