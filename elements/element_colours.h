#pragma once

// Colours of the elements of one assembly pass: no two elements of a colour share an
// entity (vertex, edge or face), so the scatters of one colour touch disjoint block rows
// and right-hand-side entries and run side by side without a lock. Every shared entry then
// sums its contributions in the order of the colours, whatever the thread count.

#include <cstdint>
#include <vector>

#include "elements/element_records.h"

struct element_colours_t {
    std::vector<int32_t> order;  // the element indices, colour by colour, ascending within each
    std::vector<int32_t> starts; // colour c is order[starts[c]] .. order[starts[c + 1] - 1]

    int32_t count() const { return static_cast<int32_t>(starts.size()) - 1; }
};

// Greedy colours in list order, each element the lowest colour that none of the earlier
// elements sharing an entity with it has. The entities are the slots in use of each record
// (vertices, edges, faces; a negative slot names none).
element_colours_t ColourElements(const std::vector<const elem_t*>& elements);
