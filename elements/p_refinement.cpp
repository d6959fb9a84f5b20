/*
 * Closes a p-cycle: recovers the stresses of the solution, rates elements by how far their own
 * stresses jump from the averaged ones, and has observable_table mark those to refine.
 * PostProcessPCycle runs these steps on one NodalResults, which is in use from
 * PrepareStressResults to ReleaseStressResults. The marks stay on the elements, where
 * SetElementOrders finds them once p_cycle has moved on and raises the orders.
 */
#include "elements/p_refinement.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "control/base/messages.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "elements/element_loop.h"
#include "elements/element_setup.h"
#include "elements/observable_table.h"
#include "elements/stress/stress_measures.h"
#include "sparse/globals.h"

namespace {

bool TakesOrders(const elem_t* e) { return !e->skipped && !(model_type == MT_MIXED && e->type == ET_SHELL_TRIANGLE); }

} // namespace

void SetElementOrders(int32_t counts[2])
{
    counts[0] = counts[1] = 0;
    elem_t* e = elems;
    for (int32_t i = 0; i < n_elems; ++i, NextElement(e)) {
        if (!TakesOrders(e))
            continue;
        // Cycles 0 and 1 set the order without looking at marks. In cycle 2 a marked element of
        // order 2 passes 2 <= 2 and becomes 3; a second call in that cycle fails 3 <= 2 and leaves
        // it.
        if (p_cycle == 0)
            e->order = 1;
        else if (p_cycle == 1)
            e->order = 2;
        else if (e->refine_marks != 0 && static_cast<int32_t>(e->order) <= p_cycle)
            e->order = e->order + 1;
        ++counts[1];
        // One point more than the nodes: the slot ahead of them, which ElementErrorIndicator skips
        // with offset + 1.
        counts[0] += OutputNodeCount(e) + 1;
    }
}

float ElementErrorIndicator(const NodalResults& r, const counted_element_t& c, double largest_energy)
{
    const elem_t* e = c.element;
    const int32_t n = OutputNodeCount(e);
    const material_t& material = *MaterialOf(e, c.index + 1);
    // The material is evaluated at the mean displacement of the nodes.
    Vec3d u{0.0, 0.0, 0.0};
    for (int32_t i = 0; i < n; ++i) {
        const int32_t entity = e->slots[i];
        const dof_class_t dc = EntityDofClass(entity);
        if (dc.six_dof) {
            const Vec6d& d = r.displacements6[dc.position];
            u.x += d.tx;
            u.y += d.ty;
            u.z += d.tz;
        } else {
            const Vec3d& d = r.displacements[dc.position];
            u.x += d.x;
            u.y += d.y;
            u.z += d.z;
        }
    }
    // Also the weight of each node in h below; 0 avoids the division for an element without nodes.
    const double inv = n > 0 ? 1.0 / n : 0.0;
    const Vec3d point{u.x * inv, u.y * inv, u.z * inv};
    double h = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const SymMat3f& own = r.point_stresses[c.offset + 1 + i];
        const SymMat3f& mean = r.stresses[e->slots[i]];
        const SymMat3d jump{static_cast<double>(own.xx) - mean.xx, static_cast<double>(own.yy) - mean.yy,
                            static_cast<double>(own.zz) - mean.zz, static_cast<double>(own.xy) - mean.xy,
                            static_cast<double>(own.xz) - mean.xz, static_cast<double>(own.yz) - mean.yz};
        h += inv * StressEnergyDensity(jump, material, &point.x, 0.0, 0.0);
    }
    // h = 1 and largest_energy = 3 give sqrt(1 / 4) = 0.5. The test for 0 avoids 0 / 0 when
    // largest_energy is 0 as well.
    return h != 0.0 ? static_cast<float>(std::sqrt(h / (h + largest_energy))) : 0.0f;
}

int32_t PostProcessPCycle(const Vec3d* solution, int32_t n_solution)
{
    if (six_dof_model)
        return n_elems;
    NodalResults r;
    PrepareStressResults(r);
    double largest_energy = 0.0;
    CalculateStress(r, solution, n_solution, &largest_energy, 0.0);
    StoreStressResults(r);

    if (solve_mode < 2)
        observable_table.update(r, p_cycle);
    // Indexed by element, not by position in counted; an element that is not rated keeps 0.
    std::vector<float> indicators(static_cast<size_t>(n_elems), 0.0f);
    int32_t points = 0;
    const std::vector<counted_element_t> counted = CountedElements(&points);
    // Each element's indicator reads the results alone and is written to its own slot.
    RunElementLoop(
        static_cast<int32_t>(counted.size()), std::max<int32_t>(omp, 1),
        [&](int32_t j, int32_t) {
            if (TakesOrders(counted[j].element))
                indicators[counted[j].index] = ElementErrorIndicator(r, counted[j], largest_energy);
        },
        [&counted](int32_t j) { return counted[j].index + 1; });
    // Needs the finished indicators and the stresses in r, so it runs after the loop and before
    // the release.
    const int32_t count = observable_table.selectRefinement(r, indicators, p_cycle);
    if (p_cycle > 0)
        Message("p_cycle = %d, convergence = %.3g%%\n", p_cycle, observable_table.convergence(p_cycle));
    ReleaseStressResults(r);
    return count;
}
