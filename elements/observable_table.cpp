/*
 * Folds the stresses and displacements of observed entities into one row of extremes per p-cycle,
 * and uses the same kind of values to choose the elements to refine. EvaluateObservables turns one
 * entity into fourteen numbers; update folds them into rows, while selectRefinement compares those
 * at element nodes with a reference it builds afresh, without reading rows. convergence and write
 * report from rows, so update has to run for a cycle first. mask limits convergence and
 * refinement, but not what is folded or written.
 */
#include "elements/observable_table.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "control/result_writer.h"
#include "elements/dense_solve.h"
#include "elements/stress/nodal_results.h"
#include "elements/stress/stress_measures.h"
#include "elements/stress/stress_recovery.h"
#include "sparse/globals.h"

ObservableTable observable_table;

namespace {

constexpr int32_t DISPLACEMENT_LENGTH = 3;

// Von Mises, largest and smallest principal stress from position `at` on.
void StressObservables(const SymMat3f& s, observables_t& o, int32_t at)
{
    Vec3d principal;
    EigenvaluesSymMat3f(&principal, &s);
    o[at] = VonMisesStress(s);
    o[at + 1] = principal.x;
    o[at + 2] = principal.z;
}

// One byte per index 0 .. n - 1, value where a range covers it (ranges clipped to 0 .. n - 1).
void MarkRanges(std::vector<uint8_t>& bytes, const std::vector<index_range_t>& ranges, uint8_t value)
{
    const int32_t n = static_cast<int32_t>(bytes.size());
    // With 3 bytes, a range of -2 to 5 is clipped to 0 to 2; one whose first lies above its last
    // marks nothing.
    for (const index_range_t& r : ranges)
        for (int32_t i = std::max(r.first, 0); i <= std::min(r.last, n - 1); ++i)
            bytes[i] = value;
}

// The observables of each of the entities, on the team.
std::vector<observables_t> ObservablesOf(const NodalResults& r, const std::vector<int32_t>& entities)
{
    // Sized before the loop so that each thread writes only its own slots and the result follows
    // the order of entities, whatever the number of threads.
    std::vector<observables_t> values(entities.size());
    const int32_t count = static_cast<int32_t>(entities.size());
#pragma omp parallel for schedule(static) num_threads(std::max(omp, 1))
    for (int32_t k = 0; k < count; ++k)
        values[k] = EvaluateObservables(r, entities[k]);
    return values;
}

// The observables of the nodes of the observed elements, each node evaluated once: the
// refinement asks for a node once per element around it.
class ObservedNodes {
public:
    // Gathers the distinct nodes first and evaluates them in one parallel pass at the end.
    // Elements with nodes 4, 7 and then 7, 9 give the entities 4, 7, 9, and _index[7] stays 1.
    ObservedNodes(const NodalResults& r, const std::vector<uint8_t>& selection)
        : _index(static_cast<size_t>(n_entities), -1)
    {
        elem_t* e = elems;
        for (int32_t i = 0; i < n_elems; ++i, NextElement(e)) {
            if (selection[i] != 1)
                continue;
            for (int32_t n = 0; n < OutputNodeCount(e); ++n) {
                const int32_t entity = e->slots[n];
                if (entity < 0 || entity >= n_entities)
                    InternalError("Element %d names entity %d outside the model", i + 1, entity);
                if (_index[entity] < 0) {
                    _index[entity] = static_cast<int32_t>(_entities.size());
                    _entities.push_back(entity);
                }
            }
        }
        _values = ObservablesOf(r, _entities);
    }
    // Only for a node of an observed element.
    const observables_t& at(int32_t entity) const { return _values[_index[entity]]; }
    // Each node's observables once.
    const std::vector<observables_t>& values() const { return _values; }

private:
    std::vector<int32_t> _index;
    std::vector<int32_t> _entities;
    std::vector<observables_t> _values;
};

} // namespace

// The slots two past 0, 8 and 11, where StressObservables puts the smallest principal stress.
bool ObservableIsMinimum(int32_t j) { return j == 2 || j == 10 || j == 13; }

bool ObservableExceeds(int32_t j, double a, double b) { return ObservableIsMinimum(j) ? a < b : a > b; }

observables_t EvaluateObservables(const NodalResults& r, int32_t entity)
{
    // Zeroed because each branch fills only a part: a 3-dof entity leaves 8 to 13 at 0, a 6-dof
    // one leaves 0 to 2.
    observables_t o{};
    const dof_class_t c = EntityDofClass(entity);
    if (c.six_dof) {
        const Vec6d& u = r.displacements6[c.position];
        o[DISPLACEMENT_LENGTH] = std::sqrt(u.tx * u.tx + u.ty * u.ty + u.tz * u.tz);
        StressObservables(r.stresses[entity], o, 8);
        StressObservables(r.stresses6[c.position], o, 11);
    } else {
        const Vec3d& u = r.displacements[c.position];
        o[DISPLACEMENT_LENGTH] = std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z);
        StressObservables(r.stresses[entity], o, 0);
    }
    return o;
}

void ObservableTable::update(const NodalResults& r, int32_t k)
{
    if (k < 0 || k >= N_ROWS)
        return;
    // Marking bytes first makes overlapping ranges count an entity once.
    std::vector<uint8_t> selected(static_cast<size_t>(n_entities), 0);
    MarkRanges(selected, observed_entities, 1);
    std::vector<int32_t> entities;
    for (int32_t i = 0; i < n_entities; ++i)
        if (selected[i])
            entities.push_back(i);
    // Folded in entity order: of equal extremes (0 and -0) the first stays.
    bool first = true;
    // The first entity overwrites the row, so a repeated update replaces it and the initial zeros
    // cannot hold up a negative maximum. With no observed entity the row stays as it was.
    for (const observables_t& o : ObservablesOf(r, entities)) {
        for (int32_t j = 0; j < N_OBSERVABLES; ++j)
            if (first || ObservableExceeds(j, o[j], rows[k][j]))
                rows[k][j] = o[j];
        first = false;
    }
}

