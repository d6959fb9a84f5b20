#include <algorithm>
#include <cmath>

#include "contact/contact_blocks.h"
#include "contact/contact_library.h"
#include "control/base/messages.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "control/model/model_queries.h"

namespace LIBNS {

std::vector<Vec3d> switchingPressure3;
std::vector<Vec6d> switchingPressure6;

namespace {

// "contact 12   ", then state, then for an edge slave "(edge 3   ) ".
void MessageSlave(const LibContact& c, const char* state = "")
{
    Message("%scontact %-5d %s", c.kindName(), c.sDof(), state);
    if (c.isEdge())
        Message("(edge %-4d) ", c.sDof() - n_vertex_nodes);
}

double Projection(const Vec3d& n, const NodalValue* v, int32_t node, size_t count)
{
    return node >= 0 && static_cast<size_t>(node) < count ? DotTranslation(&n, &v[node]) : 0.0;
}

// The pressure at a 3-dof slave along n; none at a 6-dof one.
double SpringPressure(const Vec3d& n, int32_t entity)
{
    if (entity < 0 || entity >= n_entities)
        return 0.0;
    const dof_class_t k = EntityDofClass(entity);
    if (k.six_dof || k.position < 0 || static_cast<size_t>(k.position) >= switchingPressure3.size())
        return 0.0;
    return DotTranslation(&n, &switchingPressure3[static_cast<size_t>(k.position)]);
}

} // namespace

int32_t LibContact::checkSwitch(const NodalValue* u, const NodalValue* r, double x, bool all)
{
    if (!isSwitchable() || followsEndNodes())
        return 0;
    if (!isOn()) {
        double tol = 0.0;
        const double g = gap(u, &tol, all);
        if (g < -tol) {
            Message("Switch  on ");
            MessageSlave(*this);
            Message("cX = %.3g  eps = %.3g  dist = %.3g\n", g, tol, distance);
            setOn(true);
            return 1;
        }
        if (info > 1) {
            Message("Keep off   ");
            MessageSlave(*this, "off ");
            Message("cX = %.3g  eps = %.3g\n", g, tol);
        }
        return 0;
    }

    const Vec3d n = RoundVec3dToFloat(&direction);
    // A pin whose slave corner is not chosen has no dof node.
    const int32_t s = sDof() >= 0 && sDof() < n_entities ? EntityToDofNode(sDof(), false) : -1;
    double measured = 0.0, eps = 0.0;
    const int32_t pair = label();
    const bool pressure = pair >= 0 && contactManager && contactManager->fillsPressure() &&
                          static_cast<size_t>(pair) < contactManager->pairs.size();
    if ((type() == 6 || type() == 7) && pressure) {
        measured = SpringPressure(n, sDof());
        eps = contactManager->pairs[static_cast<size_t>(pair)].maxPressure / 20.0;
    } else if (type() == 6 || type() == 7) {
        // Without a pressure field a spring opens on its own tension: its force along the
        // normal, from the jump of the full solution that the forces of the pass were taken from.
        measured = DotTranslation(&n, &force);
        eps = std::max(epsNLOpen * std::fabs(_force), epsOpen * x);
    } else {
        // The residual is counted the other way at the mode of an edge slave.
        const double sign = isEdge() ? -1.0 : 1.0;
        measured = sign * Projection(n, r, s, static_cast<size_t>(DofNodeCount(all)));
        eps = std::max(epsNLOpen * std::fabs(_force), epsOpen * x);
    }
    const double pull = _force + measured;
    const bool opens = pull > eps;
    if (opens || info > 1) {
        Message(opens ? "Switch off " : "Keep  on   ");
        MessageSlave(*this);
        Message("force = %.3g  eps = %.3g  _force = %.3g\n", pull, eps, _force);
    }
    if (opens)
        setOn(false);
    return opens ? 2 : 0;
}

} // namespace LIBNS
