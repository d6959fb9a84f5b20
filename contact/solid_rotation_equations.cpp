#include <cmath>
#include <iterator>
#include <vector>

#include "contact/contact_library.h"
#include "control/base/fatal_error.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "elements/element_records.h"
#include "elements/integrator/element_integrator.h"
#include "elements/integrator/shape_functions.h"

// Only the 3-dof library meets mixed models, whose shells are bonded to solids.
#if LIB_NDOF == 3

namespace LIBNS {

namespace {

constexpr double SMALL_RELATIVE = 1.1920928955078125e-07; // 2^-23
constexpr int32_t TET_VERTICES = 4;
constexpr int32_t TET_POINTS = 10; // the vertices, then the edge mid-nodes

bool IsBondedType(int8_t type) { return type == 0 || type == 3 || type == 5; }

// Marks the solid entities that a bonded contact with a shell slave targets, those under a
// skin too: a skinned solid node is a solid node, and an edge's equation needs both its ends'.
void MarkSolidTargets(const std::vector<TContact>& contacts, std::vector<int32_t>& marks)
{
    for (const TContact& c : contacts) {
        if (!IsBondedType(c.type()) || !EntityDofClass(c.sDof()).six_dof)
            continue;
        const int32_t n = c.nTargetNodes(true);
        for (int32_t i = 0; i < n; ++i) {
            const int32_t t = c.targetNode(i);
            if (t < 0 || t >= n_entities)
                FatalError(FATAL_CONTACT_LIBRARY, "Contact target %d is not a point entity", t);
            if (SolidHoldsEntity(t))
                marks[t] = 0;
        }
    }
}

// rotation += 0.5 curl of the function of gradient g times the column's displacement.
void AddCurlBlock(ConstraintsRow& equation, int32_t column, const Vec3d& g)
{
    Block& b = equation[column];
    const double curl[9] = {0.0, -g.z, g.y, g.z, 0.0, -g.x, -g.y, g.x, 0.0};
    for (int k = 0; k < 9; ++k)
        b.a[k] += 0.5 * curl[k];
}

// Values below 2^-23 of the largest magnitude of their block row in the equation are
// rounding noise of the gradients.
void CutSmallCoefficients(ConstraintsRow& equation)
{
    double thr[3] = {0.0, 0.0, 0.0};
    for (const auto& entry : equation)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                thr[r] = std::fmax(thr[r], std::fabs(entry.second.a[3 * r + c]));
    for (double& t : thr)
        t *= SMALL_RELATIVE;
    for (auto it = equation.begin(); it != equation.end();)
        it = ZeroSmallEntries(&it->second, thr) ? equation.erase(it) : std::next(it);
}

// The equation index of slot j of a tetrahedron; -1 for none (also for a slot that holds no
// point entity).
int32_t SlotEquation(const std::vector<int32_t>& index, const elem_t* e, int32_t j)
{
    const int32_t entity = e->slots[j];
    return entity >= 0 && entity < static_cast<int32_t>(index.size()) ? index[entity] : -1;
}

} // namespace

void ContactManager::buildSolidRotationEquations()
{
    srIndex.assign(static_cast<size_t>(n_entities), -1);
    _srEquations.clear();
    if (model_type != MT_MIXED)
        return;
    MarkSolidTargets(contacts, srIndex);
    int32_t count = 0;
    for (int32_t& index : srIndex)
        if (index >= 0)
            index = count++;
    _srEquations.resize(static_cast<size_t>(count));
    if (count == 0)
        return;
    std::vector<int32_t> counters(static_cast<size_t>(count), 0);

    const int32_t n_functions = p >= 2 ? TET_POINTS : TET_VERTICES;
    std::vector<std::vector<Vec3d>> gradients;
    elem_t* e = elems;
    for (int32_t i = 0; i < n_elems; ++i, NextElement(e)) {
        if (e->type != ET_TETRAHEDRON || e->n_slots < TET_POINTS)
            continue;
        bool marked = false;
        for (int32_t j = 0; j < TET_POINTS && !marked; ++j)
            marked = SlotEquation(srIndex, e, j) >= 0;
        if (!marked)
            continue;
        GetElementSFGradients(gradients, e);
        for (int32_t j = 0; j < TET_POINTS; ++j) {
            const int32_t idx = SlotEquation(srIndex, e, j);
            if (idx < 0)
                continue;
            for (int32_t k = 0; k < n_functions; ++k)
                AddCurlBlock(_srEquations[idx], e->slots[k], gradients[j][k]);
            ++counters[idx];
        }
    }
    for (int32_t i = 0; i < count; ++i) {
        if (counters[i] == 0)
            FatalError(FATAL_CONTACT_LIBRARY, "Discrepancy between _srEquations and counters at i = %d\n", i);
        _srEquations[i].scale(1.0 / counters[i]);
    }

    // An edge's equation gives its hierarchic part: (rotation at the mid-node - mean of the
    // end rotations) / edge_mode_mid.
    for (int32_t entity = n_vertex_nodes; entity < n_entities; ++entity) {
        const int32_t idx = srIndex[entity];
        if (idx < 0)
            continue;
        const int32_t edge = entity - n_vertex_nodes;
        const int32_t a = srIndex[edge_nodes[edge][0]], b = srIndex[edge_nodes[edge][1]];
        if (a < 0 || b < 0)
            FatalError(FATAL_CONTACT_LIBRARY, "Missing solid rotation equation at one of the nodes of edge %d", edge);
        _srEquations[idx].addScaled(_srEquations[a], -0.5);
        _srEquations[idx].addScaled(_srEquations[b], -0.5);
        _srEquations[idx].scale(1.0 / edge_mode_mid);
    }
    for (ConstraintsRow& equation : _srEquations)
        CutSmallCoefficients(equation);
}

const ConstraintsRow& ContactManager::solidRotationEquation(int32_t entity) const
{
    if (entity >= 0 && entity < static_cast<int32_t>(srIndex.size())) {
        const int32_t k = srIndex[entity];
        if (k >= 0 && k < static_cast<int32_t>(_srEquations.size()))
            return _srEquations[k];
    }
    throw Error(FATAL_CONTACT_LIBRARY, "Missing solid rotation equation for entity %d", entity);
}

} // namespace LIBNS

#endif
