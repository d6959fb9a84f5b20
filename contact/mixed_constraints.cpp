/*
 * Turns block constraint equations, one per dof node, into scalar equations, eliminates the mixed
 * variables among them and rebuilds the blocks in place. ResolveMixedConstraints first picks one
 * or N scalars per node; splitting and rebuilding must use the same choice, because it fixes how a
 * variable number encodes node and component. When mixed variables exist, the clean equations are
 * set aside, the rest are consumed by the elimination, and its result is substituted into the
 * clean rows. Otherwise the scalar rows go to the rebuild unchanged.
 */
#include <cmath>
#include <limits>

#include "contact/contact_library.h"
#include "contact/mixed_elimination.h"
#include "control/base/clocks.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"

namespace LIBNS {

namespace {

constexpr int N = LIB_NDOF;
constexpr double SMALL_RELATIVE = 1.1920928955078125e-07; // 2^-23

bool IsScaledIdentity(const Block& b)
{
    // The comparison is exact, so a block that is off by rounding alone makes the caller use N
    // scalars. A zero block passes as zero times the identity.
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j)
            if (i == j ? b.a[N * i + j] != b.a[0] : b.a[N * i + j] != 0.0)
                return false;
    return true;
}

// Whether one scalar per dof node describes every equation: each constrains all its
// components or none, with blocks that are multiples of the identity and one distance.
bool OneScalarPerNode(const ConstraintEquations& eqs)
{
    for (const auto& item : eqs) {
        const ConstraintEquation& e = item.second;
        if (e.mask == 0)
            continue;
        if (e.mask != ALL_COMPONENTS)
            return false;
        for (const auto& entry : e.targets)
            if (!IsScaledIdentity(entry.second))
                return false;
        for (int k = 1; k < N; ++k)
            if (e.distance[k] != e.distance[0])
                return false;
    }
    return true;
}

int32_t VariableOf(int32_t node, int32_t r, int32_t nScalars)
{
    // Dividing tests the limit before the product can overflow: with 3 scalars and r = 2 the
    // largest node accepted is 715827881, which gives 2147483645.
    if (node < 0 || node > (std::numeric_limits<int32_t>::max() - r) / nScalars)
        InternalError("Dof node %d has no scalar variable", node);
    return node * nScalars + r;
}

// The scalar equations of the dependent components of a block equation.
void SplitEquation(int32_t key, const ConstraintEquation& e, int32_t nScalars, ScalarEquations& equations)
{
    // With one scalar per node only entry (0, 0) of each block and distance[0] are read, which is
    // enough because OneScalarPerNode has checked that the other components repeat them.
    for (int32_t r = 0; r < nScalars; ++r) {
        ScalarEquation s;
        s.contactIndex = e.source;
        s.dof = VariableOf(key, r, nScalars);
        for (const auto& entry : e.targets)
            for (int32_t j = 0; j < nScalars; ++j) {
                // Exact zeros stay out of the row, since the test for x_i = x_i below relies on
                // the row having a single entry.
                const double b = entry.second.a[N * r + j];
                if (b != 0.0)
                    s.row.emplace_hint(s.row.end(), VariableOf(entry.first, j, nScalars), b);
            }
        s.d = e.distance[r];
        const auto own = s.row.find(s.dof);
        if (own != s.row.end()) {
            // x_i = x_i: the component is not constrained.
            if (s.row.size() != 1 || own->second != 1.0)
                FatalError(FATAL_CONTACT_LIBRARY, "Illegal equation for variable %d", key);
            s.row.clear();
        }
        // An empty row of a dependent component fixes it to d.
        if (!s.row.empty() || (e.mask >> r & 1))
            equations.push_back(std::move(s));
    }
}

// Every clean equation rewritten over independent variables through the resolved rows H
// and constants J of the elimination.
void SubstituteResolved(const ScalarEquations& clean, const ScalarMatrix& H, const ScalarRow& J,
                        ScalarMatrix& resolvedRows, ScalarRow& resolvedD)
{
    ScalarMatrix part;
    for (const ScalarEquation& e : clean) {
        // Taking the reference creates the row even when the equation has no entries, so a
        // variable fixed to a constant still reaches RebuildEquations, which walks the rows only.
        ScalarRow& own = resolvedRows[e.dof];
        for (const auto& entry : e.row) {
            if (H.count(entry.first))
                part[e.dof][entry.first] = entry.second;
            else
                own[entry.first] = entry.second;
        }
        if (e.d != 0.0)
            resolvedD[e.dof] = e.d;
    }
    // A clean row reads x = part * y + own * z + d with y = H * z + J, so its constant becomes d +
    // part * J and its row own + part * H. For example x = 2y + 1 with y = 3z + 4 becomes x = 6z +
    // 9. The constants come first because multiplyRight replaces part by its product with H.
    ScalarRow t;
    part.multiply(J, t);
    resolvedD.addScaled(t, 1.0);
    resolvedD.addScaled(J, 1.0);
    part.multiplyRight(H);
    // The rows of H are added as well, so the result covers both the clean and the eliminated
    // variables.
    resolvedRows.addScaled(part, 1);
    resolvedRows.addScaled(H, 1);
}

// One block equation per dof node again, from the resolved scalar rows.
void RebuildEquations(ConstraintEquations& eqs, const ScalarMatrix& resolvedRows, const ScalarRow& resolvedD,
                      int32_t nScalars, bool second)
{
    eqs.clear();
    for (const auto& item : resolvedRows) {
        const int32_t v = item.first;
        double thr = 0.0;
        // In the second mode, coefficients that are negligible against the largest of their row
        // are dropped: a largest value of 8 gives a threshold of 2^-20, about 9.5e-7. Rows with no
        // entry above 1 use 2^-23. Otherwise the threshold is 0 and only exact zeros go.
        if (second) {
            double amax = 0.0;
            for (const auto& entry : item.second)
                amax = std::fmax(amax, std::fabs(entry.second));
            thr = std::fmax(1.0, amax) * SMALL_RELATIVE;
        }
        // Inverse of VariableOf: with 3 scalars, variable 16 is component 1 of node 5. Rows of the
        // same node share one equation, and each sets its own mask bit and distance.
        const int32_t n = v / nScalars, r = v % nScalars;
        auto at = eqs.lower_bound(n);
        if (at == eqs.end() || at->first != n)
            at = eqs.emplace_hint(at, n, ConstraintEquation{});
        ConstraintEquation& e = at->second;
        const auto d = resolvedD.find(v);
        const double U = d != resolvedD.end() ? d->second : 0.0;
        // The single scalar stands for all components, so the mask, the distance and the diagonal
        // of each block are filled from it.
        if (nScalars == 1) {
            e.mask = ALL_COMPONENTS;
            for (double& x : e.distance)
                x = U;
        } else {
            e.mask |= 1 << r;
            e.distance[r] = U;
        }
        for (const auto& entry : item.second) {
            if (std::fabs(entry.second) <= thr)
                continue;
            if (nScalars == 1) {
                Block b{};
                for (int i = 0; i < N; ++i)
                    b.a[N * i + i] = entry.second;
                e.targets[entry.first] = b;
            } else {
                e.targets[entry.first / nScalars].a[N * r + entry.first % nScalars] = entry.second;
            }
        }
    }

    // The own block reproduces the components that stay independent.
    for (auto& item : eqs) {
        ConstraintEquation& e = item.second;
        // This check must precede the diagonal written below, which would overwrite a dependent
        // component's reference to itself without notice.
        const auto own = e.targets.find(item.first);
        if (own != e.targets.end())
            for (int i = 0; i < N; ++i)
                if (own->second.a[N * i + i] != 0.0)
                    FatalError(FATAL_CONTACT_LIBRARY, "Prematurely introduced diagonal element for row %d", item.first);
        if ((e.mask & ALL_COMPONENTS) == ALL_COMPONENTS)
            continue;
        Block& b = e.targets[item.first];
        // With N = 3 and mask 5, components 0 and 2 get 0 and component 1 gets 1, which states x_1
        // = x_1.
        for (int i = 0; i < N; ++i)
            b.a[N * i + i] = (e.mask >> i & 1) ? 0.0 : 1.0;
    }
}

} // namespace

