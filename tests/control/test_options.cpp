/*
 * Checks how command-line tokens become settings, at two levels. The table runs the whole parse
 * and then tests a condition on the global settings; the tests at the end call the tokenizer
 * directly and look at its return code and at the name and value it stores. The settings are
 * globals shared by the whole process, so each table case parses in a child process, which first
 * sets the startup defaults, then parses, and reports the outcome through its exit code.
 */
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <omp.h>

#include "control/globals.h"
#include "control/options.h"
#include "sparse/iterations/soft_spring.h"

namespace {

// One command line without the program name, and the condition that must hold after it is parsed.
// The condition reads the globals when it is called, so it has to run in the child after the
// parse; in the parent the settings are untouched by the case. The expectation is text for failure
// messages and is not checked.
struct OptionCase {
    std::vector<std::string> args;
    std::function<bool()> holds;
    const char* expectation;
};

// GoogleTest prints a parameter through this operator, so a failing case shows its arguments and
// expectation, for example "/P:4 -> p 4". It must be in the namespace of OptionCase to be found.
std::ostream& operator<<(std::ostream& os, const OptionCase& c)
{
    for (const auto& a : c.args)
        os << a << ' ';
    return os << "-> " << c.expectation;
}

class OptionTable : public ::testing::TestWithParam<OptionCase> {};

// Each case parses in a process started afresh, so every case starts from the initial
// settings, whatever the tests before it in this process set.
TEST_P(OptionTable, ParsesAsTheRulesSay)
{
    const OptionCase& c = GetParam();
    // The threadsafe style starts the test program again and runs this test alone up to the
    // EXPECT_EXIT statement. The fast style would only fork, and the child would inherit whatever
    // settings and OpenMP state the parent has by then.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 0 if the condition holds and with 1 if not, so a parse that ends the
    // process with another code fails the case too. The arguments are copied first because argv
    // needs writable characters; the copy must not grow once pointers into it are taken, and it
    // has to outlive the parse. Slot 0 holds a program name, as in main.
    EXPECT_EXIT(
        {
            std::vector<std::string> storage = c.args;
            std::vector<char*> argv{const_cast<char*>("Korvath")};
            for (auto& a : storage)
                argv.push_back(a.data());
            SetStartupDefaults();
            ParseKorvathOptions(static_cast<int>(argv.size()), argv.data());
            std::exit(c.holds() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Set during static initialisation, so the restarted child computes it as well before its
// conditions use it. The default thread count expected from it leaves one processor free and stays
// within 1 to 8: 16 processors give 8, 4 give 3 and 1 gives 1.
const int procs = omp_get_num_procs();

// Cases without a name generator are numbered by position, so inserting one renames those after
// it. Several pairs pin down precedence: /p:4 /p:2 keeps 4, yet /load:1 forces 2 levels whether it
// comes before or after /p. Named info flags add bits (1 + 4 = 5) and leave the numeric level at
// 0. /nloadsteps and /nldamping switch the nonlinear solve on, whereas /epsNL changes the
// tolerance alone. Reals that start as NaN count as unset, which is why the last case tests them
// with isnan: NaN never equals itself.
INSTANTIATE_TEST_SUITE_P(
    Options, OptionTable,
    ::testing::Values(
        OptionCase{{"/P:4"}, [] { return level_options.levels == 4; }, "p 4"},
        OptionCase{{"-p:4"}, [] { return level_options.levels == 4; }, "p 4"},
        OptionCase{{"/p:4", "/p:2"}, [] { return level_options.levels == 4; }, "first p wins"},
        OptionCase{{"/load:1", "/p:4"}, [] { return level_options.levels == 2 && load == 1 && rbm; }, "load fixes p 2"},
        OptionCase{{"/p:4", "/load:1"}, [] { return level_options.levels == 2 && load == 1; }, "load overrides p"},
        OptionCase{{"/p:0"}, [] { return level_options.levels == 1; }, "p clamped to 1"},
        OptionCase{{"/p:-5"}, [] { return level_options.levels == 1; }, "p clamped to 1"},
        OptionCase{{"/p:9"}, [] { return level_options.levels == 4; }, "p clamped to 4"},
        OptionCase{{"/p"}, [] { return level_options.levels == 3; }, "p without value ignored"},
        OptionCase{{"/p:x"}, [] { return level_options.levels == 3; }, "unparsable p ignored"},
        OptionCase{{"/p:1"}, [] { return level_options.levels == 1 && p == 3; }, "the run driver sets the count"},
        OptionCase{{"/info"}, [] { return ::info == 1; }, "info level 1"},
        OptionCase{{"/info:3"}, [] { return ::info == 3; }, "info level 3"},
        OptionCase{{"/info:12"}, [] { return ::info == 0 && info_flags == 0; }, "no change"},
        OptionCase{{"/info:x"}, [] { return ::info == 0 && info_flags == 0; }, "no change"},
        OptionCase{{"/info:pivots", "/INFO:Curved_Fixes"}, [] { return info_flags == 5u && ::info == 0; },
                   "bits 0 and 2"},
        OptionCase{{"/omp:0"}, [] { return omp == procs && omp_auto == 1; }, "processor count"},
        OptionCase{{"/omp:1"}, [] { return omp == 1 && omp_auto == 0 && omp_get_max_threads() == 1; },
                   "serial"},
        OptionCase{{"/omp:3"}, [] { return omp == 3 && omp_auto == 1 && omp_get_max_threads() == 3; },
                   "three threads"},
        OptionCase{{"/omp"}, [] { return omp == procs && omp_auto == 1; }, "processor count"},
        OptionCase{{}, [] { return omp == std::max(1, std::min(8, procs - 1)) && omp_auto == 1; },
                   "default thread count"},
        OptionCase{{"/uniform"}, [] { return uniform == 1; }, "whole model"},
        OptionCase{{"/uniform:comp"}, [] { return uniform == 2; }, "each component"},
        OptionCase{{"/uniform:SUPER"}, [] { return uniform == 3; }, "each supercomponent"},
        OptionCase{{"/uniform:abc"}, [] { return uniform == 1; }, "whole model"},
        OptionCase{{"/thermal"}, [] { return !thermal; }, "thermal without value ignored"},
        OptionCase{{"/thermal:t.out"}, [] { return thermal && thermal_path == "t.out"; }, "thermal path"},
        OptionCase{{"/nloadsteps:20"},
                   [] { return nonlinear_settings.nonlinear && lgdeform && nonlinear_settings.load_steps == 20; },
                   "nonlinear with large deformation"},
        OptionCase{{"/nldamping:0.25"},
                   [] { return nonlinear_settings.nonlinear && nonlinear_settings.damping == 0.25; }, "damping"},
        OptionCase{{"/epsNL:0.5"},
                   [] { return nonlinear_settings.tolerance == 0.5 && !nonlinear_settings.nonlinear; },
                   "tolerance only"},
        OptionCase{{"/spring:-1"}, [] { return !spring.hasValue(); }, "spring left unset"},
        OptionCase{{"/spring:2.5"}, [] { return spring.hasValue() && spring.value() == 2.5; }, "spring set"},
        OptionCase{{"/out:C:\\x.out"}, [] { return out == "C:\\x.out" && out_given; }, "value kept whole"},
        OptionCase{{"/in:model.msh"}, [] { return in == "model.msh" && in_given; }, "input path"},
        OptionCase{{"/log:"}, [] { return true; }, "flag named log ignored"},
        OptionCase{{"/epsCG:abc"}, [] { return epsCG == 1e-5; }, "unparsable value ignored"},
        OptionCase{{"/EPSCG:1e-7"}, [] { return epsCG == 1e-7; }, "case-insensitive name"},
        OptionCase{{"/txtresult:1"}, [] { return !txtresult; }, "flag given a value ignored"},
        OptionCase{{"p:4", "-", "/:4"}, [] { return level_options.levels == 3; }, "not option tokens"},
        OptionCase{{"/raw"}, [] { return result_mode == 0; }, "raw"},
        OptionCase{{"/final"}, [] { return result_mode == 2; }, "final"},
        OptionCase{{"/paintcontacts"}, [] { return paintcontacts == -1; }, "all contacts"},
        OptionCase{{"/paintcontacts:4"}, [] { return paintcontacts == 4; }, "one label"},
        OptionCase{{"/subtractdisp:d.bin"}, [] { return importdisp_mode == 2 && importdisp_path == "d.bin"; },
                   "subtract"},
        OptionCase{{"/switchings:-1"}, [] { return switchings == -1; }, "no switching"},
        OptionCase{{"/dup", "/m", "/replAll", "/errsuper"},
                   [] { return dup_contacts && m && replAll && errsuper && !splitstress; }, "common flags"},
        OptionCase{{"/cutsmall:0.5", "/replSpring:3"}, [] { return cutsmall == 0.5 && replSpring == 3.0; },
                   "common reals"},
        OptionCase{{}, [] { return std::isnan(epsX) && std::isnan(tempGrad) && std::isnan(markowitz) &&
                                   std::isnan(epsPivot) && std::isnan(epsPivotRatio) && ind == -2 &&
                                   switchings == 2147483647 && solver == 2; },
                   "initial values"}));

// The return code tells the kinds apart: 0 is no option, 1 a name alone, 2 a name with a value. A
// colon with nothing after it gives 1, so "/log:" is treated like a flag.
TEST(ParseOptionToken, Kinds)
{
    // One object serves all the calls, so after a return of 1 the value may not be relied on; it
    // is checked here only after a return of 2.
    cmd_option_t o;
    EXPECT_EQ(ParseOptionToken(&o, "/info:pivots"), 2);
    EXPECT_EQ(o.name, "info");
    EXPECT_EQ(o.value, "pivots");
    EXPECT_EQ(ParseOptionToken(&o, "/log:"), 1);
    EXPECT_EQ(o.name, "log");
    EXPECT_EQ(ParseOptionToken(&o, "/a.b:c"), 1); // the rest after the name is ignored
    EXPECT_EQ(o.name, "a");
    EXPECT_EQ(ParseOptionToken(&o, "plain"), 0);
    EXPECT_EQ(ParseOptionToken(&o, "/"), 0);
    // Where char is signed these bytes are negative, and the ctype functions are undefined for
    // such arguments unless they are cast to unsigned char first. The escape ends before the t,
    // which is no hexadecimal digit.
    EXPECT_EQ(ParseOptionToken(&o, "/\xe9t\xe9"), 0); // bytes above 127 are no letters
}

// Names are limited to 50 characters and values are not, so a long path arrives whole.
TEST(ParseOptionToken, LongNamesAreCutAndLongValuesKept)
{
    cmd_option_t o;
    const std::string name(60, 'a');
    // The result is 1 in spite of the ":v": after the first 50 letters the next character is
    // another letter and not the colon, so the remaining ten letters and the value are dropped.
    EXPECT_EQ(ParseOptionToken(&o, ("/" + name + ":v").c_str()), 1);
    EXPECT_EQ(o.name, std::string(50, 'a'));
    const std::string value(400, 'x');
    EXPECT_EQ(ParseOptionToken(&o, ("/out:" + value).c_str()), 2);
    EXPECT_EQ(o.value, value);
}

} // namespace
