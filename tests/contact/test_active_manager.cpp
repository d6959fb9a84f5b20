/*
 * Checks how WithActiveManager and HasActiveManager choose between the two libraries' global
 * manager pointers by six_dof_model, and what callers get when the chosen pointer is null. The
 * fixture points both globals at its own managers, tagged 3 and 6 through nSpringPairs, and Tag
 * reads back which one a call reached.
 */
#include <gtest/gtest.h>

#include "contact/contact_library.h"
#include "control/globals.h"
#include "tests/support/fatal_exit.h"

namespace {

// Both managers exist, told apart by a field; the model's kind picks one.
class ActiveManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_six_ = six_dof_model;
        three_.nSpringPairs = 3;
        six_.nSpringPairs = 6;
        lib3::contactManager = &three_;
        lib6::contactManager = &six_;
    }
    void TearDown() override
    {
        // The managers are members of the fixture, so the globals must let go of them before it is
        // destroyed.
        lib3::contactManager = nullptr;
        lib6::contactManager = nullptr;
        six_dof_model = saved_six_;
    }

    lib3::ContactManager three_;
    lib6::ContactManager six_;
    bool saved_six_ = false;
};

template <class Manager>
int32_t Tag(const Manager& manager)
{
    return manager.nSpringPairs;
}

TEST_F(ActiveManagerTest, ShellOnlyModelsUseTheSixDofLibrary)
{
    for (const bool six : {false, true}) {
        six_dof_model = six;
        EXPECT_EQ(WithActiveManager([](const auto& m) { return Tag(m); }), six ? 6 : 3);
        EXPECT_EQ(WithActiveManager([](const auto& m) { return Tag(m); }, -1), six ? 6 : 3);
        EXPECT_TRUE(HasActiveManager());
    }
}

TEST_F(ActiveManagerTest, WithoutTheManagerOfTheKindAQuestionGetsItsAnswer)
{
    six_dof_model = true;
    // The manager of lib3 stays installed, so these answers also show that nothing falls back to
    // the other library.
    lib6::contactManager = nullptr;
    EXPECT_FALSE(HasActiveManager());
    EXPECT_EQ(WithActiveManager([](const auto& m) { return Tag(m); }, -1), -1);
    EXPECT_FALSE(ModelHasContacts(true));
    EXPECT_FALSE(ModelContactsLoadTheModel());
}

TEST_F(ActiveManagerTest, WithoutTheManagerOfTheKindAnActionIsAnInternalError)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    lib3::contactManager = nullptr;
    // A death test matches only the child's stderr, so stdout is sent there first.
    EXPECT_EXIT(
        {
            StdoutToStderr();
            WithActiveManager([](auto& m) { m.switchingDisabled = true; });
        },
        ::testing::ExitedWithCode(FatalStatus(1)), "Fatal error #1: 'No contact manager'");
}

} // namespace
