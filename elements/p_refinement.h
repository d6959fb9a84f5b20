#pragma once

// The end of a p cycle: stresses of the cycle's solution, the observables, an error
// indicator per element and the refinement marks that raise element orders next cycle.

#include <cstdint>

#include "elements/stress/nodal_results.h"
#include "elements/stress/stress_recovery.h"

// Element orders of the current p_cycle for every element that is not skipped and not a
// shell of a mixed model: 1, then 2, then one more for every marked element. Cycle k
// raises no order beyond k + 1: a second stress pass of the cycle (the results file's)
// finds the marks of its own selection, which are for a cycle that does not come.
// counts[1] = those elements, counts[0] = their output points.
void SetElementOrders(int32_t counts[2]);

// sqrt(h / (h + U)), h the mean over the element's nodes of the energy density of the jump
// between its own stress and the averaged one, U the largest element energy of the pass; 0
// when there is no jump. Each jump is measured whole: its components' sizes in global axes
// would change as the model turns, and with them the elements refined.
float ElementErrorIndicator(const NodalResults& results, const counted_element_t& element, double largest_energy);

// Stresses, their store, the observables and the refinement marks of the cycle's level
// solution (one Vec3d per dof node); returns the number of elements marked (0 ends the
// p-cycles). A shell-only model marks nothing here and returns n_elems.
int32_t PostProcessPCycle(const Vec3d* solution, int32_t n_solution);
