#pragma once

// Setting an integrator up for one mesh element, the same way for the assembly and the
// stress passes: counts, material, orientation tables, geometry and entity map.

#include <cstdint>

#include "elements/element_records.h"

struct material_t;

// Shape functions of an element of the type at the given order: V, V + E, V + 2E + F,
// V + 3E + 3F + 1 (the last being the interior function of order 4).
int32_t ElementFunctionCount(const elem_t* e, int32_t order);

// The element's material record; a reference outside the table is an internal error
// naming the element (1-based number).
const material_t* MaterialOf(const elem_t* e, int32_t number);
