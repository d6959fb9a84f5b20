#include <cmath>
#include <iterator>

#include "contact/constraint_dof_nodes.h"
#include "contact/contact_library.h"
#include "control/base/fatal_error.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "elements/integrator/shape_functions.h"

namespace LIBNS {

namespace {

constexpr int N = LIB_NDOF;
constexpr double SMALL_RELATIVE = 1.1920928955078125e-07; // 2^-23

// Sum of the magnitudes of each block row of b, added to s.
void AddRowMagnitudes(double s[N], const Block& b)
{
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j)
            s[i] += std::fabs(b.a[N * i + j]);
}

// Zeroes the entries of every block below the thresholds and erases the blocks that
// vanished.
void CutSmallBlocks(ConstraintsRow& row, const double thr[N])
{
    for (auto it = row.begin(); it != row.end();)
        it = ZeroSmallEntries(&it->second, thr) ? row.erase(it) : std::next(it);
}

void AddBlock(ConstraintsRow& row, int32_t column, const Block& b)
{
    Block& into = row[column];
    for (int i = 0; i < N * N; ++i)
        into.a[i] += b.a[i];
}

#if LIB_NDOF == 3
// The translation (offset 0) or rotation (offset 3) quarter of a 6x6 block.
Mat3d Quarter(const Mat6d& b, int offset)
{
    Mat3d q;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            q.a[3 * i + j] = b.a[6 * (offset + i) + offset + j];
    return q;
}

// The shell's rotation tied to the weighted rotations at its target nodes: a target with
// rotations of its own (a shell's or a skin's node) gives them, a bare solid one the rotation
// that its solid rotation equation gives over the solid's translations. Each target decides
// for itself, so that the order of the target nodes does not matter.
void RotationTargets(const LibContact& c, const Mat6d T6[6], ConstraintsRow& targets, int32_t nTargets, bool allDofs)
{
    double w[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    c.targetWeights(w, false);
    if (!contactManager)
        NoContactManager();
    for (int32_t i = 0; i < nTargets; ++i) {
        if (EntityDofClass(c.targetNode(i)).six_dof) {
            const int32_t t = ConstraintDofNode(c.targetNode(i), true);
            if (t >= 0)
                AddBlock(targets, t, Quarter(T6[i], 3));
            continue;
        }
        const ConstraintsRow& r = contactManager->solidRotationEquation(c.targetNode(i));
        for (const auto& entry : r) {
            if (!allDofs && entry.first >= n_vertex_nodes)
                continue;
            const int32_t column = ConstraintDofNode(entry.first, false);
            if (column < 0)
                continue;
            Block& into = targets[column];
            for (int k = 0; k < 9; ++k)
                into.a[k] += w[i] * entry.second.a[k];
        }
    }
}
#endif

} // namespace

int32_t LibContact::constraintRow(Block* S, ConstraintsRow& targets, double rowDistance[N], bool allDofs,
                                  bool rotational) const
{
    Mat6d S6, T6[6];
    double r[3];
    const int32_t m6 = getConstraint(&S6, T6, r);
    targets.clear();
    if (m6 == 0)
        return 0;
    const int32_t nTargets = nTargetNodes(allDofs);
    int32_t mask;
#if LIB_NDOF == 3
    if (!rotational) {
        *S = Quarter(S6, 0);
        for (int32_t i = 0; i < nTargets; ++i) {
            const int32_t t = ConstraintDofNode(targetNode(i), false);
            if (t >= 0)
                targets[t] = Quarter(T6[i], 0);
        }
        for (int k = 0; k < 3; ++k)
            rowDistance[k] = r[k];
        mask = m6 & 7;
    } else {
        mask = m6 >> 3;
        for (int k = 0; k < 3; ++k)
            rowDistance[k] = 0.0;
        if (mask == 0)
            return 0;
        *S = Quarter(S6, 3);
        RotationTargets(*this, T6, targets, nTargets, allDofs);
    }
#else
    (void)rotational;
    *S = S6;
    for (int32_t i = 0; i < nTargets; ++i)
        targets[targetNode(i)] = T6[i];
    for (int k = 0; k < 6; ++k)
        rowDistance[k] = k < 3 ? r[k] : 0.0;
    mask = m6;
#endif

    // Entries at rounding level of their block row, over S and all targets, are noise.
    double s[N] = {};
    AddRowMagnitudes(s, *S);
    for (const auto& entry : targets)
        AddRowMagnitudes(s, entry.second);
    double thr[N];
    for (int i = 0; i < N; ++i)
        thr[i] = s[i] * SMALL_RELATIVE / static_cast<double>(targets.size() + 1) / N;
    CutSmallBlocks(targets, thr);
    ZeroSmallEntries(S, thr);
    return mask;
}

void AddConstraintEquation(ConstraintEquations& eqs, int32_t mask, const Block& S, const ConstraintsRow& targets,
                           const double distance[N], int32_t source, int32_t dofNode, bool isEdge)
{
    if (mask == 0)
        return;
    // Without dup the first contact of a dof node is the only one.
    if (!dup_contacts && eqs.count(dofNode) > 0)
        return;
    ConstraintEquation e;
    e.source = source;
    e.targets = targets;
    for (int k = 0; k < N; ++k)
        e.distance[k] = distance[k];
    e.mask = mask;
    if (!isEdge) {
        AddBlock(e.targets, dofNode, S);
        eqs.emplace(dofNode, std::move(e));
        return;
    }

    // The midpoint u_a/2 + u_b/2 + edge_mode_mid u_e obeys the contact's equation; solved
    // for u_e: u_e = S u_e + ((S - I)/2 (u_a + u_b) + T u_t + d) / edge_mode_mid.
    Block h;
    for (int i = 0; i < N * N; ++i)
        h.a[i] = (S.a[i] - (i % (N + 1) == 0 ? 1.0 : 0.0)) / 2.0;
    const dof_node_owner_t owner = ConstraintDofOwner(dofNode);
    const int32_t edge = owner.entity - n_vertex_nodes;
    if (edge < 0 || edge >= n_edges)
        FatalError(FATAL_CONTACT_LIBRARY, "Edge slave dof node %d is not an edge", dofNode);
    for (int k = 0; k < 2; ++k) {
        const int32_t end = ConstraintDofNode(edge_nodes[edge][k], owner.rotational);
        if (end < 0)
            FatalError(FATAL_CONTACT_LIBRARY, "Edge slave dof node %d has an end node without dofs", dofNode);
        const ConstraintEquation* f = nullptr;
        for (auto range = eqs.equal_range(end); range.first != range.second; ++range.first)
            if (range.first->second.mask == mask) {
                f = &range.first->second;
                break;
            }
        if (!f) {
            AddBlock(e.targets, end, h);
            continue;
        }
        // The end node is itself a slave of this kind: its dependence is substituted.
        e.targets.addLeftProduct(h, f->targets);
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j)
                e.distance[i] += h.a[N * i + j] * f->distance[j];
    }
    e.targets.scale(1.0 / edge_mode_mid);
    for (int k = 0; k < N; ++k)
        e.distance[k] /= edge_mode_mid;
    AddBlock(e.targets, dofNode, S);

    double s[N] = {};
    for (const auto& entry : e.targets)
        AddRowMagnitudes(s, entry.second);
    const double blocks = std::fmax(1.0, static_cast<double>(N) * static_cast<double>(e.targets.size()));
    double thr[N];
    for (int i = 0; i < N; ++i)
        thr[i] = s[i] * SMALL_RELATIVE / blocks;
    CutSmallBlocks(e.targets, thr);
    eqs.emplace(dofNode, std::move(e));
}

} // namespace LIBNS
