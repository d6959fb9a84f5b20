#include <algorithm>
#include <bitset>
#include <cmath>
#include <utility>
#include <vector>

#include "contact/block_arithmetic.h"
#include "contact/constraint_dof_nodes.h"
#include "contact/contact_library.h"
#include "control/base/clocks.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/base/solver_log.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "control/model/model_queries.h"
#include "control/model/node_fixes.h"
#include "control/staging/level_staging.h"
#include "platform/crt_rand.h"
#include "sparse/dirichlet_fixes.h"
#include "sparse/level/topology_storage.h"

namespace LIBNS {

namespace {

constexpr int N = LIB_NDOF;

// The fixed directions of a dof node in its own components: lib3 the translations of a
// translational dof node or the rotations of a shell entity's rotational one, lib6 all six.
uint32_t DofFixMask(int32_t dofNode)
{
    if (!node_fixes)
        return 0;
    const dof_node_owner_t owner = ConstraintDofOwner(dofNode);
    if (owner.entity < 0 || owner.entity >= n_node_fixes)
        return 0;
    const uint32_t mask = NodeFixMask(node_fixes[owner.entity].flags);
#if LIB_NDOF == 3
    return owner.rotational ? (mask >> 3) & 7u : mask & 7u;
#else
    return mask & 63u;
#endif
}

// The prescribed values of a fixed dof node as a vector in global components.
void PrescribedValues(int32_t dofNode, double prescribed[N])
{
    Vec6f v;
    GetEntityFix(&v, ConstraintDofOwner(dofNode));
    const float* c = Components(&v);
    for (int k = 0; k < N; ++k)
        prescribed[k] = c[k];
}

// Projector onto the free directions of a dof node's fix frame, in global components.
Block FreeProjector(int32_t dofNode, uint32_t fixMask)
{
    const Block identity = IdentityBlock();
    Block q;
    FreeDirectionProjector(ConstraintDofOwner(dofNode).entity, fixMask, &q, &identity);
    return q;
}

int32_t BitCount(uint32_t mask) { return static_cast<int32_t>(std::bitset<32>(mask).count()); }

// The components that a fixed slave's Dirichlet equation makes dependent: all for a full
// fix, else as many as it fixes, those that the frame constrains most (the smallest free
// diagonal entries, ties to the lower component).
int32_t DependentComponents(const Block& q, uint32_t fixMask)
{
    if (fixMask == static_cast<uint32_t>(ALL_COMPONENTS))
        return ALL_COMPONENTS;
    std::pair<double, int> order[N];
    for (int i = 0; i < N; ++i)
        order[i] = {q.a[N * i + i], i};
    std::stable_sort(order, order + N, [](const auto& a, const auto& b) { return a.first < b.first; });
    int32_t mask = 0;
    for (int k = 0; k < BitCount(fixMask); ++k)
        mask |= 1 << order[k].second;
    return mask;
}

// x = Q x + (I - Q) x0 of a fixed slave solved for its dependent components.
ConstraintEquation DirichletEquation(int32_t dofNode, uint32_t fixMask)
{
    const Block q = FreeProjector(dofNode, fixMask);
    double prescribed[N];
    PrescribedValues(dofNode, prescribed);
    ConstraintEquation e;
    e.mask = DependentComponents(q, fixMask);
    Block d{};
    for (int i = 0; i < N; ++i) {
        if ((e.mask >> i & 1) == 0)
            continue;
        const double t = 1.0 - q.a[N * i + i];
        const double scale = t != 0.0 ? 1.0 / t : 1.0;
        for (int j = 0; j < N; ++j)
            d.a[N * i + j] = q.a[N * i + j] * scale;
        d.a[N * i + i] = 0.0;
        e.distance[i] = prescribed[i] * scale;
    }
    e.targets[dofNode] = d;
    return e;
}

// u_col = Q u_col + (I - Q) x0 of a fixed target put into an equation: its prescribed part
// moves into the distance, the block keeps the free directions.
void SubstituteFixedTarget(ConstraintEquation& e, int32_t col, Block& b, uint32_t fixMask)
{
    double prescribed[N];
    PrescribedValues(col, prescribed);
    double bp[N] = {};
    AddBlockProduct<N>(bp, b.a, prescribed);
    for (int i = 0; i < N; ++i)
        if (e.mask >> i & 1)
            e.distance[i] += bp[i];
    const Block left = b;
    FreeDirectionProjector(ConstraintDofOwner(col).entity, fixMask, &b, &left);
    for (int i = 0; i < N; ++i)
        if ((e.mask >> i & 1) == 0)
            std::fill(b.a + N * i, b.a + N * (i + 1), 0.0);
}

// The fixes of slaves become equations of their own; fixed targets are substituted.
void SubstituteDirichlet(ConstraintEquations& eqs, int32_t n)
{
    for (auto& item : eqs)
        item.second.source = std::max(item.second.source, 0);
    std::vector<bool> dirichletAdded(static_cast<size_t>(n), false);
    // The equations added here carry source -1 and are passed over.
    for (auto it = eqs.begin(); it != eqs.end(); ++it) {
        if (it->second.source < 0)
            continue;
        const int32_t key = it->first;
        const uint32_t fixMask = DofFixMask(key);
        if (fixMask == 0)
            continue;
        eqs.emplace(key, DirichletEquation(key, fixMask));
        dirichletAdded[static_cast<size_t>(key)] = true;
    }
    for (auto& item : eqs) {
        ConstraintEquation& e = item.second;
        if (e.source < 0)
            continue;
        for (auto& entry : e.targets) {
            const int32_t col = entry.first;
            const uint32_t fixMask = DofFixMask(col);
            // A fixed target that is also a slave keeps its own Dirichlet equation.
            if (fixMask == 0 || (col < n && dirichletAdded[static_cast<size_t>(col)]))
                continue;
            SubstituteFixedTarget(e, col, entry.second, fixMask);
        }
    }
}

void AddContactEquation(ConstraintEquations& eqs, const LibContact& c, bool allDofs, bool rotational, int32_t source,
                        int32_t dofNode)
{
    Block s{};
    ConstraintsRow targets;
    double distance[N] = {};
    const int32_t mask = c.constraintRow(&s, targets, distance, allDofs, rotational);
    AddConstraintEquation(eqs, mask, s, targets, distance, source, dofNode, c.isEdge());
}

void PrintRow(const ConstraintsRow& row)
{
    Message("row\n");
    for (const auto& entry : row) {
        Message("elem %d:\n", entry.first);
        for (int i = 0; i < N; ++i) {
            for (int j = 0; j < N; ++j)
                Message("%15.6g", entry.second.a[N * i + j]);
            Message("\n");
        }
    }
}

// x_i in [0, 1] from the run's generator; with fixes each fixed dof node meets its fix.
std::vector<NodalValue> CheckField(int32_t n, bool withDirichlet)
{
    std::vector<NodalValue> x(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        double* xi = Components(&x[static_cast<size_t>(i)]);
        for (int k = 0; k < N; ++k)
            xi[k] = crt_random.next() / static_cast<double>(CrtRandom::MAX);
        const uint32_t fixMask = withDirichlet ? DofFixMask(i) : 0;
        if (fixMask == 0)
            continue;
        const Block q = FreeProjector(i, fixMask);
        double fixed[N];
        PrescribedValues(i, fixed);
        AddBlockProduct<N>(fixed, q.a, xi);
        std::copy(fixed, fixed + N, xi);
    }
    return x;
}

// Whether a target of the contact that carries a part of it has rotations of its own.
bool TargetTurns(const TContact& c)
{
    double w[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    c.targetWeights(w, false);
    for (int32_t i = 0; i < c.nTargetNodes(false); ++i)
        if (w[i] > 0.0 && EntityDofClass(c.targetNode(i)).six_dof)
            return true;
    return false;
}

// Whether a slave's rotations get an equation of their own (a 6-dof slave of a model of solids
// and shells): a shell's own node turns with its target, and so does a skin's node on a solid
// that meets a target with rotations (a skin continued across the joint); against bare solid
// targets a skin's node turns with its skin alone, as it does in one piece.
bool TiesRotations(const TContact& c)
{
    if (model_type != MT_MIXED || !EntityDofClass(c.sDof()).six_dof)
        return false;
    return !SolidHoldsEntity(c.sDof()) || TargetTurns(c);
}

} // namespace

void FillConstraintsMatrix(ConstraintsMatrix& C, int32_t n, const ConstraintEquations& eqs)
{
    C.clear();
    C.masks.assign(static_cast<size_t>(n), 0);
    C.distances.assign(static_cast<size_t>(N) * static_cast<size_t>(n), 0.0);
    for (const auto& item : eqs) {
        const int32_t r = item.first;
        if (r < 0 || r >= n)
            FatalError(FATAL_CONTACT_LIBRARY, "Constrained dof %d is outside the %d dofs of C", r, n);
        const ConstraintEquation& e = item.second;
        C.rows[r] = e.targets;
        C.masks[static_cast<size_t>(r)] = e.mask;
        std::copy(e.distance, e.distance + N, C.distances.begin() + static_cast<ptrdiff_t>(N) * r);
    }
    for (const auto& row : C.rows) {
        const int32_t r = row.first;
        const int32_t rowMask = C.masks[static_cast<size_t>(r)];
        for (const auto& entry : row.second) {
            const int32_t c = entry.first;
            // Columns beyond the dofs of C have no dependent components.
            const int32_t colMask = c >= 0 && c < n ? C.masks[static_cast<size_t>(c)] : 0;
            for (int i = 0; i < N; ++i)
                for (int j = 0; j < N; ++j) {
                    const double b = entry.second.a[N * i + j];
                    if (b == 0.0 || (rowMask >> i & 1) == 0 || (colMask >> j & 1) == 0)
                        continue;
                    PrintRow(row.second);
                    FatalError(FATAL_CONTACT_LIBRARY,
                               "Dof %d depends on the dependent dof %d, rowmask = %o, colmask = %o, C [%d][%d] = %.3g",
                               r, c, rowMask, colMask, i, j, b);
                }
        }
    }
    for (const auto& row : C.rows)
        C.masks[static_cast<size_t>(row.first)] |= ROW_STORED;
}

double CheckConflictResolution(const ConstraintsMatrix& C, const ConstraintEquations& reference, bool withDirichlet)
{
    const int32_t n = static_cast<int32_t>(C.masks.size());
    const std::vector<NodalValue> x = CheckField(n, withDirichlet);
    std::vector<NodalValue> y(static_cast<size_t>(n));
    C.MultiplyCol(x.data(), y.data(), n);
    for (int32_t i = 0; i < n; ++i) {
        double* yi = Components(&y[static_cast<size_t>(i)]);
        for (int k = 0; k < N; ++k)
            yi[k] += C.distances[static_cast<size_t>(N * i + k)];
    }
    const double norm = NodalNorm(y.data(), n);
    double sum = 0.0;
    for (const auto& item : reference) {
        const int32_t r = item.first;
        if (r < 0 || r >= n)
            continue;
        const ConstraintEquation& e = item.second;
        const NodalValue applied = e.targets.apply(y.data(), n);
        const double* a = Components(&applied);
        const double* yr = Components(&y[static_cast<size_t>(r)]);
        for (int k = 0; k < N; ++k) {
            if ((e.mask >> k & 1) == 0)
                continue;
            const double residual = e.distance[k] + a[k] - yr[k];
            sum += residual * residual;
        }
    }
    // Without dofs (or with a zero field that meets every equation) there is nothing wrong.
    const double err = sum == 0.0 ? 0.0 : std::sqrt(sum) / norm;
    Message("Check the resolution of the conflicts: err = %.3g\n", err);
    if (!(err <= 1e-5))
        Warning(6, "Resolution of conflicts produced incorrect result");
    return err;
}

void ContactManager::BuildConstraintsMatrix(bool allDofs)
{
    const double t0 = GetTime(0);
    Message("Started BuildConstraintsMatrix\n");
    assembleConstraints(allDofs);
    const double t1 = GetTime(0);
    solver_log.build_constraints_matrix_time.add(t1 - t0);
    Message("Finished BuildConstraintsMatrix. Time = %.1fs\n", t1 - t0);
    Message("Number of constrained variables = %u\n", static_cast<unsigned>(C.rows.size()));
    Message("size (C) = %d  nnz (C) = %u\n", static_cast<int32_t>(C.masks.size()), static_cast<unsigned>(C.nnz()));
    if (info > 2)
        C.print("C:", -1);
}

void ContactManager::assembleConstraints(bool allDofs)
{
    TopologyArraysGuard topology;
    if (allDofs)
        topology.load(TOPOLOGY_EDGE_NODES);
    const bool fixesLoaded = !node_fixes || !node_fix_values;
    if (fixesLoaded)
        ReloadNodeFixes();

    bool rotationEquations = false;
    ConstraintEquations eqs;
    for (size_t i = 0; i < contacts.size(); ++i) {
        const TContact& c = contacts[i];
        if (c.isEdge() && !allDofs)
            continue;
        const int32_t source = static_cast<int32_t>(i);
        const int32_t dn = ConstraintDofNode(c.sDof(), false);
        if (dn < 0)
            continue;
        AddContactEquation(eqs, c, allDofs, false, source, dn);
        if (TiesRotations(c)) {
            rotationEquations = true;
            const int32_t dnr = ConstraintDofNode(c.sDof(), true);
            if (dnr >= 0)
                AddContactEquation(eqs, c, allDofs, true, source, dnr);
        }
    }
    for (size_t j = 0; j < pinContacts.size(); ++j) {
        const PinContact& pin = pinContacts[j];
        // A pin slave without dofs at this level has no row to constrain.
        const int32_t dn = ConstraintDofNode(pin.sDof(), false);
        if (dn >= 0)
            AddContactEquation(eqs, pin, allDofs, false, static_cast<int32_t>(contacts.size() + j), dn);
    }
    const ConstraintEquations reference = eqs;

    ResolveMixedConstraints(eqs, rotationEquations, false);
    const int32_t n = ConstraintDofCount(allDofs);
    FillConstraintsMatrix(C, n, eqs);
    // Reactions are computed through the contacts alone: this image is theirs.
    C.store(C.storage, false);
    CheckConflictResolution(C, reference, false);

    Message("Substitute the Dirichlet conditions\n");
    // The fix frames are taken at the node positions.
    const bool modelLoaded = !node_xyz;
    if (modelLoaded)
        RestoreModelArrays();
    SubstituteDirichlet(eqs, n);
    ResolveMixedConstraints(eqs, rotationEquations, true);
    FillConstraintsMatrix(C, n, eqs);
    CheckConflictResolution(C, reference, true);

    if (modelLoaded)
        FreeModelArrays();
    if (fixesLoaded)
        FreeNodeFixes();
}

} // namespace LIBNS
