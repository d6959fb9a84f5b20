/*
 * Checks DecideLevelCount as a pure table: facts go in, a level count and an optional reason come
 * out, with no model or solver run. Small setters each change one fact, and Requested and With
 * build a case's input from them. One parameterized test body compares both outputs for every row,
 * so a new rule or precedence needs only a new row.
 */
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "control/level_count.h"

namespace {

struct LevelCountCase {
    const char* name;
    level_facts_t facts;
    int32_t levels;
    const char* limited_for; // null: the count stands or falls silently
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of the struct's raw bytes.
void PrintTo(const LevelCountCase& c, std::ostream* os) { *os << c.name; }

// Facts not set here keep the defaults of level_facts_t, so a row states only what differs and
// depends on those defaults.
level_facts_t Requested(int32_t levels)
{
    level_facts_t f;
    f.requested = levels;
    return f;
}

// Set is a template parameter because every lambda has its own type. The setter changes a local
// copy, so rows cannot affect each other.
template <typename Set>
level_facts_t With(int32_t levels, Set set)
{
    level_facts_t f = Requested(levels);
    set(f);
    return f;
}

class LevelCountTable : public ::testing::TestWithParam<LevelCountCase> {};

// The options' count stands unless a fact allows fewer; a kind that lowers it is named, the
// first that holds in the order the run learns them, so that a later decision with more
// facts names what the earlier one named.
TEST_P(LevelCountTable, DecidesAsTheFactsSay)
{
    const LevelCountCase& c = GetParam();
    const level_count_t decided = DecideLevelCount(c.facts);
    EXPECT_EQ(decided.levels, c.levels);
    if (!c.limited_for) {
        // The streamed text is evaluated only when the check fails, and then the pointer is not
        // null.
        EXPECT_EQ(decided.limited_for, nullptr) << decided.limited_for;
    } else {
        // Compares characters, not addresses; a null result fails the check without being read.
        EXPECT_STREQ(decided.limited_for, c.limited_for);
    }
}

// These setters are namespace-scope constants without captures, so the rows' combining lambdas can
// call them with an empty capture list.
const auto shells = [](level_facts_t& f) { f.shells_only = true; };
const auto mixed = [](level_facts_t& f) { f.solids_and_shells = true; };
const auto spring = [](level_facts_t& f) { f.spring_option = true; };
// Contacts cap the count at 2 rather than set it: 3 requested gives 2 with a reason, 1 requested
// stays 1 without one.
const auto contacts = [](level_facts_t& f) { f.contacts = true; };
const auto increments = [](level_facts_t& f) { f.load_increments = true; };
// Outranks a named limit: a mixed model asking for 4 gets 2 and a reason, but with this fact added
// it gets 1 and null.
const auto no_solve = [](level_facts_t& f) { f.solves = false; };

INSTANTIATE_TEST_SUITE_P(
    Cases, LevelCountTable,
    ::testing::Values(
        LevelCountCase{"solids_p1", Requested(1), 1, nullptr},
        LevelCountCase{"solids_p3", Requested(3), 3, nullptr},
        LevelCountCase{"solids_p4", Requested(4), 4, nullptr},
        LevelCountCase{"shells_p3_silently", With(3, shells), 1, nullptr},
        LevelCountCase{"shells_with_contacts", With(4, [](level_facts_t& f) { shells(f); contacts(f); }), 1, nullptr},
        LevelCountCase{"mixed_p2_stands", With(2, mixed), 2, nullptr},
        LevelCountCase{"mixed_p3", With(3, mixed), 2, "models of solids and shells"},
        LevelCountCase{"mixed_p4", With(4, mixed), 2, "models of solids and shells"},
        LevelCountCase{"mixed_before_spring", With(4, [](level_facts_t& f) { mixed(f); spring(f); }), 2,
                       "models of solids and shells"},
        LevelCountCase{"spring_p3", With(3, spring), 2, "a soft spring given by /spring"},
        LevelCountCase{"spring_before_contacts", With(3, [](level_facts_t& f) { spring(f); contacts(f); }), 2,
                       "a soft spring given by /spring"},
        LevelCountCase{"mixed_before_contacts", With(3, [](level_facts_t& f) { mixed(f); contacts(f); }), 2,
                       "models of solids and shells"},
        LevelCountCase{"contacts_p3", With(3, contacts), 2, "models with contacts"},
        LevelCountCase{"contacts_p1_stands", With(1, contacts), 1, nullptr},
        LevelCountCase{"contacts_before_increments", With(4, [](level_facts_t& f) { contacts(f); increments(f); }), 2,
                       "models with contacts"},
        LevelCountCase{"increments_p3", With(3, increments), 2, "load increments and variable loads"},
        LevelCountCase{"increments_p2_stands", With(2, increments), 2, nullptr},
        LevelCountCase{"no_solve_p3_silently", With(3, no_solve), 1, nullptr},
        LevelCountCase{"no_solve_of_a_mixed_model", With(4, [](level_facts_t& f) { mixed(f); no_solve(f); }), 1,
                       nullptr}),
    [](const ::testing::TestParamInfo<LevelCountCase>& info) { return std::string(info.param.name); });

} // namespace
