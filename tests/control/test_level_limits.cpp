#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/cantilever_models.h"
#include "tests/support/child_process.h"
#include "tests/support/model_writer.h"
#include "tests/support/pressed_blocks.h"
#include "tests/support/test_math.h"

namespace {

constexpr const char* LIMITED = "Number of p levels limited to 2 for ";
constexpr const char* SUPERCOMPONENTS = "Number of supercomponents: ";

ModelFile ClampedSkinnedCantilever()
{
    ModelFile m = SkinnedCantilever(false);
    ClampTheFoot(m);
    return m;
}

struct LimitRun {
    const char* name;
    ModelFile (*model)();
    std::vector<std::string> options;
    int32_t levels;    // the run's level count, as its XML log reports it; 0: it solves nothing
    const char* kind;  // the kind the run is told its levels are limited for; null: none
    bool after_set_up; // told once the supercomponents are set up, else right after the model read
};

void PrintTo(const LimitRun& r, std::ostream* os) { *os << r.name; }

class LevelLimits : public ::testing::TestWithParam<LimitRun> {};

// A run is told its level count is limited where it learns why: the model's kind and a
// /spring right after the model read, before the vertex graph is built; contacts (as their
// set-up leaves them) and load increments once the supercomponents are known. It is told once,
// and not at all when it asked for no more or solves nothing.
TEST_P(LevelLimits, AreToldOnceWhereTheRunLearnsThem)
{
    const LimitRun& c = GetParam();
    ScratchDir dir;
    c.model().write(dir.file("m.msh"));
    std::vector<std::string> args = {"/in:m.msh", "/omp:2", "/xmlLog:log.xml"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ChildResult r = RunKorvath(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string log = ReadWholeFile(dir.file("log.xml"));
    if (c.levels > 0) {
        EXPECT_NE(log.find("PolynomialOrder=\"" + std::to_string(c.levels) + "\""), std::string::npos) << log;
    }
    if (!c.kind) {
        EXPECT_EQ(CountOccurrences(r.output, "Number of p levels limited"), 0u) << r.output;
        return;
    }
    const std::string told = std::string(LIMITED) + c.kind + "\n";
    ASSERT_EQ(CountOccurrences(r.output, told), 1u) << r.output;
    EXPECT_EQ(CountOccurrences(r.output, "Number of p levels limited"), 1u) << r.output;
    const size_t at = r.output.find(told), set_up = r.output.find(SUPERCOMPONENTS);
    ASSERT_NE(set_up, std::string::npos) << r.output;
    EXPECT_EQ(at > set_up, c.after_set_up) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LevelLimits,
    ::testing::Values(LimitRun{"SolidAtP4", CantileverExample, {"/p:4"}, 4, nullptr, false},
                      LimitRun{"SolidWithSpring", CantileverExample, {"/p:3", "/spring:0.01"}, 2,
                               "a soft spring given by /spring", false},
                      LimitRun{"SolidInIncrements", CantileverExample, {"/p:3", "/nloadsteps:1"}, 2,
                               "load increments and variable loads", true},
                      LimitRun{"SolidsAndShells", ClampedSkinnedCantilever, {"/p:4"}, 2, "models of solids and shells",
                               false},
                      LimitRun{"SolidsAndShellsInIncrements", ClampedSkinnedCantilever, {"/p:3", "/nloadsteps:1"}, 2,
                               "models of solids and shells", false},
                      LimitRun{"ContactsAtP2", PressedNonMatchingBlocks, {"/p:2"}, 2, nullptr, false},
                      LimitRun{"ContactsAtP3", PressedNonMatchingBlocks, {"/p:3"}, 2, "models with contacts", true},
                      LimitRun{"ContactsInIncrements", PressedNonMatchingBlocks, {"/p:4", "/nloadsteps:1"}, 2,
                               "models with contacts", true},
                      LimitRun{"UniformField", PressedNonMatchingBlocks, {"/p:3", "/uniform:super"}, 0, nullptr, false},
                      LimitRun{"PaintedContacts", PressedNonMatchingBlocks, {"/p:3", "/paintcontacts"}, 0, nullptr,
                               false}),
    [](const ::testing::TestParamInfo<LimitRun>& info) { return std::string(info.param.name); });

} // namespace
