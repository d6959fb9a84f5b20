#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "contact/component_modes.h"
#include "contact/contact_dofs.h"
#include "contact/contact_library.h"
#include "contact/contact_setup_steps.h"
#include "control/base/indicator.h"
#include "control/base/messages.h"
#include "control/globals.h"
#include "control/model/materials.h"
#include "control/model/model.h"
#include "sparse/component_graph.h"
#include "sparse/level/topology_storage.h"

namespace LIBNS {

namespace {

// Every contact of the list gets the components of its target and its slave.
void SetComponents(std::vector<TContact>& list, const std::vector<int32_t>& nodeComponent)
{
    for (TContact& c : list) {
        c.components[0] = EntityComponent(nodeComponent, c.tDim, c.tEntity);
        const bool edge = c.isEdge();
        c.components[1] = EntityComponent(nodeComponent, edge ? 1 : 0, edge ? c.sDof() - n_vertex_nodes : c.sDof());
    }
}

// An edge contact needs contacts at both end nodes (as slave or as target); the others are
// dropped, the rest keep their order.
void DropEdgesWithoutEndContacts(std::vector<TContact>& list)
{
    std::vector<bool> held(static_cast<size_t>(n_vertex_nodes), false);
    for (const TContact& c : list)
        if (!c.isEdge()) {
            held[c.sDof()] = true;
            if (c.tDim == TARGET_NODE)
                held[c.tDof()] = true;
        }
    for (TContact& c : list)
        if (c.isEdge()) {
            const int32_t edge = c.sDof() - n_vertex_nodes;
            if (!held[edge_nodes[edge][0]] || !held[edge_nodes[edge][1]])
                c.tEntity = -1;
        }
    list.erase(std::remove_if(list.begin(), list.end(), [](const TContact& c) { return c.tEntity < 0; }),
               list.end());
}

// The mirror records of stress recovery: a bonded contact between components of one
// material blends both ways, half and half.
void AddBondedContactDofs(const std::vector<TContact>& list, const std::vector<int32_t>& componentMaterial,
                          std::vector<contact_dof_t>& dofs)
{
    for (const TContact& c : list) {
        if (c.type() != 0 || !MaterialsEqual(componentMaterial[c.components[0]], componentMaterial[c.components[1]]))
            continue;
        const int32_t ends[2] = {c.sDof(), c.tDof()};
        for (int k = 0; k < 2; ++k) {
            contact_dof_t r;
            r.sDof = ends[k];
            r.nT = 1;
            for (int i = 0; i < 6; ++i)
                r.tDofs[i] = -1;
            r.tDofs[0] = ends[1 - k];
            r.k[0] = 1.0;
            r.weight = 0.5;
            r.label = c.label();
            dofs.push_back(r);
        }
    }
}

// The pairs whose contacts cannot hold their parts: no vertex-node slave at all, or a
// bonded face pair whose slave points leave a rigid motion free (too few, or on one line).
void ReportCoarsePairs(const std::vector<ContactPair>& pairs, const std::vector<TContact>& list)
{
    std::vector<bool> has_node(pairs.size(), false);
    std::vector<ComponentModes> held(pairs.size());
    auto bonded_faces = [](const ContactPair& pair) { return pair.type == 0 && pair.dim[0] == 2 && pair.dim[1] == 2; };
    for (const TContact& c : list) {
        const int32_t label = c.label();
        if (label < 0 || static_cast<size_t>(label) >= pairs.size())
            continue;
        has_node[label] = has_node[label] || !c.isEdge();
        if (bonded_faces(pairs[label])) {
            const Vec3f& x = node_xyz[c.sDof()];
            held[label].addConstraints(7, nullptr, Vec3d{x.x, x.y, x.z});
        }
    }
    for (size_t i = 0; i < pairs.size(); ++i)
        if (!has_node[i] || (bonded_faces(pairs[i]) && held[i].count < 6))
            AddLogRecord(&indicator, CONTACT_MESH_TOO_COARSE, "%d", pairs[i].extLabel + 1);
}

// An edge whose mid-node lies off its chord by more than 1e-4 of the chord's length.
bool IsCurvedEdge(int32_t edge)
{
    const Vec3f& a = node_xyz[edge_nodes[edge][0]];
    const Vec3f& b = node_xyz[edge_nodes[edge][1]];
    const Vec3f& mid = node_xyz[n_vertex_nodes + edge];
    const double dx = mid.x - 0.5 * (static_cast<double>(a.x) + b.x),
                 dy = mid.y - 0.5 * (static_cast<double>(a.y) + b.y),
                 dz = mid.z - 0.5 * (static_cast<double>(a.z) + b.z);
    const double lx = static_cast<double>(b.x) - a.x, ly = static_cast<double>(b.y) - a.y,
                 lz = static_cast<double>(b.z) - a.z;
    return std::sqrt(lx * lx + ly * ly + lz * lz) * 1e-4 < std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Along n, how far the slave stands off its target point on the current mesh.
double SlaveOffset(const TContact& c)
{
    Vec3d t;
    c.targetPoint(&t, node_xyz);
    const Vec3f& s = node_xyz[c.sDof()];
    return c.direction.x * (s.x - t.x) + c.direction.y * (s.y - t.y) + c.direction.z * (s.z - t.z);
}

kept_contact_state_t StateOf(const TContact& c) { return kept_contact_state_t{c.isOn(), c.nSwitches, c.distance, true}; }

// The separating contacts of the pairs by pair and slave, as the solves left them: shot again,
// a contact finds its former self there, also one whose shot missed at a set-up between.
void KeepPairStates(KeptPairStates& states, const std::vector<TContact>& contacts)
{
    for (auto& entry : states)
        entry.second.current = false;
    for (const TContact& c : contacts)
        if (c.isSwitchable())
            states[std::make_pair(c.label(), c.sDof())] = StateOf(c);
}

// The state a separating contact had before a repeated set-up: an individual contact its own,
// a contact of a pair that of its former self; false for one that is new on the moved mesh.
bool StateBefore(const TContact& c, bool fromPairs, const KeptPairStates& states, kept_contact_state_t* kept)
{
    if (!c.isSwitchable())
        return false;
    if (!fromPairs) {
        *kept = StateOf(c);
        return true;
    }
    const auto found = states.find(std::make_pair(c.label(), c.sDof()));
    if (found == states.end())
        return false;
    *kept = found->second;
    return true;
}

// A closed contact of a pair whose shot on the moved mesh missed keeps its target: the
// slaves on the border of the target side miss it as soon as the rounding of the coordinates
// puts them a little outside, and released, a slave would stand off its target by whatever
// that rounding gives.
void KeepClosedContactsThatMissed(std::vector<TContact>& working, const std::vector<TContact>& before)
{
    std::set<std::pair<int32_t, int32_t>> shot;
    for (const TContact& c : working)
        shot.emplace(c.label(), c.sDof());
    for (const TContact& c : before)
        if (c.isSwitchable() && c.isOn() && shot.count(std::make_pair(c.label(), c.sDof())) == 0)
            working.push_back(c);
}

// A separating contact keeps its state on the moved mesh, which only the switching of the
// solves changes: set up from the geometry again, contacts that touch within the rounding of
// the coordinates flipped at every iteration. Closed, it still touches, and what the last
// correction was to close of its gap but the step has not moved (moved: the share of that
// correction the mesh holds) is closed by the next. Open, it keeps its gap: an individual
// contact the gap its slave has opened since it touched (its first set-up measures where),
// a contact of a pair the gap its shooting measured, as does a closed one that the last
// set-up did not make (no correction held it). An open contact whose slave went into its
// target is closed by the switching test of the next solve.
void KeepStateOnMovedMesh(TContact& c, const kept_contact_state_t& before, double moved, bool individual)
{
    if (before.on && before.current)
        c.distance = (1.0 - moved) * before.distance;
    else if (individual)
        c.distance = c.touching - SlaveOffset(c);
}

} // namespace

void ContactManager::setUp(component_graph_t& graph)
{
    if (!anySwitchable && pinContacts.empty() && !initialShooting)
        return;
    TopologyArraysGuard edgeTable(TOPOLOGY_EDGE_NODES);
    const std::vector<int32_t> nodeComponent(graph.component, graph.component + graph.n_adj);
    const std::vector<int32_t> componentMaterial = ComponentMaterials(nodeComponent, graph.n);
    std::vector<contact_dof_t>& dofs = contactDofs.items;
    dofs.clear();

    // A repeated set-up starts again from the contact input.
    std::vector<TContact> working;
    const bool fromPairs = nonconforming && !pairs.empty();
    const bool repeated = !initialShooting;
    std::vector<TContact> before;
    if (fromPairs && repeated) {
        KeepPairStates(keptPairStates, contacts);
        before.swap(contacts);
    }
    if (fromPairs) {
        contacts.clear();
        springContacts.clear();
        const size_t capacity = PairContactCapacity(pairs);
        working.reserve(capacity);
        dofs.reserve(capacity);
        {
            TopologyArraysGuard faceTables(TOPOLOGY_FACE_NODES | TOPOLOGY_FACE_EDGES);
            for (ContactPair& pair : pairs)
                pair.shoot(working, dofs, nodeComponent, componentMaterial);
            Message("Finished shooting\n");
            if (working.empty())
                Warning(1, "All contacts miss the faces");
            ReportCoarsePairs(pairs, working);
            Message("Finished checking if contacts got missed because of the coarse mesh");
            KeepClosedContactsThatMissed(working, before);
            RemoveDuplicateContacts(working);
            Message("Removed duplicate contacts\n");
            SplitSpringContacts(working, contacts, springContacts);
        }
        linkEndContacts();
        WeighContactDofs(dofs);
    } else {
        working.swap(contacts);
        for (TContact& s : springContacts) {
            // A replacement spring becomes its contact again; the replacement decides anew.
            if (s.type() == 7) {
                s._type = s.baseType;
                s.baseType = -1;
                s.stiffness[0] = s.stiffness[1] = 0.0;
            }
            working.push_back(s);
        }
        springContacts.clear();
        SetComponents(working, nodeComponent);
        OrientContactsByPart(working);
        RemoveDuplicateContacts(working);
        DropEdgesWithoutEndContacts(working);
        SplitSpringContacts(working, contacts, springContacts);
        linkEndContacts();
        if (!splitstress)
            AddBondedContactDofs(contacts, componentMaterial, dofs);
    }

    ParkContactDofs();

#if LIB_NDOF == 3
    buildSolidRotationEquations();
#else
    srIndex.assign(static_cast<size_t>(n_entities), -1);
#endif

    allBonded = springContacts.empty();
    anySwitchable = false;
    hasPrescribedGap = false;
    for (TContact& c : contacts) {
        if (!fromPairs && c.isSwitchable() && std::isnan(c.touching))
            c.touching = SlaveOffset(c);
        kept_contact_state_t kept{};
        const bool keeps = repeated && StateBefore(c, fromPairs, keptPairStates, &kept);
        if (keeps)
            KeepStateOnMovedMesh(c, kept, movedShare, !fromPairs);
        c.initFlags();
        if (keeps) {
            c.setOn(kept.on);
            c.nSwitches = kept.nSwitches;
        }
        allBonded = allBonded && c.type() == 0;
        anySwitchable = anySwitchable || c.isSwitchable();
        hasPrescribedGap = hasPrescribedGap || ((c.type() == 4 || c.type() == 5) && c.distance >= 0.0);
        if (c.isEdge())
            c.slaveKind = IsCurvedEdge(c.sDof() - n_vertex_nodes) ? 2 : 1;
    }
    if (allBonded)
        Message("All contacts are bonded\n");

    computeSupercomponents(springContacts, graph.n, contacts, graph.label);
    graph.component_count = -1;
    if (model_type == MT_3D && (solution_type != ST_STRESS || solve_mode == 0) && replSpring >= 0.0)
        replaceContactsBySprings();

    edgeTable.release();
    shootPinContacts(nodeComponent);
    if (info >= 1)
        listContacts(stdout, 1);
    if (solve_mode >= 2)
        initialShooting = false;
}

} // namespace LIBNS
