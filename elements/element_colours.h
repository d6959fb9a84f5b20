#pragma once

// Colours of the elements of one assembly pass: no two elements of different runs (below)
// of one colour share an entity (vertex, edge or face), so the runs of one colour touch
// disjoint block rows and right-hand-side entries and are scattered side by side without a
// lock. Every shared entry then sums its contributions in the same order whatever the
// thread count.

#include <cstdint>
#include <vector>

#include "elements/element_records.h"

// Elements are coloured in runs of CHUNK consecutive elements of the list: far fewer colours
// than single elements need, so threads meet between colours less often, and a run is
// always scattered by one thread in its order. The runs do not depend on the thread count.
struct element_colours_t {
    static constexpr int32_t CHUNK = 64;

    std::vector<int32_t> order;  // the element indices, colour by colour, ascending within each
    std::vector<int32_t> chunks; // run k is order[chunks[k]] .. order[chunks[k + 1] - 1]
    std::vector<int32_t> starts; // colour c is runs starts[c] .. starts[c + 1] - 1

    int32_t count() const { return static_cast<int32_t>(starts.size()) - 1; }
};

// Greedy colours in list order, each run the lowest colour that none of the earlier runs
// sharing an entity with it has. The entities are the slots in use of each record
// (vertices, edges, faces; a negative slot names none).
element_colours_t ColourElements(const std::vector<const elem_t*>& elements);
