/*
 * Resolves linear constraints when several equations set the same variable or a set variable also
 * appears on a right side. ClassifyMixedVariables flags the variables and moves the untangled
 * equations to the clean list; EliminateMixedVariables takes the rest with the same flags, so it
 * must run second. It splits each equation into a part over mixed variables, bmm, and a part over
 * the others, rest, and reduces bmm towards the identity by Gauss-Jordan steps with row and column
 * exchanges. What remains beside the identity goes, with rest and d, into H and J.
 */
#include "contact/mixed_elimination.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "control/base/array_dumps.h"
#include "control/base/clocks.h"
#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/globals.h"

namespace {

constexpr double DEFAULT_PIVOT_EPSILON = 0.0004;

// Rows are ordered by variable, so the first entry is enough for the sign check and the last for
// the maximum. The result sizes arrays that are indexed by variable; an empty list gives 0.
int32_t LargestVariable(const ScalarEquations& A)
{
    int32_t v = 0;
    for (const ScalarEquation& e : A) {
        if (e.dof < 0 || (!e.row.empty() && e.row.begin()->first < 0))
            InternalError("Negative variable in the mixed constraints");
        v = std::max(v, e.dof);
        if (!e.row.empty())
            v = std::max(v, e.row.rbegin()->first);
    }
    return v;
}

// The Bmm of the equations that need the elimination, with its column bookkeeping.
struct bmm_system_t {
    // After k steps rows 0 to k-1 hold the finished pivots, row i having its 1 at position i.
    std::vector<BmmRow> rows;
    std::vector<int32_t> vars;     // the variable of each first-assigned column position
    std::vector<int32_t> perm;     // per position: the first-assigned position of the column there
    std::vector<int32_t> colCount; // per position: rows with an entry there (explicit zeros too)
};

// The pivot: the largest magnitude of rows k.. (ties: the column assigned first).
struct pivot_t {
    int32_t row = -1;
    int32_t position = -1;
    double magnitude = -1.0;
};

// On a tie within one column the first row met stays. The starting magnitude of -1 keeps the tie
// test from reading perm at position -1; if the rows have no entries left, it is returned and
// falls below a positive epsilon in the caller.
pivot_t LargestPivot(const bmm_system_t& s, int32_t k)
{
    pivot_t best;
    best.row = k;
    for (size_t r = static_cast<size_t>(k); r < s.rows.size(); ++r)
        for (const auto& entry : s.rows[r].bmm) {
            const double a = std::fabs(entry.second);
            if (a > best.magnitude ||
                (a == best.magnitude && s.perm[entry.first] < s.perm[best.position])) {
                best.row = static_cast<int32_t>(r);
                best.position = entry.first;
                best.magnitude = a;
            }
        }
    return best;
}

// Among the entries above thr, the one of the least fill-in (the product of the other
// entries in its column and its row); ties: the column assigned first, then the larger
// magnitude. Without such an entry the largest pivot stays.
pivot_t MarkowitzPivot(const bmm_system_t& s, int32_t k, double thr, const pivot_t& largest)
{
    pivot_t best;
    int64_t bestCost = std::numeric_limits<int64_t>::max();
    for (size_t r = static_cast<size_t>(k); r < s.rows.size(); ++r) {
        const BmmRow& row = s.rows[r];
        const int64_t f = static_cast<int64_t>(row.bmm.size() + row.rest.size()) - 1;
        for (const auto& entry : row.bmm) {
            const double a = std::fabs(entry.second);
            if (!(a > thr))
                continue;
            // A column with 3 entries and a row with 4 cost 2 * 3 = 6; a single entry in either
            // costs 0. colCount includes the finished rows, since those are eliminated as well.
            const int64_t cost = (s.colCount[entry.first] - 1) * f;
            const bool take = best.position < 0 || cost < bestCost ||
                              (cost == bestCost && s.perm[entry.first] < s.perm[best.position]) ||
                              (cost == bestCost && s.perm[entry.first] == s.perm[best.position] && a > best.magnitude);
            if (take) {
                best.row = static_cast<int32_t>(r);
                best.position = entry.first;
                best.magnitude = a;
                bestCost = cost;
            }
        }
    }
    return best.position < 0 ? largest : best;
}

// Every other row loses its entry in the pivot's column; the pivot row is scaled to 1.
void EliminateColumn(bmm_system_t& s, const pivot_t& pivot)
{
    BmmRow& prow = s.rows[pivot.row];
    // The pointer follows the scaling of the pivot row. With a pivot of 2 and an entry of 6, a row
    // before it adds -3 times the unscaled row, and a row after it adds -6 times the halved one:
    // the same change.
    const double* pv = &prow.bmm.find(pivot.position)->second;
    for (size_t i = 0; i < s.rows.size(); ++i) {
        BmmRow& row = s.rows[i];
        if (static_cast<int32_t>(i) == pivot.row) {
            const double scale = 1.0 / *pv;
            row.bmm.scale(scale);
            row.rest.scale(scale);
            row.d *= scale;
            continue;
        }
        const auto at = row.bmm.find(pivot.position);
        if (at == row.bmm.end())
            continue;
        // Rows before the pivot row meet it unscaled, rows after it scaled; the factor uses
        // the pivot's current value, so both eliminate alike.
        const double f = -(at->second / *pv);
        // Fill-in can add columns to the row, so its old entries are taken off the counts and the
        // new set is counted afresh.
        for (const auto& entry : row.bmm)
            --s.colCount[entry.first];
        row.bmm.addScaled(prow.bmm, f);
        for (const auto& entry : row.bmm)
            ++s.colCount[entry.first];
        row.rest.addScaled(prow.rest, f);
        row.d += f * prow.d;
    }
}

// Moves the pivot's column to position k in every row and checks the identity column there.
void MovePivotColumn(bmm_system_t& s, const pivot_t& pivot, int32_t k, double eps)
{
    const int32_t position = pivot.position;
    int32_t atK = 0, atP = 0;
    for (size_t i = 0; i < s.rows.size(); ++i) {
        ScalarRow& bmm = s.rows[i].bmm;
        if (position != k) {
            const auto ik = bmm.find(k), ip = bmm.find(position);
            if (ik != bmm.end() || ip != bmm.end()) {
                const double vk = ik != bmm.end() ? ik->second : 0.0;
                const double vp = ip != bmm.end() ? ip->second : 0.0;
                bmm[k] = vp;
                bmm[position] = vk;
                if (vk == 0.0)
                    bmm.erase(position);
            }
        }
        const auto at = bmm.find(k);
        const double v = at != bmm.end() ? at->second : 0.0;
        if (static_cast<int32_t>(i) == pivot.row) {
            if (std::fabs(v - 1.0) > eps)
                FatalError(FATAL_INTERNAL, "Nonidentity diagonal in row echelon transformation");
        } else {
            if (std::fabs(v) > eps)
                FatalError(FATAL_INTERNAL, "Nonzero offdiagonal element in row echelon transformation");
            // What rounding left in the pivot's column, up to eps, is erased, so that later pivot
            // searches do not meet finished columns.
            if (at != bmm.end())
                bmm.erase(at);
        }
        atK += bmm.count(k) > 0 ? 1 : 0;
        atP += bmm.count(position) > 0 ? 1 : 0;
    }
    // The counts of the two columns are taken from the loop, because swapping the old ones would
    // miss the entries just erased.
    s.colCount[k] = atK;
    if (position != k) {
        s.colCount[position] = atP;
        std::swap(s.perm[k], s.perm[position]);
    }
    if (pivot.row != k)
        std::swap(s.rows[k], s.rows[pivot.row]);
}

} // namespace

