#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "control/model/model.h"
#include "elements/element_colours.h"
#include "tests/support/model_loader.h"

namespace {

// Each run follows only earlier runs, ascending and each once; and of two runs that share
// an entity, the later one follows the earlier, directly or through others: so they are
// never scattered at the same time, and always in the same order.
void ExpectRunsFollowTheirNeighbours(const std::vector<const elem_t*>& elements, const element_colours_t& c)
{
    const int32_t runs = c.runs();
    ASSERT_EQ(c.follow_starts.size(), static_cast<size_t>(runs) + 1);
    ASSERT_EQ(c.follow_starts.front(), 0);
    ASSERT_EQ(static_cast<size_t>(c.follow_starts.back()), c.follows.size());
    std::vector<std::set<int32_t>> before(static_cast<size_t>(runs)); // every run each must wait for
    std::map<int32_t, std::vector<int32_t>> runs_of;                  // entity -> the runs that have it
    for (int32_t k = 0; k < runs; ++k) {
        ASSERT_LE(c.follow_starts[k], c.follow_starts[k + 1]);
        for (int32_t f = c.follow_starts[k]; f < c.follow_starts[k + 1]; ++f) {
            const int32_t j = c.follows[f];
            ASSERT_GE(j, 0);
            ASSERT_LT(j, k);
            if (f > c.follow_starts[k]) {
                EXPECT_LT(c.follows[f - 1], j);
            }
            before[k].insert(j);
            before[k].insert(before[j].begin(), before[j].end());
        }
        std::set<int32_t> entities;
        for (int32_t at = c.chunks[k]; at < c.chunks[k + 1]; ++at) {
            const elem_t* e = elements[c.order[at]];
            for (int32_t s = 0; s < e->n_slots; ++s)
                if (e->slots[s] >= 0)
                    entities.insert(e->slots[s]);
        }
        for (int32_t entity : entities) {
            for (int32_t j : runs_of[entity])
                EXPECT_EQ(before[k].count(j), 1u) << "run " << k << " does not follow run " << j;
            runs_of[entity].push_back(k);
        }
    }
}

// Each element once, ascending within each run (and, for runs of consecutive elements,
// within each colour), and no entity in two runs of one colour.
void ExpectProperColours(const std::vector<const elem_t*>& elements, const element_colours_t& c,
                         bool consecutive = true)
{
    ASSERT_GE(c.count(), 1);
    ASSERT_EQ(c.starts.front(), 0);
    ASSERT_EQ(static_cast<size_t>(c.starts.back()) + 1, c.chunks.size());
    ASSERT_EQ(static_cast<size_t>(c.chunks.back()), elements.size());
    std::vector<int> seen(elements.size(), 0);
    for (int32_t colour = 0; colour < c.count(); ++colour) {
        std::map<int32_t, int32_t> run_of; // entity -> the run of the colour that has it
        ASSERT_LT(c.starts[colour], c.starts[colour + 1]) << "colour " << colour << " is empty";
        for (int32_t run = c.starts[colour]; run < c.starts[colour + 1]; ++run) {
            const int32_t length = c.chunks[run + 1] - c.chunks[run];
            ASSERT_LE(length, element_colours_t::RunLength(elements.size()));
            const size_t last = static_cast<size_t>(c.order[c.chunks[run + 1] - 1]);
            if (consecutive && last + 1 < elements.size()) {
                ASSERT_EQ(length, element_colours_t::RunLength(elements.size())) << "only the last run is short";
            }
            for (int32_t k = c.chunks[run]; k < c.chunks[run + 1]; ++k) {
                const int32_t i = c.order[k];
                ASSERT_GE(i, 0);
                ASSERT_LT(static_cast<size_t>(i), elements.size());
                ++seen[i];
                if (k > c.chunks[run] && consecutive) {
                    EXPECT_EQ(c.order[k - 1] + 1, i);
                } else if (k > c.chunks[run]) {
                    EXPECT_LT(c.order[k - 1], i);
                } else if (run > c.starts[colour] && consecutive) {
                    EXPECT_LT(c.order[k - 1], i);
                }
                for (int32_t s = 0; s < elements[i]->n_slots; ++s) {
                    const int32_t entity = elements[i]->slots[s];
                    if (entity < 0)
                        continue;
                    const auto at = run_of.emplace(entity, run).first;
                    EXPECT_EQ(at->second, run) << "entity " << entity << " in two runs of colour " << colour;
                }
            }
        }
    }
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], 1) << "element " << i;
    ExpectRunsFollowTheirNeighbours(elements, c);
}

TEST(ElementColours, NoTwoElementsOfAColourShareAnEntityOfTheMesh)
{
    testing::internal::CaptureStdout();
    LoadModel(BoxMesh(8, 8, 4, {1.0, 1.0, 0.5}).build());
    testing::internal::GetCapturedStdout();
    std::vector<const elem_t*> elements;
    elem_t* e = elems;
    for (int32_t k = 0; k < n_elems; ++k, NextElement(e))
        elements.push_back(e);
    const element_colours_t c = ColourElements(elements);
    ExpectProperColours(elements, c);
    // Colours are few against the runs: each has work for several threads.
    EXPECT_LT(c.count(), static_cast<int32_t>(c.chunks.size() - 1) / 2);
    ReleaseModel();
}

