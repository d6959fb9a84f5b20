/*
 * Prepares a working contact list in place: contacts are turned to a common orientation, equal
 * ones reduced, and springs parted from the rest. Orientation has to come before the duplicate
 * removal, because a contact given once from each side compares equal only after one of the two is
 * flipped. The reduction follows the order of CompareContacts, so it depends on the manager's
 * nonconforming flag as well as on dup_contacts.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "contact/contact_library.h"
#include "contact/spring_capacity.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/globals.h"
#include "control/model/model.h"

namespace LIBNS {

void TContact::flip()
{
    // The slave index is saved before _sDof is overwritten, and tDof() is read before tEntity
    // changes; swapping these steps would lose one end. tDim stays unchanged, so an edge target
    // requires an edge slave: k then indexes edge_nodes.
    const int32_t k = isEdge() ? _sDof - n_vertex_nodes : _sDof;
    _sDof = tDof();
    tEntity = k;
    std::swap(components[0], components[1]);
    direction = Vec3d{-direction.x, -direction.y, -direction.z};
    if (tDim != TARGET_NODE) {
        targetNodes[0] = edge_nodes[k][0];
        targetNodes[1] = edge_nodes[k][1];
        targetNodes[2] = n_vertex_nodes + k;
    } else {
        targetNodes[0] = tDof();
    }
}

void OrientContactsByPart(std::vector<TContact>& list)
{
    for (size_t i = 0; i < list.size(); ++i) {
        TContact& c = list[i];
        const int32_t a = c.components[0], b = c.components[1];
        if (a == b)
            FatalError(FATAL_CONTACT_LIBRARY, "Contact %d (%d - %d) connects the nodes or edges of the same part %d",
                       static_cast<int>(i), c.sDof(), c.tDof(), a);
        // Components (5, 2) with direction (0, 0, 1) become (2, 5) with (0, 0, -1).
        if (a > b)
            c.flip();
    }
}

void RemoveDuplicateContacts(std::vector<TContact>& list)
{
    // Both compactions below start with one kept entry, so an empty list must leave here.
    if (list.empty())
        return;
    std::stable_sort(list.begin(), list.end(),
                     [](const TContact& a, const TContact& b) { return CompareContacts(a, b) < 0; });
    if (dup_contacts)
        return;
    size_t kept = 1;
    if (contactManager && contactManager->nonconforming) {
        // Per slave dof the regular contact of the lowest type, target dimension and target
        // entity; springs all stay.
        for (size_t i = 1; i < list.size(); ++i)
            if (list[i].sDof() != list[kept - 1].sDof() || list[i].type() >= 6)
                list[kept++] = list[i];
        list.resize(kept);
        return;
    }
    // Equal contacts are adjacent after the sort. The first keeps its other fields and only
    // gathers directions: (1, 0, 0) and (0, 1, 0) sum to (1, 1, 0), scaled below to about (0.707,
    // 0.707, 0).
    for (size_t i = 1; i < list.size(); ++i) {
        TContact& r = list[kept - 1];
        if (CompareContacts(list[i], r) == 0) {
            r.direction.x += list[i].direction.x;
            r.direction.y += list[i].direction.y;
            r.direction.z += list[i].direction.z;
        } else {
            list[kept++] = list[i];
        }
    }
    list.resize(kept);
    size_t valid = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        TContact& c = list[i];
        const double length = std::sqrt(c.direction.x * c.direction.x + c.direction.y * c.direction.y +
                                        c.direction.z * c.direction.z);
        // Type 0 may keep a zero direction, so it passes through unscaled.
        if (length > 0.0) {
            c.direction = Vec3d{c.direction.x / length, c.direction.y / length, c.direction.z / length};
        } else if (c.type() != 0) {
            // Opposite duplicates cancel: a contact without a direction has no equation to
            // give and would divide by zero in C.
            Warning(1, "Contact with a zero direction is dropped: sDof = %d   tDof = %d   label = %d", c.sDof(),
                    c.tDof(), c.externalLabel);
            continue;
        }
        if (valid != i)
            list[valid] = c;
        ++valid;
    }
    list.resize(valid);
}

void SplitSpringContacts(std::vector<TContact>& list, std::vector<TContact>& regular, std::vector<TContact>& springs)
{
    regular.clear();
    springs.clear();
    const size_t n_springs =
        static_cast<size_t>(std::count_if(list.begin(), list.end(), [](const TContact& c) { return c.type() == 6; }));
    CheckSpringContactCount(n_springs);
    springs.reserve(n_springs);
    regular.reserve(list.size() - n_springs);
    for (TContact& c : list)
        (c.type() == 6 ? springs : regular).push_back(c);
    // Swapping with a temporary releases the list's storage, which clear() would retain.
    std::vector<TContact>().swap(list);
}

} // namespace LIBNS
