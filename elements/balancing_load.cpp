#include <vector>

#include "control/base/fatal_error.h"
#include "control/model.h"
#include "elements/block_scatter.h"
#include "elements/element_integrator.h"
#include "elements/element_loads.h"
#include "elements/shell_element.h"
#include "elements/stress_states.h"
#include "sparse/globals.h"

void ComputeBalancingLoad(std::vector<Vec6f>* target)
{
    if (!target)
        return;
    target->assign(static_cast<size_t>(k11.n), Vec6f{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    WorkFileArray<SymMat3f>& states = shell_increment_states;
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
        const size_t first = static_cast<size_t>(k - solids) * 4;
        if (first + 4 > states.items.size())
            InternalError("No stored state for shell element %d", k + 1);
        integrator.setupElement(e, k + 1, 1, 3);
        Vec6d f[3];
        integrator.shellStateForce(f, &states.items[first], ShellThicknessOf(e, k + 1));
        for (int32_t i = 0; i < 3; ++i) {
            int32_t level = -1;
            const int32_t row = GetElementDof(i, &level, e);
            if (row < 0 || row >= static_cast<int32_t>(target->size()))
                FatalError(1, "Out of array size in ComputeBalancingLoad");
            (*target)[row].addAssignVec6d(&f[i]);
        }
    }
    if (restored)
        std::vector<SymMat3f>().swap(states.items);
}
