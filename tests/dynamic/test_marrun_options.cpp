/*
 * Feeds command line tokens through the general token parser and Marrun's own option parser, then
 * compares the settings they leave in global variables with an expected set. Parse resets those
 * globals, runs the tokens in order and copies the result into a MarrunSettings, so the cases do
 * not depend on one another. Each case also states, token by token, whether Marrun's parser took
 * the option.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/globals.h"
#include "control/options.h"
#include "dynamic/eigen_state.h"
#include "dynamic/marrun_options.h"

namespace {

// The defaults repeat the start values that Parse assigns, so a plain MarrunSettings() means that
// no token changed anything. Change both places together.
struct MarrunSettings {
    int32_t analysis = ST_DYNAMIC;
    int32_t prestressed = 0;
    std::string path;
    bool accurate = false;
    int32_t modes = 5;
    double eps = -1.0;
    float fmin = 0.0f, fmax = -1.0f;
    int32_t restart = 0;

    bool operator==(const MarrunSettings& o) const
    {
        return analysis == o.analysis && prestressed == o.prestressed && path == o.path && accurate == o.accurate &&
               modes == o.modes && eps == o.eps && fmin == o.fmin && fmax == o.fmax && restart == o.restart;
    }
};

// GoogleTest finds this by argument-dependent lookup and shows the fields by name when a
// comparison fails.
void PrintTo(const MarrunSettings& s, std::ostream* os)
{
    *os << "analysis " << s.analysis << " prestress " << s.prestressed << " '" << s.path << "' ea " << s.accurate
        << " f " << s.modes << " eps " << s.eps << " fmin " << s.fmin << " fmax " << s.fmax << " restart "
        << s.restart;
}

// Marrun's settings after its option loop over the tokens, from their start values.
MarrunSettings Parse(const std::vector<std::string>& tokens, std::vector<bool>* taken)
{
    // The globals outlive a test, so without this reset a case would start from the settings of
    // the one before it.
    solution_type = ST_DYNAMIC;
    prestress = 0;
    prestress_path.clear();
    accurate_first_modes = 0;
    nModesOutput = 5;
    epsfreq = -1.0;
    fMin = 0.0f;
    fMax = -1.0f;
    restartIteration = 0;
    cmd_option_t o;
    for (const std::string& t : tokens) {
        ParseOptionToken(&o, t.c_str());
        // Results are appended, so the caller must pass an empty vector for them to line up with
        // the tokens.
        taken->push_back(ParseMarrunOption(&o));
    }
    // The values are matched to the fields by position: a field moved or inserted in the struct
    // needs the same change here.
    MarrunSettings s{solution_type, prestress, prestress_path, accurate_first_modes != 0, nModesOutput,
                     epsfreq, fMin, fMax, restartIteration};
    solution_type = ST_STRESS;
    prestress = 0;
    return s;
}

struct OptionCase {
    const char* name;
    std::vector<std::string> tokens;
    // One entry per token, in the same order; false marks a token that ParseMarrunOption does not
    // claim.
    std::vector<bool> taken;
    MarrunSettings expected;
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class MarrunOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(MarrunOptions, SetWhatTheirRowSaysInCommandLineOrder)
{
    std::vector<bool> taken;
    // This call also fills taken, so it has to come before the check below.
    EXPECT_EQ(Parse(GetParam().tokens, &taken), GetParam().expected);
    EXPECT_EQ(taken, GetParam().taken);
}

MarrunSettings With(std::function<void(MarrunSettings&)> edit)
{
    MarrunSettings s;
    edit(s);
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Marrun, MarrunOptions,
    ::testing::Values(
        OptionCase{"None", {}, {}, MarrunSettings()},
        OptionCase{"Numbers",
                   {"/f:12", "-EPSFREQ:1e-5", "/fmin:2.5", "/fmax:400", "/restart:30"},
                   {true, true, true, true, true},
                   With([](MarrunSettings& s) {
                       s.modes = 12;
                       s.eps = 1e-5;
                       s.fmin = 2.5f;
                       s.fmax = 400.0f;
                       s.restart = 30;
                   })},
        OptionCase{"UnreadableNumbersLeaveTheDefaults", {"/f:many", "/fmax:x"}, {true, true}, MarrunSettings()},
        OptionCase{"FlagsOnlyWithoutValueValuesOnlyWithOne",
                   {"/FR:1", "/f", "/ea:yes", "/prestress"},
                   {false, false, false, false},
                   MarrunSettings()},
        OptionCase{"FrequencyResponse", {"/fr"}, {true}, With([](MarrunSettings& s) {
                       s.analysis = ST_FREQUENCY_RESPONSE;
                       s.accurate = true;
                   })},
        OptionCase{"Prestress", {"/prestress:static run.out"}, {true}, With([](MarrunSettings& s) {
                       // The space in the path survives because the token is passed on whole.
                       s.prestressed = 1;
                       s.path = "static run.out";
                   })},
        OptionCase{"BucklingThenFrequencyResponse", {"/buckling:a.out", "/FR"}, {true, true},
                   With([](MarrunSettings& s) {
                       // The later option decides the analysis, but the prestress flag and path
                       // set by /buckling stay.
                       s.analysis = ST_FREQUENCY_RESPONSE;
                       s.prestressed = 1;
                       s.path = "a.out";
                       s.accurate = true;
                   })},
        OptionCase{"FrequencyResponseThenBuckling", {"/FR", "/buckling:b.out", "/ea"}, {true, true, true},
                   With([](MarrunSettings& s) {
                       // With the order reversed, /buckling replaces the analysis chosen by /FR.
                       s.analysis = ST_BUCKLING;
                       s.prestressed = 1;
                       s.path = "b.out";
                       s.accurate = true;
                   })},
        OptionCase{"OthersAreNotMarruns", {"/p:3", "/load:2", "/uniform", "in.msh"}, {false, false, false, false},
                   MarrunSettings()}));

} // namespace