double ObservableTable::convergence(int32_t k) const
{
    if (k < 0 || k >= N_ROWS)
        return 100.0;
    // Starts below 0 to tell an empty mask, which returns 100, from a change of 0, which returns
    // 0.
    double a = -1.0;
    for (int32_t j = 0; j < N_OBSERVABLES; ++j) {
        if (!(mask >> j & 1u))
            continue;
        // From 8 to 10 the change is 2 / 10 = 0.2, thus 20 percent. In row 0, or with a current
        // value of 0, it counts as 1.0, a full 100 percent.
        const double c = rows[k][j];
        // The change keeps the sign of the current value.
        const double d = k > 0 && c != 0.0 ? std::fabs(c - rows[k - 1][j]) / c : 1.0;
        a = std::max(a, d);
        for (int32_t row = std::max(k - 1, 0); row <= k; ++row)
            Message("Convergence: observable = %d, p_cycle = %d, value = %.4g\n", j, row, rows[row][j]);
    }
    return a >= 0.0 ? 100.0 * a : 100.0;
}

std::vector<uint8_t> ObservableTable::elementSelection() const
{
    std::vector<uint8_t> selection(static_cast<size_t>(n_elems), 0);
    MarkRanges(selection, observed_elements, 1);
    // Written after the observed ranges so that its 2 replaces their 1.
    MarkRanges(selection, excluded_elements, 2);
    return selection;
}

bool ObservableTable::exceeds(const observables_t& o, const observables_t& reference) const
{
    for (int32_t j = 0; j < N_OBSERVABLES; ++j)
        if ((mask >> j & 1u) && ObservableExceeds(j, o[j], reference[j]))
            return true;
    return false;
}

// The rule depends on the cycle: k = 0 goes by the indicator alone, k = 1 and 2 also accept an
// observed element with a node past the reference, and from k = 3 on nothing is marked.
int32_t ObservableTable::selectRefinement(const NodalResults& r, const std::vector<float>& indicators,
                                          int32_t k) const
{
    const std::vector<uint8_t> selection = elementSelection();
    const ObservedNodes nodes(r, selection);

    // The reference extremes over the nodes of the observed elements, a share of them.
    observables_t reference{};
    for (const observables_t& o : nodes.values())
        for (int32_t j = 0; j < N_OBSERVABLES; ++j)
            reference[j] = std::max(reference[j], std::fabs(o[j]));
    // The displacement length keeps its whole extreme. A node exceeds a share in the
    // direction its observable is folded: a minimum observable below the share of its
    // largest magnitude.
    const double share = k < 2 ? 0.7 : 0.85;
    // With a largest von Mises stress of 200, a node passes above 140 at k = 1 and above 170 at k
    // = 2.
    for (int32_t j = 0; j < N_OBSERVABLES; ++j)
        if (j != DISPLACEMENT_LENGTH)
            reference[j] *= share;

    // Reads nodes.at, so it may run only for elements with selection 1; the conditions below test
    // that first and && stops the call otherwise.
    auto exceeds_at_some_node = [&](const elem_t* element) {
        for (int32_t n = 0; n < OutputNodeCount(element); ++n)
            if (exceeds(nodes.at(element->slots[n]), reference))
                return true;
        return false;
    };

    int32_t count = 0;
    elem_t* e = elems;
    for (int32_t i = 0; i < n_elems; ++i, NextElement(e)) {
        const double v = indicators[i];
        bool mark = false;
        bool keep_group_2 = false;
        if (k == 0) {
            // An indicator of 0 passes as well, so elements that were given no rating are marked
            // too; exclusions do not count yet.
            mark = v > -0.05;
            keep_group_2 = p_stage != -1;
        } else if (selection[i] == 2 || k >= 3) {
            mark = false;
        } else if (k == 1) {
            if (!e->distorted)
                mark = v > 0.05 || (selection[i] == 1 && exceeds_at_some_node(e));
        } else if (e->order == 3 && e->markGroupB() == 0) {
            // The branch condition reads the group B mark, so it has to come before the clearing
            // below. An element of another order stays unmarked.
            mark = v > 0.1 || (selection[i] == 1 && exceeds_at_some_node(e));
        }
        if (!keep_group_2)
            e->setMarkGroupB(0);
        // Written for unmarked elements too, so that a group A mark of the previous cycle does not
        // linger.
        e->setMarkGroupA(mark ? 1u : 0u);
        if (mark)
            ++count;
    }
    Message("order = %d: %d elements selected for refinement, ratio = %g\n", k + 1, count,
            n_elems > 0 ? static_cast<double>(count) / n_elems : 0.0);
    return count;
}

void ObservableTable::write(int32_t n, ResultWriter& writer) const
{
    // The table holds four p levels; a run beyond them writes those four.
    const int32_t count = std::min(n, N_ROWS - 1) + 1;
    // n = 1 gives 2 rows and n = 5 is cut to 4; n = -1 writes a lone 0 without the column count.
    writer.putInt(count);
    if (count > 0)
        writer.putInt(N_OBSERVABLES);
    writer.endLine();
    for (int32_t k = 0; k < count; ++k) {
        for (double v : rows[k])
            writer.putDouble(v);
        writer.endLine();
    }
}