// Returns true when there is something to eliminate. On false the equations all stay in A, sorted,
// and clean gets nothing; on true A keeps those meant for EliminateMixedVariables.
bool ClassifyMixedVariables(ScalarEquations& clean, ScalarEquations& A, std::vector<uint8_t>& flags)
{
    Message("Total number of scalar equations = %d\n", static_cast<int32_t>(A.size()));
    if (A.empty())
        return false;
    A.sort([](const ScalarEquation& a, const ScalarEquation& b) {
        return a.dof < b.dof || (a.dof == b.dof && a.contactIndex < b.contactIndex);
    });
    const int32_t V = LargestVariable(A);
    std::vector<int32_t> count(static_cast<size_t>(V) + 1, 0);
    for (const ScalarEquation& e : A)
        ++count[e.dof];
    flags.assign(static_cast<size_t>(V) + 1, 0);
    for (const ScalarEquation& e : A) {
        // Every right-side variable of conflicting equations becomes mixed.
        const bool conflict = count[e.dof] > 1;
        flags[e.dof] |= conflict ? FLAG_CONFLICT : FLAG_DEPENDENT;
        for (const auto& entry : e.row) {
            if (entry.first == e.dof)
                FatalError(FATAL_CONTACT_LIBRARY, "Nonzero diagonal for variable %d contact %d", e.dof, e.contactIndex);
            flags[entry.first] |= conflict ? FLAG_MIXED_USE : FLAG_USED;
        }
    }
    const int32_t mixedCount =
        static_cast<int32_t>(std::count_if(flags.begin(), flags.end(), [](uint8_t f) { return f > FLAG_DEPENDENT; }));
    Message("Number of mixed variables = %d\n", mixedCount);
    if (mixedCount == 0)
        return false;
    for (auto it = A.begin(); it != A.end();) {
        // Equality means that no other flag is set: one equation fixes the variable and none uses
        // it on its right side.
        if (flags[it->dof] == FLAG_DEPENDENT)
            clean.splice(clean.end(), A, it++);
        else
            ++it;
    }
    return true;
}

