#pragma once

// Materials of the model: nineteen attribute entries per material, the ranges of elements
// that name a material by its label, and the assignment of a material to every element.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "control/model/attr_entry.h"
#include "elements/element_records.h"

struct material_t {
    AttrEntryBT E1, E2, E3;        // Young's moduli along x, y, z
    AttrEntryBT nu12, nu13, nu23;  // Poisson ratios
    AttrEntryBT G12, G13, G23;     // shear moduli
    AttrEntry alpha;               // thermal expansion, evaluated at the temperature plus alpha_offset
    AttrEntryBT D1, D2, D3;        // kept, not evaluated
    AttrEntry density;             // mass density
    AttrEntry alpha_offset;        // added to the point's temperature before alpha is evaluated
    AttrEntry H;                   // kept, not evaluated
    AttrEntryBT I;                 // kept, not evaluated
    AttrEntry principal_strength;  // strength of the principal-stress safety factor
    AttrEntry yield_strength;      // strength of the von Mises safety factor

    // Some entry of the element's stiffness, density or expansion is a table over the
    // per-point argument.
    bool needsPointArgument() const;
    // A thermal run (option thermal) and the first modulus is a table over the temperature.
    bool needsPointTemperature(bool thermal_run) const;
    // The nineteen entries in the model file's order.
    void read(FILE* f);
};

struct material_range_t {
    int32_t material; // the range's 0-based label until the materials are read, then the index in materials
    int32_t first;    // 0-based element numbers, solids first, inclusive
    int32_t last;
};

class MaterialTable {
public:
    // n records of (label, first element, last element), 1-based.
    void readRanges(FILE* f, int32_t n);
    // n materials; true when some material needs the per-point argument.
    bool read(FILE* f, int32_t n);
    // Writes each element's material index into its record; the ranges apply in file
    // order, a later one overriding an earlier one.
    void assignToElements(int32_t n_elems, elem_t* elems);
    void clear();

    std::vector<material_range_t> ranges;
    std::vector<material_t> materials; // in file order
};

extern MaterialTable material_table; // the model's materials, filled by the model reader

// Materials a and b (indices into materials) behave alike for the contact library: equal
// moduli, Poisson ratios, density, expansion and strengths.
bool MaterialsEqual(int32_t a, int32_t b);
