#include <algorithm>

#include "contact/contact_library.h"
#include "control/base/messages.h"
#include "control/globals.h"
#include "control/model/model.h"
#include "sparse/globals.h"
#include "sparse/level/topology_storage.h"

namespace LIBNS {

namespace {

// An edge contact that follows its end nodes is on exactly when both of theirs are.
int32_t FollowEndNodes(TContact& t, bool spring)
{
    if (!t.isSwitchable() || !t.followsEndNodes())
        return 0;
    const bool on = t.endContacts[0]->isOn() && t.endContacts[1]->isOn();
    if (on == t.isOn())
        return 0;
    t.setOn(on);
    Message("Switch %s%scontact %-5d slave edge %-4d  nSwitches = %d\n", on ? "on " : "off ", t.kindName(), t.sDof(),
            t.sDof() - n_vertex_nodes, t.nSwitches);
    return (on ? 1 : 2) | (spring ? 4 : 0);
}

// The pressures of the spring test live for one pass only.
class SwitchingPressures {
public:
    explicit SwitchingPressures(ContactManager& manager)
    {
        if (manager.hasSwitchableSprings())
            manager.computePressure(switchingPressure3, switchingPressure6);
    }
    ~SwitchingPressures()
    {
        switchingPressure3 = {};
        switchingPressure6 = {};
    }
    SwitchingPressures(const SwitchingPressures&) = delete;
    SwitchingPressures& operator=(const SwitchingPressures&) = delete;
};

} // namespace

int32_t ContactManager::switchContacts(const NodalValue* u, const NodalValue* r, double x, int32_t n)
{
    if (switchingDisabled)
        return 0;
    // Above the first level the vectors hold the hierarchic dof nodes too; the first level's
    // are the rows of k11, which in a model of solids and shells hold the shell nodes as well.
    const bool all = n > n_vertex_rows;
    const NodalVectorLength length(n);
    // Edge slaves are tested from their end nodes.
    TopologyArraysGuard topology(all ? TOPOLOGY_EDGE_NODES : 0);
    const size_t count = all ? contacts.size() : std::min(contacts.size(), static_cast<size_t>(std::max(nProcessed, 0)));
    size_t tested = count + pinContacts.size();
    size_t changed = 0;
    int32_t mask = 0;

    for (size_t i = 0; i < count; ++i) {
        const int32_t c = contacts[i].checkSwitch(u, r, x, all);
        mask |= c;
        changed += c != 0;
    }
    {
        const SwitchingPressures pressures(*this);
        for (TContact& s : springContacts) {
            if (s.isEdge() && !all)
                continue;
            ++tested;
            const int32_t c = s.checkSwitch(u, r, x, all);
            if (c != 0) {
                mask |= c | 4;
                ++changed;
            }
        }
        for (PinContact& pin : pinContacts) {
            const int32_t c = pin.checkSwitch(u, r, x, all);
            mask |= c;
            changed += c != 0;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        const int32_t c = FollowEndNodes(contacts[i], false);
        mask |= c;
        changed += c != 0;
    }
    for (TContact& s : springContacts) {
        const int32_t c = FollowEndNodes(s, true);
        mask |= c;
        changed += c != 0;
    }

    // A pass that tested nothing switched nothing.
    switchFraction = tested > 0 ? static_cast<double>(changed) / static_cast<double>(tested) : 0.0;
    if (mask != 0)
        BuildConstraintsMatrix(all);
    return mask;
}

} // namespace LIBNS
