/*
 * Runs the solver as a child process with option values outside their allowed ranges and checks
 * that it ends with fatal 1. Each case adds its arguments to a common command line; the exit
 * status, the printed message and the contents of a scratch directory are then compared. A second
 * test runs the same model with values just inside the ranges and expects a solution, so the model
 * itself cannot be the cause of the fatal ends.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"

namespace {

// One rejected command line. The text has to match the program's number format as well:
// /nldamping:1e-9 is reported as 1e-09, the parsed number printed back and not the characters that
// were typed.
struct BadOption {
    const char* name;
    std::vector<std::string> args;
    std::string text;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadOption. Without it a failure would show the object's bytes instead of the case name.
void PrintTo(const BadOption& c, std::ostream* os) { *os << c.name; }

class BadOptionTest : public ::testing::TestWithParam<BadOption> {};

// Each of these solved to an answer it did not compute (no iteration, every increment
// converged before its first solve, no increment at all) or ran for days. The run ends before
// it writes anything: the log the options name is never made.
TEST_P(BadOptionTest, IsFatal1NamingTheOption)
{
    ScratchDir dir;
    CantileverExample().write(dir.file("m.msh"));
    std::vector<std::string> args = {"/in:m.msh", "/log:run.txt"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const ChildResult r = RunKorvath(args, dir.path());
    EXPECT_EQ(r.status, FatalStatus(1)) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, 1, GetParam().text)) << r.output;
    EXPECT_EQ(r.output.find("Problem solved"), std::string::npos) << r.output;
    // The directory held just the model before the run, so a run.txt here would mean that the log
    // was opened before the option values were checked.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"m.msh"});
}

// Begins with a space because it is joined straight onto the option's text. The other operand has
// to be a std::string, as two C strings cannot be added.
const char* const TOLERANCE = " is not a tolerance between 0 and 1";

// NaN needs cases of its own: it compares false with every number, so a check of the form "x <= 0
// or x >= 1" would let it through. Tolerances exclude both 0 and 1, while a damping of exactly 1
// lies within the range its message gives.
INSTANTIATE_TEST_SUITE_P(
    Korvath, BadOptionTest,
    ::testing::Values(BadOption{"eps_cg_nan", {"/epsCG:nan"}, std::string("Option epsCG:nan") + TOLERANCE},
                      BadOption{"eps_cg_infinite", {"/epsCG:inf"}, std::string("Option epsCG:inf") + TOLERANCE},
                      BadOption{"eps_cg_negative", {"/p:2", "/epsCG:-1"}, std::string("Option epsCG:-1") + TOLERANCE},
                      BadOption{"eps_cg_one", {"/epsCG:1"}, std::string("Option epsCG:1") + TOLERANCE},
                      BadOption{"eps_cg_zero", {"/epsCG:0"}, std::string("Option epsCG:0") + TOLERANCE},
                      BadOption{"eps_nl_two", {"/lgdeform", "/epsNL:2"}, std::string("Option epsNL:2") + TOLERANCE},
                      BadOption{"eps_nl_one", {"/epsNL:1"}, std::string("Option epsNL:1") + TOLERANCE},
                      BadOption{"eps_x_one", {"/solveRM", "/epsX:1"}, std::string("Option epsX:1") + TOLERANCE},
                      BadOption{"eps_x_infinite", {"/epsX:-inf"}, std::string("Option epsX:-inf") + TOLERANCE},
                      BadOption{"no_load_steps", {"/p:1", "/nloadsteps:0"},
                                "Option nloadsteps:0 is not a step count of at least 1"},
                      BadOption{"negative_load_steps", {"/nloadsteps:-3"},
                                "Option nloadsteps:-3 is not a step count of at least 1"},
                      BadOption{"tiny_damping", {"/nldamping:1e-9"},
                                "Option nldamping:1e-09 is not a damping between 0.01 and 1"},
                      BadOption{"infinite_damping", {"/nldamping:inf"},
                                "Option nldamping:inf is not a damping between 0.01 and 1"},
                      BadOption{"nan_damping", {"/nldamping:nan"},
                                "Option nldamping:nan is not a damping between 0.01 and 1"},
                      // Steps beyond the correction overshoot it: the iteration diverged.
                      BadOption{"damping_above_one", {"/nldamping:2.5"},
                                "Option nldamping:2.5 is not a damping between 0.01 and 1"},
                      BadOption{"infinite_replacement_spring", {"/replSpring:inf"},
                                "Option replSpring:inf is not a finite stiffness factor"},
                      BadOption{"nan_replacement_spring", {"/replSpring:nan"},
                                "Option replSpring:nan is not a finite stiffness factor"},
                      BadOption{"infinite_spring", {"/spring:inf"}, "Option spring:inf is not a finite spring stiffness"}),
    [](const ::testing::TestParamInfo<BadOption>& info) { return std::string(info.param.name); });

// The ends of the ranges that stay open: the least damping and a tolerance just below 1 solve
// (an unparsed value, and an unset /epsX, change nothing).
TEST(OptionValues, TheEndsOfTheRangesSolve)
{
    ScratchDir dir;
    CantileverExample().write(dir.file("m.msh"));
    // /epsX:nan passes although /epsCG:nan is fatal, because NaN is the value epsX holds when no
    // option sets it.
    const ChildResult r = RunKorvath(
        {"/in:m.msh", "/p:1", "/nldamping:0.01", "/nloadsteps:1", "/epsNL:0.999", "/epsCG:abc", "/epsX:nan"},
        dir.path());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Problem solved"), std::string::npos) << r.output;
}

} // namespace