void EliminateMixedVariables(ScalarMatrix& H, ScalarRow& J, ScalarEquations& A, const std::vector<uint8_t>& flags)
{
    Message("Number of equations in A = %u\n", static_cast<unsigned>(A.size()));
    const double t0 = GetTime(1);
    auto mixed = [&flags](int32_t v) { return flags[v] > FLAG_DEPENDENT; };

    std::vector<uint8_t> onRight(flags.size(), 0);
    for (const ScalarEquation& e : A)
        for (const auto& entry : e.row)
            if (mixed(entry.first))
                onRight[entry.first] = 1;
    // Equations over settled variables only need no elimination.
    for (auto it = A.begin(); it != A.end();) {
        // A mixed variable in this row has marked itself in onRight above, so a settled equation
        // has none on its right side and goes to H as it is.
        bool settled = flags[it->dof] < FLAG_CONFLICT && !onRight[it->dof];
        for (const auto& entry : it->row)
            settled = settled && !onRight[entry.first];
        if (!settled) {
            ++it;
            continue;
        }
        H[it->dof] = it->row;
        J[it->dof] = it->d;
        it = A.erase(it);
    }

    bmm_system_t s;
    for (const ScalarEquation& e : A) {
        s.vars.push_back(e.dof);
        for (const auto& entry : e.row)
            if (mixed(entry.first))
                s.vars.push_back(entry.first);
    }
    // Sorting makes column numbers follow variable numbers, so ties between columns in the pivot
    // search go to the lowest variable.
    std::sort(s.vars.begin(), s.vars.end());
    s.vars.erase(std::unique(s.vars.begin(), s.vars.end()), s.vars.end());
    const int32_t nColumns = static_cast<int32_t>(s.vars.size());
    std::vector<int32_t> positionOf(flags.size(), -1);
    for (int32_t column = 0; column < nColumns; ++column)
        positionOf[s.vars[column]] = column;
    s.perm.resize(s.vars.size());
    std::iota(s.perm.begin(), s.perm.end(), 0);

    const int32_t nRows = static_cast<int32_t>(A.size());
    s.rows.resize(A.size());
    int32_t k = 0;
    for (const ScalarEquation& e : A) {
        // Rows are filled from the last one up, which at the first step makes LargestPivot prefer
        // the later equation among equal magnitudes in a column.
        BmmRow& row = s.rows[nRows - 1 - k++];
        row.bmm[positionOf[e.dof]] = 1.0;
        for (const auto& entry : e.row) {
            // Mixed terms cross to the left and change sign: x5 = 0.5 x7 + 0.2 x2 + 3, with x2 not
            // mixed, becomes 1 at x5 and -0.5 at x7 in bmm, 0.2 at x2 in rest, and d = 3.
            if (mixed(entry.first))
                row.bmm[positionOf[entry.first]] = -entry.second;
            else
                row.rest[entry.first] = entry.second;
        }
        row.contactIndex = e.contactIndex;
        row.dof = e.dof;
        row.d = e.d;
    }
    A.clear();
    Message("Number of variables in Bmm = %d\n", nRows);
    if (info >= 1) {
        std::vector<int32_t> dofs;
        for (const BmmRow& row : s.rows)
            dofs.push_back(row.dof);
        PrintIntArray("rowsBmm", dofs.data(), nRows, 0);
    }

    int32_t nnz = 0;
    // Each row is scaled to a largest magnitude of 1 so that one epsilon suits them all: 1 and -4
    // become 0.25 and -1. rest and d take the same factor to keep the equation true.
    for (BmmRow& row : s.rows) {
        double amax = 0.0;
        for (const auto& entry : row.bmm)
            amax = std::max(amax, std::fabs(entry.second));
        if (amax != 0.0) {
            row.bmm.scale(1.0 / amax);
            row.rest.scale(1.0 / amax);
            row.d /= amax;
        }
        nnz += static_cast<int32_t>(row.bmm.size());
    }
    Message("Bmm: nnz = %d  nnz/n = %.3g\n", nnz, nnz == 0 ? 0.0 : static_cast<double>(nnz) / nRows);
    s.colCount.assign(s.vars.size(), 0);
    for (const BmmRow& row : s.rows)
        for (const auto& entry : row.bmm)
            ++s.colCount[entry.first];

    // NaN selects the defaults: a largest entry under 0.0004 ends the elimination, and the ratio
    // test, with a limit of 0, cannot end it.
    const double ammEpsilon = std::isnan(epsPivot) ? DEFAULT_PIVOT_EPSILON : epsPivot;
    const double ratioLimit = std::isnan(epsPivotRatio) ? 0.0 : epsPivotRatio;
    Message("ammEpsilon = %.3g\n", ammEpsilon);
    const double infinity = std::numeric_limits<double>::infinity();
    double lastPivot = infinity;
    double aMax = 0.0;
    int32_t rank = nRows;
    for (k = 0; k < nRows; ++k) {
        pivot_t pivot = LargestPivot(s, k);
        aMax = pivot.magnitude;
        // The ratio test needs an earlier pivot, so the infinite start value switches it off at
        // step 0. Stopping here leaves rows k onward without a pivot, which makes k the rank.
        if (aMax < ammEpsilon || (lastPivot != infinity && std::fabs(aMax / lastPivot) < ratioLimit)) {
            rank = k;
            break;
        }
        // With markowitz = 0.1 and a largest entry of 0.5, an entry above 0.05 may be chosen to
        // save fill-in, provided it also exceeds ammEpsilon.
        if (!std::isnan(markowitz))
            pivot = MarkowitzPivot(s, k, std::max(ammEpsilon, markowitz * aMax), pivot);
        const double value = s.rows[pivot.row].bmm.find(pivot.position)->second;
        if (info_flags & INFO_PIVOTS)
            Message("Pivot element (%d, %d) = %.3g  ratio = %.3g\n", pivot.row, s.perm[pivot.position], value,
                    value / lastPivot);
        lastPivot = value;
        EliminateColumn(s, pivot);
        MovePivotColumn(s, pivot, k, ammEpsilon);
    }
    if (rank == nRows && nRows > 0)
        aMax = std::fabs(lastPivot);
    Message("rank = %d   aMax = %.3g  lastPivot = %.3g   pivotRatio = %.3g\n", rank, aMax, lastPivot,
            lastPivot == infinity ? 0.0 : std::fabs(aMax / lastPivot));
    if (info >= 2)
        PrintIntArray("perm", s.perm.data(), nColumns, 0);
    if (info_flags & INFO_BMM_AFTER)
        PrintBmmRows("Bmm after resolution", s.rows);

    // Rows beyond the rank were dependent or contradictory; columns that were never pivots
    // become independent.
    std::vector<int32_t> moved;
    for (int32_t i = 0; i < rank; ++i) {
        const BmmRow& row = s.rows[i];
        ScalarRow& r = H[s.vars[s.perm[i]]];
        // Positions below the rank are cleared in the other rows, so besides its 1 the row refers
        // only to columns at the rank or later. They cross back to the right with their sign
        // changed: 1 at x5 and -0.5 at x7 add 0.5 to H[x5][x7].
        for (const auto& entry : row.bmm) {
            if (entry.first == i || !(std::fabs(entry.second) > 0.0))
                continue;
            const int32_t w = s.vars[s.perm[entry.first]];
            moved.push_back(w);
            r[w] -= entry.second;
        }
        for (const auto& entry : row.rest)
            if (std::fabs(entry.second) > 0.0)
                r[entry.first] += entry.second;
        if (row.d != 0.0)
            J[s.vars[s.perm[i]]] += row.d;
    }
    if (info >= 1) {
        std::sort(moved.begin(), moved.end());
        moved.erase(std::unique(moved.begin(), moved.end()), moved.end());
        PrintIntArray("Mixed variables moved to independent:", moved.data(), static_cast<int32_t>(moved.size()), 0);
    }
    Message("Finished resolving A: %.1fs\n", GetTime(1) - t0);
}

// The elem numbers are column positions, not variables, and dof is that of the equation the row
// started from, which after pivoting need not be the variable it yields.
void PrintBmmRows(const char* title, const std::vector<BmmRow>& rows)
{
    if (title)
        Message("%s\n", title);
    for (size_t k = 0; k < rows.size(); ++k) {
        const BmmRow& row = rows[k];
        Message("%d:  contactIndex = %d  dof = %d  d = %.3g\n", static_cast<int32_t>(k), row.contactIndex, row.dof,
                row.d);
        for (const auto& entry : row.bmm)
            Message("elem %d:\n%15.6g\n", entry.first, entry.second);
    }
    std::fflush(stdout);
}