// A mesher numbers its elements in no order of their places: runs of its consecutive
// elements would touch each other all over the mesh and wait on each other in one chain.
// The runs are grown through shared entities instead, and come out as few colours and short
// waits as a list in the mesh's own order.
TEST(ElementColours, ElementsInNoOrderOfTheirPlacesAreRunInPatches)
{
    testing::internal::CaptureStdout();
    LoadModel(BoxMesh(8, 8, 4, {1.0, 1.0, 0.5}).build());
    testing::internal::GetCapturedStdout();
    std::vector<const elem_t*> ordered;
    elem_t* e = elems;
    for (int32_t k = 0; k < n_elems; ++k, NextElement(e))
        ordered.push_back(e);
    // A fixed shuffle: element i goes to (i * 97) mod n, 97 prime to the count.
    ASSERT_EQ(std::gcd(size_t{97}, ordered.size()), size_t{1});
    std::vector<const elem_t*> shuffled = ordered;
    for (size_t i = 0; i < ordered.size(); ++i)
        shuffled[(i * 97) % ordered.size()] = ordered[i];
    const element_colours_t straight = ColourElements(ordered);
    const element_colours_t c = ColourElements(shuffled);
    ExpectProperColours(shuffled, c, false);
    EXPECT_LE(c.count(), 2 * straight.count());
    EXPECT_LE(LongestRunChain(c), 2 * LongestRunChain(straight));
    EXPECT_LT(LongestRunChain(c) * 8, c.runs());
    ReleaseModel();
}

// A fan of runs around one vertex needs a colour each, past the first words of the colour
// sets; a slot without an entity (-1) joins nothing.
TEST(ElementColours, AFanAroundOneVertexTakesAColourPerRun)
{
    constexpr int32_t RUNS = 150, LENGTH = element_colours_t::SHORTEST_RUN;
    std::vector<elem_t> records(static_cast<size_t>(RUNS) * LENGTH + 1);
    ASSERT_EQ(element_colours_t::RunLength(records.size()), LENGTH);
    std::vector<const elem_t*> elements;
    for (size_t i = 0; i < records.size(); ++i) {
        elem_t& r = records[i];
        r.type = ET_TETRAHEDRON;
        r.n_slots = 4;
        // Every element but the last record, which shares nothing: no runs do better.
        r.slots[0] = i + 1 < records.size() ? 0 : -1;
        for (int s = 1; s < 4; ++s)
            r.slots[s] = static_cast<int32_t>(3 * i + s);
        elements.push_back(&r);
    }
    const element_colours_t c = ColourElements(elements);
    ExpectProperColours(elements, c);
    EXPECT_EQ(c.count(), RUNS);
    EXPECT_EQ(c.chunks[1], LENGTH);
    EXPECT_EQ(c.order[LENGTH], RUNS * LENGTH); // the last run's colour is 0
}

// Runs of the longest length while the list has the fewest runs at that length, shorter
// for shorter lists down to the shortest length, never longer.
TEST(ElementColours, RunLengthGivesShortListsRunsEnough)
{
    using c = element_colours_t;
    const struct {
        size_t count;
        int32_t length;
    } cases[] = {{0, c::SHORTEST_RUN},
                 {1, c::SHORTEST_RUN},
                 {size_t{c::FEWEST_RUNS} * c::SHORTEST_RUN, c::SHORTEST_RUN},
                 {size_t{c::FEWEST_RUNS} * c::SHORTEST_RUN + 1, c::SHORTEST_RUN + 1},
                 {size_t{c::FEWEST_RUNS} * 40, 40},
                 {size_t{c::FEWEST_RUNS} * c::LONGEST_RUN, c::LONGEST_RUN},
                 {size_t{c::FEWEST_RUNS} * c::LONGEST_RUN + 1, c::LONGEST_RUN},
                 {size_t{1} << 31, c::LONGEST_RUN}};
    for (const auto& k : cases)
        EXPECT_EQ(c::RunLength(k.count), k.length) << k.count << " elements";
}

// The kept colours are those of the list as it is: a list of the same length whose elements
// name other entities is coloured again, and coloured as ColourElements colours it.
TEST(ElementColours, KeptColoursFollowTheEntitiesOfTheList)
{
    constexpr int32_t RUNS = 6;
    std::vector<elem_t> records(static_cast<size_t>(RUNS) * element_colours_t::SHORTEST_RUN);
    std::vector<const elem_t*> elements;
    auto name_entities = [&records](bool shared) {
        for (size_t i = 0; i < records.size(); ++i) {
            elem_t& r = records[i];
            r.type = ET_TETRAHEDRON;
            r.n_slots = 4;
            for (int s = 0; s < 4; ++s)
                r.slots[s] = static_cast<int32_t>(4 * i + s);
            if (shared)
                r.slots[0] = 0; // every run meets every other at entity 0
        }
    };
    for (const elem_t& r : records)
        elements.push_back(&r);
    for (bool shared : {true, false, true}) {
        name_entities(shared);
        const element_colours_t fresh = ColourElements(elements);
        const element_colours_t& kept = ColoursOf(elements);
        ExpectProperColours(elements, kept);
        EXPECT_EQ(kept.count(), shared ? RUNS : 1);
        EXPECT_EQ(kept.order, fresh.order);
        EXPECT_EQ(kept.chunks, fresh.chunks);
        EXPECT_EQ(kept.starts, fresh.starts);
        EXPECT_EQ(kept.follow_starts, fresh.follow_starts);
        EXPECT_EQ(kept.follows, fresh.follows);
        EXPECT_EQ(&ColoursOf(elements), &kept); // a second call keeps them
    }
}

} // namespace
