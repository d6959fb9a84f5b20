/*
 * Typed tests that run each case for both lib3 and lib6 contacts and check how contact lists are
 * flipped, oriented, cleaned, sorted and split. The fixture builds a small mesh and installs its
 * own manager through K::manager(), which is how a test's nonconforming setting reaches the list
 * functions, as they are passed only the list. Most cases build contacts by hand, send them
 * through Cleaned and compare the order and values that come back. The global dup_contacts is
 * shared state too, so it has to be reset between cases.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "contact/contact_library.h"
#include "control/globals.h"
#include "control/model/model.h"
#include "tests/contact/hand_mesh.h"
#include "tests/contact/library_kinds.h"
#include "tests/support/fatal_exit.h"

namespace {

// Ten vertex nodes and the edges 0-1, 2-3, 4-5 (entities 10, 11, 12).
template <class K>
class ContactListTest : public ::testing::Test {
protected:
    using TContact = typename K::TContact;

    void SetUp() override
    {
        for (int i = 0; i < 10; ++i)
            mesh_.node({static_cast<double>(i), 0, 0});
        for (int i = 0; i < 3; ++i)
            mesh_.edge(2 * i, 2 * i + 1);
        mesh_.publish();
        saved_ = K::manager();
        K::manager() = &manager_;
    }
    void TearDown() override
    {
        // manager_ dies with the fixture, so the global pointer must not keep pointing at it.
        K::manager() = saved_;
        // Reset here and not in the test, because a failed ASSERT returns early and would leave
        // the flag set for the next case.
        dup_contacts = false;
    }
    // The slave component is passed first but stored second: slaveComp 1 and targetComp 3 give
    // components {3, 1}.
    static TContact NodeContact(int32_t s, int32_t t, int8_t type, Vec3d n, int32_t slaveComp, int32_t targetComp)
    {
        TContact c = MakeNodeContact<TContact>(s, t, type);
        c.direction = n;
        c.components[0] = targetComp;
        c.components[1] = slaveComp;
        return c;
    }
    // Takes the list by value, so the caller's contacts stay unchanged. Standard output is
    // captured on every call, and the text is handed over only when printed is not null.
    std::vector<TContact> Cleaned(std::vector<TContact> list, std::string* printed = nullptr)
    {
        ::testing::internal::CaptureStdout();
        K::RemoveDuplicates(list);
        const std::string text = ::testing::internal::GetCapturedStdout();
        if (printed)
            *printed = text;
        return list;
    }

    HandMesh mesh_;
    typename K::ContactManager manager_;
    typename K::ContactManager* saved_ = nullptr;
};

using Kinds = ::testing::Types<Lib3Kind, Lib6Kind>;
TYPED_TEST_SUITE(ContactListTest, Kinds);

TYPED_TEST(ContactListTest, FlipExchangesNodeSlaveAndTarget)
{
    auto c = this->NodeContact(2, 5, 1, {1, 0, 0}, 1, 3);
    c.flip();
    EXPECT_EQ(c.sDof(), 5);
    EXPECT_EQ(c.tEntity, 2);
    EXPECT_EQ(c.targetNodes[0], 2);
    EXPECT_EQ(c.components[0], 1);
    EXPECT_EQ(c.components[1], 3);
    // The direction changes sign together with the exchange of the two sides.
    EXPECT_EQ(c.direction.x, -1.0);
    EXPECT_EQ(c.tDim, TARGET_NODE);
}

TYPED_TEST(ContactListTest, FlipExchangesEdgeSlaveAndTarget)
{
    typename TestFixture::TContact c;
    // A slave edge is given as a dof counted after the vertex nodes, so edge 0 is dof 10. The
    // target uses the bare edge index 2 in tEntity, with its end nodes 4 and 5 and its dof 12 in
    // targetNodes.
    c._sDof = n_vertex_nodes + 0;
    c.slaveKind = 1;
    c.tDim = TARGET_EDGE;
    c.tEntity = 2;
    c.targetNodes[0] = 4;
    c.targetNodes[1] = 5;
    c.targetNodes[2] = n_vertex_nodes + 2;
    c.flip();
    EXPECT_EQ(c.sDof(), n_vertex_nodes + 2);
    EXPECT_EQ(c.tEntity, 0);
    // The slave side was given only by its dof, so the end nodes 0 and 1 of the new target have to
    // be looked up in the mesh.
    EXPECT_EQ(c.targetNodes[0], 0);
    EXPECT_EQ(c.targetNodes[1], 1);
    EXPECT_EQ(c.targetNodes[2], n_vertex_nodes + 0);
    EXPECT_TRUE(c.isEdge());
    // Flipping twice gives the contact back.
    c.flip();
    EXPECT_EQ(c.sDof(), n_vertex_nodes + 0);
    EXPECT_EQ(c.targetNodes[2], n_vertex_nodes + 2);
}

TYPED_TEST(ContactListTest, OrientationPutsEverySlaveInTheHigherComponent)
{
    // The first contact has its slave in component 1 and its target in 3, so it is flipped. The
    // second already has its slave in 4 against 0 and stays as it is.
    std::vector<typename TestFixture::TContact> list = {this->NodeContact(2, 5, 0, {}, 1, 3),
                                                        this->NodeContact(6, 7, 0, {}, 4, 0)};
    TypeParam::Orient(list);
    EXPECT_EQ(list[0].sDof(), 5);
    EXPECT_EQ(list[0].components[1], 3);
    EXPECT_EQ(list[1].sDof(), 6);
    EXPECT_EQ(list[1].components[1], 4);
}

TYPED_TEST(ContactListTest, ContactWithinOnePartIsFatal)
{
    std::vector<typename TestFixture::TContact> list = {this->NodeContact(2, 5, 0, {}, 1, 2),
                                                        this->NodeContact(3, 4, 0, {}, 1, 1)};
    // The message goes to standard output while the death test matches standard error, hence the
    // redirection inside the child process. The contact number in the message is the 0-based
    // position in the list.
    EXPECT_EXIT(
        {
            StdoutToStderr();
            TypeParam::Orient(list);
        },
        ::testing::ExitedWithCode(FatalStatus(35)), "Contact 1 \\(3 - 4\\) connects the nodes or edges of the same part 1");
}

TYPED_TEST(ContactListTest, SameContactTwiceSurvivesOnceWithItsDirection)
{
    const auto a = this->NodeContact(2, 5, 1, {0, 0, 1}, 1, 0);
    const auto b = this->NodeContact(3, 6, 1, {0, 1, 0}, 1, 0);
    const auto out = this->Cleaned({b, a, a});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].tDof(), 5);
    // The two equal directions add up to (0, 0, 2), which is scaled back to length 1.
    EXPECT_NEAR(out[0].direction.z, 1.0, 1e-15);
    EXPECT_EQ(out[1].tDof(), 6);
}

TYPED_TEST(ContactListTest, ConformingMergeSumsAndNormalisesDirections)
{
    // The sum is (1, 1, 0) with length sqrt(2), so both components become sqrt(0.5).
    const auto out = this->Cleaned({this->NodeContact(2, 5, 1, {1, 0, 0}, 1, 0),
                                    this->NodeContact(2, 5, 1, {0, 1, 0}, 1, 0)});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].direction.x, std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(out[0].direction.y, std::sqrt(0.5), 1e-15);
    EXPECT_EQ(out[0].direction.z, 0.0);
}

TYPED_TEST(ContactListTest, OppositeDuplicatesLeaveNoDirectionAndAreDropped)
{
    std::string printed;
    auto a = this->NodeContact(2, 5, 1, {1, 0, 0}, 1, 0);
    a.externalLabel = 41;
    // The directions of the first two cancel to zero and cannot be normalised. The warning shows
    // label 41, which only the first of them carries.
    const auto out = this->Cleaned({a, this->NodeContact(2, 5, 1, {-1, 0, 0}, 1, 0),
                                    this->NodeContact(3, 6, 1, {0, 0, 1}, 1, 0)},
                                   &printed);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].sDof(), 3);
    EXPECT_NE(printed.find("----- Warning #1: 'Contact with a zero direction is dropped: sDof = 2   tDof = 5   "
                           "label = 41'."),
              std::string::npos)
        << printed;
    // Bonded contacts need no direction and stay.
    const auto bonded = this->Cleaned({this->NodeContact(2, 5, 0, {}, 1, 0), this->NodeContact(2, 5, 0, {}, 1, 0)});
    EXPECT_EQ(bonded.size(), 1u);
}

TYPED_TEST(ContactListTest, NodeSlavesComeFirstInComponentOrder)
{
    typename TestFixture::TContact edge;
    // This edge contact has the same components as the node contact 8-7 and lower ones than 4-9,
    // so only its slave kind can put it last.
    edge._sDof = n_vertex_nodes;
    edge.slaveKind = 1;
    edge.tDim = TARGET_EDGE;
    edge.tEntity = 1;
    edge._type = 0;
    edge.components[0] = 0;
    edge.components[1] = 1;
    const auto out = this->Cleaned({edge, this->NodeContact(4, 9, 0, {}, 2, 1), this->NodeContact(8, 7, 0, {}, 1, 0)});
    ASSERT_EQ(out.size(), 3u);
    // Slave 8 precedes slave 4 because the components are compared before the node numbers.
    EXPECT_EQ(out[0].sDof(), 8);
    EXPECT_EQ(out[1].sDof(), 4);
    EXPECT_TRUE(out[2].isEdge());
}

TYPED_TEST(ContactListTest, WithDupTheListIsSortedOnly)
{
    dup_contacts = true;
    const auto out = this->Cleaned({this->NodeContact(3, 6, 1, {0, 0, 1}, 1, 0),
                                    this->NodeContact(2, 5, 1, {1, 0, 0}, 1, 0),
                                    this->NodeContact(2, 5, 1, {-1, 0, 0}, 1, 0)});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].sDof(), 2);
    // The two contacts 2-5 compare equal and keep their input order. Without dup_contacts they
    // would cancel and be dropped.
    EXPECT_EQ(out[0].direction.x, 1.0);
    EXPECT_EQ(out[1].direction.x, -1.0);
    EXPECT_EQ(out[2].sDof(), 3);
}

// Nonconforming lists: one regular contact per slave dof.
struct NonconformingCase {
    const char* name;
    std::vector<std::array<int32_t, 3>> contacts; // type, tDim, tEntity, all on slave 4
    std::vector<std::array<int32_t, 3>> kept;
};

TYPED_TEST(ContactListTest, NonconformingKeepsOneRegularContactPerSlave)
{
    // The winners show the rank of the keys: type first, then tDim, then tEntity. In the first
    // case edge 3 beats face 0 although its number is higher. Type 6 contacts are exempt from the
    // limit and follow the regular one, sorted by target.
    const NonconformingCase cases[] = {
        {"EdgeTargetBeforeFaceTarget", {{2, 2, 0}, {2, 1, 3}}, {{2, 1, 3}}},
        {"LowestTypeFirst", {{4, 2, 0}, {1, 2, 5}}, {{1, 2, 5}}},
        {"LowestTargetEntity", {{1, 2, 5}, {1, 2, 2}}, {{1, 2, 2}}},
        {"SpringsAllStay", {{6, 2, 5}, {6, 2, 2}, {1, 2, 9}}, {{1, 2, 9}, {6, 2, 2}, {6, 2, 5}}},
    };
    this->manager_.nonconforming = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<typename TestFixture::TContact> list;
        for (const auto& k : c.contacts) {
            typename TestFixture::TContact t;
            t._sDof = 4;
            t._type = static_cast<int8_t>(k[0]);
            t.tDim = static_cast<int8_t>(k[1]);
            t.tEntity = k[2];
            list.push_back(t);
        }
        const auto out = this->Cleaned(list);
        ASSERT_EQ(out.size(), c.kept.size());
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].type(), c.kept[i][0]);
            EXPECT_EQ(out[i].tDim, c.kept[i][1]);
            EXPECT_EQ(out[i].tEntity, c.kept[i][2]);
        }
    }
}

TYPED_TEST(ContactListTest, EqualContactsKeepTheFirstGiven)
{
    // Equal under the order but not alike: the survivor is the first of the input, whatever
    // the standard library's sort would do.
    this->manager_.nonconforming = true;
    for (bool reversed : {false, true}) {
        std::vector<typename TestFixture::TContact> list;
        // Common std::sort implementations use insertion sort on short ranges, which keeps equal
        // elements in order, so a short list could pass by luck.
        for (int i = 0; i < 40; ++i) {
            typename TestFixture::TContact t;
            // Gives the three slaves 40, 39 and 38, first seen at i = 0, 1 and 2.
            t._sDof = 40 - i % 3;
            t._type = 2;
            t.tDim = 2;
            t.tEntity = 1;
            t.externalLabel = reversed ? 100 - i : i;
            list.push_back(t);
        }
        const auto out = this->Cleaned(list);
        ASSERT_EQ(out.size(), 3u);
        for (const auto& c : out) {
            // Recovers that first index from the slave: dof 38 gives 2, so the label must be 2, or
            // 98 when reversed.
            const int first = 40 - c.sDof();
            EXPECT_EQ(c.externalLabel, reversed ? 100 - first : first);
        }
    }
}

TYPED_TEST(ContactListTest, SpringsSplitOffInOrder)
{
    std::vector<typename TestFixture::TContact> list = {
        this->NodeContact(1, 2, 6, {}, 1, 0), this->NodeContact(3, 4, 0, {}, 1, 0),
        this->NodeContact(5, 6, 6, {}, 1, 0), this->NodeContact(7, 8, 1, {0, 0, 1}, 1, 0)};
    // The outputs start with stale entries, so Split has to replace their contents and not append
    // to them.
    std::vector<typename TestFixture::TContact> regular(2), springs(5);
    TypeParam::Split(list, regular, springs);
    EXPECT_TRUE(list.empty());
    ASSERT_EQ(regular.size(), 2u);
    ASSERT_EQ(springs.size(), 2u);
    EXPECT_EQ(regular[0].sDof(), 3);
    EXPECT_EQ(regular[1].sDof(), 7);
    EXPECT_EQ(springs[0].sDof(), 1);
    EXPECT_EQ(springs[1].sDof(), 5);
}

TYPED_TEST(ContactListTest, SpringCountIsBoundByTheElementRecord)
{
    // 65536 springs are still accepted; the one added below makes 65537 and ends the run.
    std::vector<typename TestFixture::TContact> list(0x10000, this->NodeContact(1, 2, 6, {}, 1, 0));
    std::vector<typename TestFixture::TContact> regular, springs;
    TypeParam::Split(list, regular, springs);
    EXPECT_EQ(springs.size(), 0x10000u);
    springs.push_back(springs[0]);
    EXPECT_EXIT(
        {
            StdoutToStderr();
            TypeParam::Split(springs, regular, list);
        },
        ::testing::ExitedWithCode(FatalStatus(35)),
        "Number of spring contacts exceeds the elem_t::material_set capacity");
}

} // namespace
