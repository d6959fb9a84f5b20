/*
 * Turns the stored stress state of the shells into nodal forces at their three vertices. One
 * shared walk loads the states if needed, integrates each shell and hands every vertex force to a
 * callback. The two entry points differ in that callback: one overwrites a vector of six-component
 * rows, the other adds to three-component rows with translations and rotations apart.
 */
#include <vector>

#include "control/base/fatal_error.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "elements/block_scatter.h"
#include "elements/element_loads.h"
#include "elements/integrator/element_integrator.h"
#include "elements/shell/shell_element.h"
#include "elements/stress/stress_states.h"
#include "sparse/globals.h"

namespace {

// Calls add(element, element number, vertex, force) for every vertex of every shell with the
// internal forces of its stored state; nothing when no state is stored.
template <typename Add>
void ForEachShellStateForce(Add add)
{
    WorkFileArray<SymMat3f>& states = shell_increment_states;
    // True only when this call brings the states into memory; states already loaded by someone
    // else are left in place at the end.
    const bool restored = states.items.empty() && states.stored_pos >= 0;
    if (restored)
        states.restore();
    if (states.items.empty())
        return;

    const int32_t solids = mesh_header[MH_SOLID_ELEMS];
    ElementIntegrator integrator(ET_SHELL_TRIANGLE, 0, 1, 3, 3);
    elem_t* e = elems;
    for (int32_t k = 0; k < n_elems; ++k, NextElement(e)) {
        if (e->type != ET_SHELL_TRIANGLE)
            continue;
        // Four tensors per shell, counted from the first element after the solids: with 10 solids,
        // element index 12 starts at (12 - 10) * 4 = 8.
        const size_t first = static_cast<size_t>(k - solids) * 4;
        if (first + 4 > states.items.size())
            InternalError("No stored state for shell element %d", k + 1);
        integrator.setupElement(e, k + 1, 1, 3);
        Vec6d f[3];
        integrator.shellStateForce(f, &states.items[first], ShellThicknessOf(e, k + 1));
        for (int32_t i = 0; i < 3; ++i)
            add(e, i, f[i]);
    }
    // Swapping with an empty vector gives the memory back, which clear() would not.
    if (restored)
        std::vector<SymMat3f>().swap(states.items);
}

} // namespace

void ComputeBalancingLoad(std::vector<Vec6f>* target)
{
    if (!target)
        return;
    target->assign(static_cast<size_t>(k11.n), Vec6f{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    ForEachShellStateForce([target](const elem_t* e, int32_t i, const Vec6d& f) {
        int32_t level = -1;
        // For a vertex this returns the entity number itself, used directly as the six-component
        // row.
        const int32_t row = GetElementDof(i, &level, e);
        if (row < 0 || row >= static_cast<int32_t>(target->size()))
            FatalError(FATAL_INTERNAL, "Out of array size in ComputeBalancingLoad");
        (*target)[row].addAssignVec6d(&f);
    });
}

// Adds to what the target holds, so it must be non-null and already sized for both the translation
// and the rotation rows.
void AddShellStateForces(std::vector<Vec3f>* target)
{
    ForEachShellStateForce([target](const elem_t* e, int32_t i, const Vec6d& f) {
        const int32_t entity = e->slots[i];
        const int32_t rows[2] = {EntityToDofNode(entity, false), EntityToDofNode(entity, true)};
        const Vec3d halves[2] = {Vec3d{f.tx, f.ty, f.tz}, Vec3d{f.rx, f.ry, f.rz}};
        for (int h = 0; h < 2; ++h) {
            if (rows[h] < 0 || rows[h] >= static_cast<int32_t>(target->size()))
                FatalError(FATAL_INTERNAL, "Out of array size in AddShellStateForces");
            (*target)[rows[h]].addAssignVec3d(&halves[h]);
        }
    });
}