void ResolveMixedConstraints(ConstraintEquations& eqs, bool rotationEquations, bool second)
{
    if (eqs.empty())
        return;
    const double t0 = GetTime(1);
    // Rotation equations force N scalars without a look at the blocks.
    const int32_t nScalars = rotationEquations || !OneScalarPerNode(eqs) ? N : 1;
    Message("nScalars = %d\n", nScalars);
    ScalarEquations L;
    for (const auto& item : eqs)
        SplitEquation(item.first, item.second, nScalars, L);
    Message("Start resolution of mixed constraints\n");

    ScalarEquations clean;
    std::vector<uint8_t> flags;
    ScalarMatrix resolvedRows;
    ScalarRow resolvedD;
    if (ClassifyMixedVariables(clean, L, flags)) {
        ScalarMatrix H;
        ScalarRow J;
        EliminateMixedVariables(H, J, L, flags);
        SubstituteResolved(clean, H, J, resolvedRows, resolvedD);
    } else {
        // Zero constants are stored here too; the rebuild reads them the same way as missing ones.
        for (const ScalarEquation& e : L) {
            resolvedRows[e.dof] = e.row;
            resolvedD[e.dof] = e.d;
        }
    }
    RebuildEquations(eqs, resolvedRows, resolvedD, nScalars, second);
    Message("Finished resolution of mixed constraints %.1fs\n", GetTime(1) - t0);
}

} // namespace LIBNS
