#pragma once

// Colours of the elements of one assembly pass: no two elements of different runs (below)
// of one colour share an entity (vertex, edge or face), so the runs of one colour touch
// disjoint block rows and right-hand-side entries and are scattered side by side without a
// lock. Every shared entry then sums its contributions in the same order whatever the
// thread count.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "elements/element_records.h"

// Elements are coloured in runs: far fewer colours and waits than single elements need, and
// a run is always scattered by one thread in its order. The runs are of consecutive elements
// of the list, or, for a list whose consecutive runs would wait on each other in long
// chains (a mesher's numbering, which follows no place), patches grown through shared
// entities, each in ascending order. A short list gets shorter runs, so that there are runs
// enough to share out evenly. The runs do not depend on the thread count.
struct element_colours_t {
    static constexpr int32_t LONGEST_RUN = 64;
    static constexpr int32_t SHORTEST_RUN = 8;
    static constexpr int32_t FEWEST_RUNS = 256; // while runs are longer than the shortest

    // The run length of a list of count elements.
    static int32_t RunLength(size_t count);

    std::vector<int32_t> order;  // the element indices, colour by colour, run by run, ascending within each run
    std::vector<int32_t> chunks; // run k is order[chunks[k]] .. order[chunks[k + 1] - 1]
    std::vector<int32_t> starts; // colour c is runs starts[c] .. starts[c + 1] - 1
    // Run k follows runs follows[follow_starts[k]] .. follows[follow_starts[k + 1] - 1]: at
    // each entity it shares with runs of lower colours, the last of those (ascending, each
    // once). A run scattered after those it follows gives every shared entry its
    // contributions colour by colour, however the runs are shared out between threads.
    std::vector<int32_t> follow_starts;
    std::vector<int32_t> follows;

    int32_t count() const { return static_cast<int32_t>(starts.size()) - 1; }
    int32_t runs() const { return static_cast<int32_t>(chunks.size()) - 1; }
};

// Greedy colours in run order, each run the lowest colour that none of the earlier runs
// sharing an entity with it has. The entities are the slots in use of each record
// (vertices, edges, faces; a negative slot names none).
element_colours_t ColourElements(const std::vector<const elem_t*>& elements);

// The most runs that must be scattered one after another: the longest chain of follows.
int32_t LongestRunChain(const element_colours_t& colours);

// The colours of the list, kept for the next call: an assembly goes over the same elements
// every cycle. A list whose elements name other entities is coloured again.
const element_colours_t& ColoursOf(const std::vector<const elem_t*>& elements);
