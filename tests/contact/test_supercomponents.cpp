/*
 * Tests two contact steps for both library kinds: labelling the components that contacts and
 * springs hold together, and turning contacts with an unusable slave into springs. The labelling
 * tests feed hand-made contacts to the manager and compare one label per component, while the walk
 * that spreads a label along links is also called directly. The replacement tests build a small
 * mesh, let the manager move contacts between its two lists, and check the order, types and
 * end-contact pointers that result. They work through global mesh, fix and option variables, so
 * setup and teardown must stay paired.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "contact/component_labels.h"
#include "contact/contact_library.h"
#include "control/globals.h"
#include "control/model/model.h"
#include "control/model/node_fixes.h"
#include "tests/contact/hand_mesh.h"
#include "tests/contact/library_kinds.h"
#include "tests/support/test_math.h"

namespace {

template <class K>
class SupercomponentTest : public ::testing::Test {
protected:
    using TContact = typename K::TContact;

    // A label of 0 or more selects an entry of the manager's pairs as the source of the
    // stiffnesses; with -1 the contact's own kn and kt count.
    static TContact Link(int8_t type, int32_t target, int32_t slave, int32_t label = -1, double kn = 0, double kt = 0)
    {
        TContact c;
        c._type = type;
        c.components[0] = target;
        c.components[1] = slave;
        c._label = label;
        c.stiffness[0] = kn;
        c.stiffness[1] = kt;
        return c;
    }
    std::vector<int32_t> Labels(const std::vector<TContact>& springs, int32_t n, const std::vector<TContact>& regular)
    {
        // No expected label is -5, so an entry that computeSupercomponents leaves unwritten shows
        // up in the comparison.
        std::vector<int32_t> labels(static_cast<size_t>(n), -5);
        ::testing::internal::CaptureStdout();
        manager_.computeSupercomponents(springs, n, regular, labels.data());
        printed_ = ::testing::internal::GetCapturedStdout();
        return labels;
    }

    typename K::ContactManager manager_;
    std::string printed_;
};

using Kinds = ::testing::Types<Lib3Kind, Lib6Kind>;
TYPED_TEST_SUITE(SupercomponentTest, Kinds);

TYPED_TEST(SupercomponentTest, BondedContactsAndLoadCarryingSpringsJoinParts)
{
    using T = TestFixture;
    // A spring pair of zero tangential stiffness, one of both set.
    this->manager_.pairs.resize(2);
    this->manager_.pairs[0].stiffness[0] = 5.0;
    this->manager_.pairs[1].stiffness[0] = 5.0;
    this->manager_.pairs[1].stiffness[1] = 2.0;
    // Only type 0 joins here: 2-5 end up together, while the links 1-3, 4-6 and 0-1 of types 1, 3
    // and 2 add nothing.
    const std::vector<typename T::TContact> regular = {T::Link(0, 2, 5), T::Link(1, 1, 3), T::Link(3, 4, 6),
                                                       T::Link(2, 0, 1)};
    // A spring joins only with a nonzero, non-NaN tangential stiffness. Label 0 reads pair 0 and
    // leaves 3-6 apart, label 1 reads pair 1 and joins 4-7; of the two with their own values, NaN
    // leaves 1-6 apart and 1.0 joins 1-3.
    const std::vector<typename T::TContact> springs = {T::Link(6, 3, 6, 0), T::Link(6, 4, 7, 1),
                                                       T::Link(6, 1, 6, -1, 3.0, NaN), T::Link(6, 1, 3, -1, 3.0, 1.0)};
    const auto labels = this->Labels(springs, 8, regular);
    // {0} {1 3} {2 5} {4 7}, then 6 alone; switchable and sliding contacts join nothing.
    EXPECT_EQ(labels, (std::vector<int32_t>{0, 1, 2, 1, 3, 2, 4, 3}));
    EXPECT_NE(this->printed_.find("Compute components connectivity, nComponents = 8\n"), std::string::npos);
}

TYPED_TEST(SupercomponentTest, TwoPartsJoinedByOneBondedContactAreOne)
{
    using T = TestFixture;
    EXPECT_EQ(this->Labels({}, 2, {T::Link(0, 0, 1)}), (std::vector<int32_t>{0, 0}));
    // Type 4 does not join, so each component keeps its own label.
    EXPECT_EQ(this->Labels({}, 3, {T::Link(4, 0, 1)}), (std::vector<int32_t>{0, 1, 2}));
}

TEST(LabelComponents, LongChainsAreLabelledWithoutDeepRecursion)
{
    // Linked in one chain: the walk from component 0 runs its whole length.
    const int32_t n = 300000;
    ComponentLinks links;
    for (int32_t c = 1; c < n; ++c) {
        links.insert({c - 1, c});
        // Links are stored in both directions, so the walk can cross one from either end.
        links.insert({c, c - 1});
    }
    // The extra last component has no link and must keep its -1.
    std::vector<int32_t> labels(static_cast<size_t>(n) + 1, -1);
    LabelComponents(labels, links, 0, 0);
    for (int32_t c = 0; c < n; ++c)
        ASSERT_EQ(labels[c], 0) << c;
    EXPECT_EQ(labels[n], -1);
}

TEST(LabelComponents, ConflictingLabelIsReportedAndKept)
{
    ComponentLinks links = {{0, 1}, {1, 0}};
    // Component 1 already holds 4 when the walk from 0 brings 2: component 0 takes 2, component 1
    // keeps 4 and the clash is printed.
    std::vector<int32_t> labels = {-1, 4};
    ::testing::internal::CaptureStdout();
    LabelComponents(labels, links, 0, 2);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(labels, (std::vector<int32_t>{2, 4}));
    EXPECT_EQ(printed, "----- Error in LabelComponents. Attempt to assign label 4 and label 2 to component 1\n");
}

TEST(LabelComponents, DepthFirstInKeyOrder)
{
    // 0 - 2 - 3 and 0 - 1: the same labels whatever the walk, and a second call on a
    // labelled component changes nothing.
    ComponentLinks links;
    for (auto [a, b] : std::vector<std::pair<int32_t, int32_t>>{{0, 2}, {2, 3}, {0, 1}}) {
        links.insert({a, b});
        links.insert({b, a});
    }
    std::vector<int32_t> labels(5, -1);
    LabelComponents(labels, links, 0, 0);
    LabelComponents(labels, links, 3, 0);
    LabelComponents(labels, links, 4, 1);
    EXPECT_EQ(labels, (std::vector<int32_t>{0, 0, 0, 0, 1}));
}

// ---- Replacement by springs over ten vertex nodes and the edges 0-1 (entity 10) and 2-3 (11).

template <class K>
class SpringReplacementTest : public SupercomponentTest<K> {
protected:
    using TContact = typename K::TContact;
    void SetUp() override
    {
        for (int i = 0; i < 10; ++i)
            mesh_.node({static_cast<double>(i), 0, 0});
        mesh_.edge(0, 1);
        mesh_.edge(2, 3);
        mesh_.publish();
        // Sized by n_entities, which is right only after the mesh is published: 10 vertices and 2
        // edges give 12 entries.
        fixes_.assign(static_cast<size_t>(n_entities), node_fix_t{0, {0, 0, 0}});
        saved_fixes_ = node_fixes;
        saved_count_ = n_node_fixes;
        node_fixes = fixes_.data();
        n_node_fixes = n_entities;
    }
    void TearDown() override
    {
        // node_fixes points into fixes_, which dies with the fixture, so the old pointer has to
        // come back here.
        node_fixes = saved_fixes_;
        n_node_fixes = saved_count_;
        replAll = false;
    }
    static TContact NodeContact(int32_t s, int32_t t, int8_t type)
    {
        TContact c = MakeNodeContact<TContact>(s, t, type);
        // A finite stiffness to start from, so that the NaN found after replacement proves it was
        // overwritten.
        c.stiffness[0] = 1.0;
        return c;
    }
    static TContact EdgeContact(int32_t edge, int32_t target_edge)
    {
        TContact c;
        c._sDof = n_vertex_nodes + edge;
        c.slaveKind = 1;
        c.tDim = TARGET_EDGE;
        c.tEntity = target_edge;
        // Nodes 8 and 9 are slaves in none of these tests, so an edge contact never has another
        // contact's slave among its vertex targets.
        c.targetNodes[0] = 8;
        c.targetNodes[1] = 9;
        c.targetNodes[2] = n_vertex_nodes + target_edge;
        return c;
    }
    std::string Replace()
    {
        ::testing::internal::CaptureStdout();
        this->manager_.replaceContactsBySprings();
        return ::testing::internal::GetCapturedStdout();
    }

    HandMesh mesh_;
    std::vector<node_fix_t> fixes_;
    node_fix_t* saved_fixes_ = nullptr;
    int32_t saved_count_ = 0;
};

TYPED_TEST_SUITE(SpringReplacementTest, Kinds);

TYPED_TEST(SpringReplacementTest, UnusableSlavesBecomeSprings)
{
    using T = TestFixture;
    auto& m = this->manager_;
    // 0 is fixed in one component; 2 is the slave of two contacts; 5 is the target of 4.
    node_fixes[0].flags = NodeFixFlags(0, 32);
    m.contacts = {T::NodeContact(0, 6, 1), T::NodeContact(1, 7, 0), T::NodeContact(2, 8, 2),
                  T::NodeContact(2, 9, 2), T::NodeContact(4, 5, 4), T::NodeContact(5, 6, 0),
                  T::EdgeContact(0, 1)};
    m.springContacts = {T::NodeContact(3, 9, 6)};
    EXPECT_EQ(this->Replace(), "4 contacts were replaced by springs\n");
    // Slaves 1 and 4 and the edge remain, in their old order. The edge stays although its end node
    // 0 became a spring.
    ASSERT_EQ(m.contacts.size(), 3u);
    EXPECT_EQ(m.contacts[0].sDof(), 1);
    EXPECT_EQ(m.contacts[1].sDof(), 4);
    EXPECT_TRUE(m.contacts[2].isEdge());
    // Three contacts are left but the count is 2: the edge contact is not included.
    EXPECT_EQ(m.nProcessed, 2);
    ASSERT_EQ(m.springContacts.size(), 5u);
    // The existing spring stays first and the replaced contacts follow in their former order, both
    // contacts of node 2 among them.
    const int32_t slaves[5] = {3, 0, 2, 2, 5};
    // A replaced contact becomes type 7 and keeps its former type as baseType; the original spring
    // stays type 6 with -1.
    const int8_t bases[5] = {-1, 1, 2, 2, 0};
    for (int i = 0; i < 5; ++i) {
        const auto& s = m.springContacts[i];
        EXPECT_EQ(s.sDof(), slaves[i]);
        EXPECT_EQ(s.baseType, bases[i]);
        EXPECT_EQ(s.type(), i == 0 ? 6 : 7);
        if (i > 0) {
            EXPECT_TRUE(std::isnan(s.stiffness[0]));
            EXPECT_TRUE(std::isnan(s.stiffness[1]));
        }
    }
    // The edge slave 0-1 finds its end contacts: node 0 now a spring, node 1 a contact.
    const auto& edge = m.contacts[2];
    // These pointers lead into the two vectors, so they hold only while neither list is resized or
    // reordered afterwards.
    EXPECT_EQ(edge.endContacts[0], &m.springContacts[1]);
    EXPECT_EQ(edge.endContacts[1], &m.contacts[0]);
}

TYPED_TEST(SpringReplacementTest, ReplaceAllLeavesNoRegularContacts)
{
    using T = TestFixture;
    auto& m = this->manager_;
    replAll = true;
    // Slaves 1 and 4 would stay regular without replAll, as the next test shows. The edge's ends 2
    // and 3 are slaves of no contact.
    m.contacts = {T::NodeContact(1, 7, 0), T::NodeContact(4, 6, 1), T::EdgeContact(1, 0)};
    EXPECT_EQ(this->Replace(), "3 contacts were replaced by springs\n");
    EXPECT_TRUE(m.contacts.empty());
    EXPECT_EQ(m.nProcessed, 0);
    ASSERT_EQ(m.springContacts.size(), 3u);
    // The edge spring 2-3 has no end contacts.
    EXPECT_EQ(m.springContacts[2].endContacts[0], nullptr);
    EXPECT_EQ(m.springContacts[2].endContacts[1], nullptr);
}

TYPED_TEST(SpringReplacementTest, UsableSlavesStay)
{
    using T = TestFixture;
    auto& m = this->manager_;
    // Both slaves are unfixed, appear once and are nobody's target, so no reason for replacement
    // applies.
    m.contacts = {T::NodeContact(1, 7, 0), T::NodeContact(4, 6, 1)};
    EXPECT_EQ(this->Replace(), "0 contacts were replaced by springs\n");
    EXPECT_EQ(m.contacts.size(), 2u);
    EXPECT_TRUE(m.springContacts.empty());
    EXPECT_EQ(m.nProcessed, 2);
}

} // namespace
