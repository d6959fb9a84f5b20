#include <vector>

#include "contact/block_arithmetic.h"
#include "contact/contact_library.h"
#include "control/model/dof_classes.h"
#include "control/model/model_queries.h"
#include "sparse/level/topology_storage.h"

namespace LIBNS {

namespace {

constexpr int N = LIB_NDOF;

// The force along the contact's direction (a zero moment half in lib6).
NodalValue Projected(const NodalValue& g, const Vec3d& n)
{
    const double* c = Components(&g);
    const double s = c[0] * n.x + c[1] * n.y + c[2] * n.z;
    NodalValue f{};
    double* fc = Components(&f);
    fc[0] = s * n.x;
    fc[1] = s * n.y;
    fc[2] = s * n.z;
    return f;
}

NodalValue ForceAt(const std::vector<NodalValue>& g, int32_t entity)
{
    const int32_t dn = EntityToDofNode(entity, false);
    return dn >= 0 && dn < static_cast<int32_t>(g.size()) ? g[static_cast<size_t>(dn)] : NodalValue{};
}

} // namespace

void ContactManager::computeContactForces(const NodalValue* x, const NodalValue* f, bool all)
{
    TopologyArraysGuard topology(TOPOLOGY_EDGE_NODES);
    const int32_t n = DofNodeCount(all);
    std::vector<NodalValue> g(f, f + n);
    // Forces at edge dof nodes are those of the mid-edge points.
    if (all)
        TranspMidNodesToEdgeModes(g.data());

    const size_t count = all ? contacts.size() : static_cast<size_t>(nProcessed);
    for (size_t i = 0; i < count && i < contacts.size(); ++i) {
        TContact& c = contacts[i];
        if (c.isSwitchable() && !c.isOn()) {
            c.force = NodalValue{};
            continue;
        }
        Mat6d slave, target;
        double rhs[3];
        const NodalValue at = ForceAt(g, c.sDof());
        // A contact that holds every translation carries the whole force.
        c.force = (c.constraintBlocks(&slave, &target, rhs) & 7) == 7 ? at : Projected(at, c.direction);
    }
    // Every spring carries the force of its stiffness: at the vertex level an edge spring
    // acts between its edge's ends and its target, replacement springs too.
    for (TContact& s : springContacts)
        s.springForce(&s.force, x, all);
    for (PinContact& pin : pinContacts)
        pin.force = pin.isOn() ? Projected(ForceAt(g, pin.sDof()), pin.direction) : NodalValue{};
}

} // namespace LIBNS
