/*
 * Moves contacts whose slave dof cannot be eliminated, or all of them under replAll, from the
 * contact list to the spring list, and links edge contacts to the contacts of their end nodes. A
 * first pass over the contacts marks how each dof is used, and a second sorts them by these marks.
 * Both steps change the vectors that the end links point into, so linking has to come last.
 */
#include <algorithm>
#include <limits>
#include <vector>

#include "contact/contact_library.h"
#include "contact/spring_capacity.h"
#include "control/base/messages.h"
#include "control/globals.h"
#include "control/model/model.h"
#include "control/model/node_fixes.h"
#include "sparse/level/topology_storage.h"

namespace LIBNS {

namespace {

// Slave-use marks per dof entity.
constexpr int32_t TARGET_NODE_MARK = 1;
constexpr int32_t SLAVE_MARK = 2;
constexpr int32_t UNUSABLE = 7; // fixed, or the slave of several contacts

// Entities beyond the fix table, or a model without one, count as free.
bool IsFixed(int32_t entity)
{
    return node_fixes && entity >= 0 && entity < n_node_fixes && NodeFixMask(node_fixes[entity].flags) != 0;
}

} // namespace

void ContactManager::replaceContactsBySprings()
{
    int32_t count = 0;
    for (const TContact& c : contacts)
        count = std::max(count, c.sDof() + 1);
    // Sized by the largest slave, since marks are looked up for slaves alone; larger target
    // numbers can be skipped.
    std::vector<int32_t> marks(static_cast<size_t>(count), 0);
    for (const TContact& c : contacts) {
        const int32_t s = c.sDof();
        if (IsFixed(s))
            marks[s] |= UNUSABLE;
        // The first contact of a slave sets 2 and the second raises it to 7, so every contact of a
        // shared slave becomes a spring, the first included.
        marks[s] |= (marks[s] & SLAVE_MARK) ? UNUSABLE : SLAVE_MARK;
        for (int32_t i = 0; i < c.nTargetNodes(true); ++i) {
            const int32_t t = c.targetNode(i);
            if (t >= 0 && t < count)
                marks[t] |= TARGET_NODE_MARK;
        }
    }

    // A dependent dof must be free, the slave of one contact and no contact's target.
    size_t kept = 0, replaced = 0;
    for (size_t i = 0; i < contacts.size(); ++i) {
        TContact& c = contacts[i];
        // A slave used once and otherwise free has mark 2; being a target as well makes it 2 + 1 =
        // 3, and fixed or shared slaves have 7.
        if (replAll || marks[c.sDof()] >= 3) {
            TContact spring = c;
            spring.baseType = c.type();
            spring._type = 7;
            // NaN stands for a stiffness not yet set; CarriesLoad tests for it.
            spring.stiffness[0] = spring.stiffness[1] = std::numeric_limits<double>::quiet_NaN();
            springContacts.push_back(spring);
            ++replaced;
        } else {
            // Kept contacts slide down in their old order. As kept never passes i, no unread
            // contact is overwritten.
            if (kept != i)
                contacts[kept] = c;
            ++kept;
        }
    }
    contacts.resize(kept);
    CheckSpringContactCount(springContacts.size());
    Message("%d contacts were replaced by springs\n", static_cast<int>(replaced));

    // The lists moved: find the contacts of the end nodes of every edge slave again.
    linkEndContacts();
}

// Stores raw pointers into contacts and springContacts, so it must run again after either vector
// grows or is reordered.
void ContactManager::linkEndContacts()
{
    // An individual node contact also stands for its target node.
    const bool byTarget = !nonconforming;
    // The index of the first edge contact, or the list size without one. It equals the number of
    // node contacts provided these come first.
    nProcessed = static_cast<int32_t>(
        std::find_if(contacts.begin(), contacts.end(), [](const TContact& c) { return c.isEdge(); }) -
        contacts.begin());
    std::vector<TContact*> nodeContact(static_cast<size_t>(n_vertex_nodes), nullptr);
    auto note = [&](TContact& c) {
        if (c.isEdge())
            return;
        nodeContact[c.sDof()] = &c;
        if (byTarget && c.tDim == TARGET_NODE)
            nodeContact[c.tDof()] = &c;
    };
    for (TContact& c : contacts)
        note(c);
    // Springs are noted second, so a node found in both lists links to its spring.
    for (TContact& s : springContacts)
        note(s);
    TopologyArraysGuard tables(TOPOLOGY_EDGE_NODES);
    auto relink = [&](TContact& c) {
        if (!c.isEdge())
            return;
        const int32_t edge = c.sDof() - n_vertex_nodes;
        // An end node without a contact gets a null link.
        for (int k = 0; k < 2; ++k)
            c.endContacts[k] = nodeContact[edge_nodes[edge][k]];
    };
    for (TContact& c : contacts)
        relink(c);
    for (TContact& s : springContacts)
        relink(s);
}

} // namespace LIBNS
