#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "control/model.h"
#include "elements/element_colours.h"
#include "tests/support/model_loader.h"

namespace {

// Each element once, ascending within its colour, and no entity twice in one colour.
void ExpectProperColours(const std::vector<const elem_t*>& elements, const element_colours_t& c)
{
    ASSERT_GE(c.count(), 1);
    ASSERT_EQ(c.starts.front(), 0);
    ASSERT_EQ(static_cast<size_t>(c.starts.back()), elements.size());
    std::vector<int> seen(elements.size(), 0);
    for (int32_t colour = 0; colour < c.count(); ++colour) {
        std::set<int32_t> entities;
        ASSERT_LT(c.starts[colour], c.starts[colour + 1]) << "colour " << colour << " is empty";
        for (int32_t k = c.starts[colour]; k < c.starts[colour + 1]; ++k) {
            const int32_t i = c.order[k];
            ASSERT_GE(i, 0);
            ASSERT_LT(static_cast<size_t>(i), elements.size());
            ++seen[i];
            if (k > c.starts[colour]) {
                EXPECT_LT(c.order[k - 1], i);
            }
            for (int32_t s = 0; s < elements[i]->n_slots; ++s) {
                if (elements[i]->slots[s] >= 0) {
                    EXPECT_TRUE(entities.insert(elements[i]->slots[s]).second)
                        << "entity " << elements[i]->slots[s] << " twice in colour " << colour;
                }
            }
        }
    }
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], 1) << "element " << i;
}

TEST(ElementColours, NoTwoElementsOfAColourShareAnEntityOfTheMesh)
{
    testing::internal::CaptureStdout();
    LoadModel(BoxMesh(3, 3, 2, {1.0, 1.0, 1.0}).build());
    testing::internal::GetCapturedStdout();
    std::vector<const elem_t*> elements;
    elem_t* e = elems;
    for (int32_t k = 0; k < n_elems; ++k, NextElement(e))
        elements.push_back(e);
    const element_colours_t c = ColourElements(elements);
    ExpectProperColours(elements, c);
    // Colours are few against the element count: each has work for several threads.
    EXPECT_LT(c.count(), n_elems / 2);
    ReleaseModel();
}

// A fan of 150 records around one vertex needs a colour each, past the first words of the
// colour sets; a slot without an entity (-1) joins nothing.
TEST(ElementColours, AFanAroundOneVertexTakesAColourPerElement)
{
    std::vector<elem_t> records(151);
    std::vector<const elem_t*> elements;
    for (size_t i = 0; i < records.size(); ++i) {
        elem_t& r = records[i];
        r.type = ET_TETRAHEDRON;
        r.n_slots = 4;
        r.slots[0] = i + 1 < records.size() ? 0 : -1;
        for (int s = 1; s < 4; ++s)
            r.slots[s] = static_cast<int32_t>(3 * i + s);
        elements.push_back(&r);
    }
    const element_colours_t c = ColourElements(elements);
    ExpectProperColours(elements, c);
    EXPECT_EQ(c.count(), 150);
    EXPECT_EQ(c.order[0], 0);
    EXPECT_EQ(c.order[1], 150); // the last record shares nothing: the first colour
}

} // namespace
