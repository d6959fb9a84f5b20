/*
 * Turns the command line into the global settings of a run. Each argument is split into a name and
 * a value, offered to the common options and, if not taken there, to the static ones. Parsing
 * stores values mostly as they come; the range checks and the opening of the log are separate
 * steps that use what was parsed. The startup defaults have to be set before parsing, since they
 * would overwrite options already read.
 */
#include "control/options.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <strings.h>

#include <omp.h>

#include "control/base/fatal_error.h"
#include "control/base/messages.h"
#include "control/base/status_report.h"
#include "control/globals.h"
#include "platform/thread_teams.h"
#include "sparse/iterations/soft_spring.h"

NonlinearSettings nonlinear_settings;
LevelOptions level_options;

namespace {

// Numeric values parse with the C formats; a value that does not parse changes nothing.
void ReadInt(const std::string& text, int32_t* target)
{
    int v;
    // Text after the number is ignored: "12x" gives 12.
    if (std::sscanf(text.c_str(), "%d", &v) == 1)
        *target = v;
}

void ReadDouble(const std::string& text, double* target)
{
    double v;
    // This format also accepts "inf" and "nan", so the value checks have to deal with both.
    if (std::sscanf(text.c_str(), "%lg", &v) == 1)
        *target = v;
}

// The runtime ends the process without a word when it cannot start a team, and threads
// beyond the processors only take turns on them: a count asked for stays within a few
// times the processors.
int32_t MostThreads() { return std::clamp(4 * ProcessorCount(), 1, 256); }

void SetThreadCount(const std::string& value)
{
    // Starting from the current count keeps it when the text is not a number.
    int32_t n = omp;
    ReadInt(value, &n);
    // With 4 processors the limit is 16, so a request for 500 becomes 16. Zero and negative
    // requests pass through here and select the processor count below.
    omp = std::min(n, MostThreads());
    if (omp < 1) {
        omp = ProcessorCount();
        omp_auto = 1;
    }
    if (omp == 1)
        omp_auto = 0;
    omp_set_num_threads(omp);
}

void SetUniform(int32_t mode)
{
    // Choosing a mode also clears the field components, so values set earlier do not carry over.
    uniform = mode;
    uniform_field[0] = uniform_field[1] = uniform_field[2] = 0.0;
}

} // namespace

bool cmd_option_t::is(const char* option_name) const
{
    return strcasecmp(name.c_str(), option_name) == 0;
}

// Splits an argument such as "-epsCG:1e-6" into the name epsCG and the value 1e-6. Both strings
// are cleared first, so a null argument, a bare dash or a word without a leading / or - leaves
// them empty and nothing remains from the previous argument.
int ParseOptionToken(cmd_option_t* option, const char* arg)
{
    option->name.clear();
    option->value.clear();
    if (!arg || (arg[0] != '/' && arg[0] != '-') || arg[1] == '\0')
        return option->kind();
    const char* c = arg + 1;
    // isalnum is undefined for negative values, hence the cast. A name longer than 50 characters
    // stops short of its colon and so gets no value.
    while (option->name.size() < 50 && *c && *c != ':' && std::isalnum(static_cast<unsigned char>(*c)))
        option->name += *c++;
    if (option->name.empty() || *c != ':')
        return option->kind();
    // Only the first colon separates, so a value may contain colons itself.
    option->value = c + 1;
    return option->kind();
}

// A single digit sets the info level; a keyword sets its bit in info_flags instead: pivots 1,
// bmm_after 2, curved_fixes 4. Bits add up over repeated options. Other text, such as "10",
// changes nothing.
void ParseInfoValue(const char* value)
{
    if (value[0] >= '0' && value[0] <= '9' && value[1] == '\0') {
        info = value[0] - '0';
        return;
    }
    static const char* const keywords[] = {"pivots", "bmm_after", "curved_fixes"};
    for (int bit = 0; bit < 3; ++bit)
        if (strcasecmp(value, keywords[bit]) == 0)
            info_flags |= 1u << bit;
}

// Returns true when the option was recognised, even if its value did not parse, and false to let
// the caller try the next set of options.
bool ParseCommonOption(const cmd_option_t* o)
{
    const std::string& v = o->value;
    if (o->kind() == cmd_option_t::FLAG) {
        struct Flag { const char* name; bool* target; };
        static const Flag flags[] = {{"txtresult", &txtresult}, {"errsuper", &errsuper},
                                     {"splitstress", &splitstress}, {"m", &m},
                                     {"dup", &dup_contacts}, {"replAll", &replAll}};
        for (const Flag& f : flags)
            if (o->is(f.name)) {
                *f.target = true;
                return true;
            }
        if (o->is("info")) {
            info = 1;
        } else if (o->is("showDebugMsg")) {
        } else if (o->is("omp")) {
            omp = ProcessorCount();
            omp_auto = 1;
        } else {
            return false;
        }
        return true;
    }
    if (o->kind() != cmd_option_t::VALUED)
        return false;

    struct Real { const char* name; double* target; };
    static const Real reals[] = {{"cutsmall", &cutsmall}, {"markowitz", &markowitz},
                                 {"epsPivot", &epsPivot}, {"epsPivotRatio", &epsPivotRatio},
                                 {"replSpring", &replSpring}};
    for (const Real& r : reals)
        if (o->is(r.name)) {
            ReadDouble(v, r.target);
            return true;
        }
    struct Int { const char* name; int32_t* target; };
    static const Int ints[] = {{"ind", &ind}, {"solver", &solver}, {"tpath", &tpath}, {"tsize", &tsize}};
    for (const Int& i : ints)
        if (o->is(i.name)) {
            ReadInt(v, i.target);
            return true;
        }

    if (o->is("log")) {
        // The path is just noted here; OpenConsoleLog redirects the output later.
        log_path = v;
        log_given = true;
    } else if (o->is("statusreport")) {
        status_report.setPath(v);
    } else if (o->is("in")) {
        in = v;
        in_given = true;
    } else if (o->is("out")) {
        out = v;
        out_given = true;
    } else if (o->is("info")) {
        ParseInfoValue(v.c_str());
    } else if (o->is("spring")) {
        // Unlike the table entries above, a text that does not parse sets the spring to 0 instead
        // of keeping the former value.
        double value = 0.0;
        ReadDouble(v, &value);
        spring.setValue(value);
    } else if (o->is("xmlLog")) {
        xmlLog = v;
        xmlLog_given = true;
    } else if (o->is("omp")) {
        SetThreadCount(v);
    } else {
        return false;
    }
    return true;
}

bool ParseStaticOption(const cmd_option_t* o)
{
    const std::string& v = o->value;
    NonlinearSettings& nl = nonlinear_settings;
    if (o->kind() == cmd_option_t::FLAG) {
        if (o->is("solveRM")) {
            solveRM = true;
        } else if (o->is("rbm")) {
            rbm = true;
        } else if (o->is("lgdeform")) {
            // Large deformation needs the nonlinear solution, so both switches are set together,
            // as they are for nldamping and nloadsteps.
            nl.nonlinear = true;
            lgdeform = true;
        } else if (o->is("uniform")) {
            SetUniform(1);
        } else if (o->is("paintcontacts")) {
            paintcontacts = -1;
        } else if (o->is("raw")) {
            result_mode = 0;
        } else if (o->is("final")) {
            result_mode = 2;
        } else if (o->is("cs")) {
            cs = true;
        } else {
            return false;
        }
        return true;
    }
    if (o->kind() != cmd_option_t::VALUED)
        return false;

    struct Real { const char* name; double* target; };
    static const Real reals[] = {{"epsCG", &epsCG}, {"epsNL", &nonlinear_settings.tolerance},
                                 {"epsX", &epsX}, {"tempGrad", &tempGrad},
                                 {"epsOpen", &epsOpen}, {"epsClose", &epsClose},
                                 {"epsNLOpen", &epsNLOpen}, {"epsDistClose", &epsDistClose}};
    for (const Real& r : reals)
        if (o->is(r.name)) {
            ReadDouble(v, r.target);
            return true;
        }

    if (o->is("p")) {
        // The first level option wins: "-p:2 -p:3" keeps 2.
        if (!level_options.given)
            ReadInt(v, &level_options.levels);
        level_options.given = true;
    } else if (o->is("uniform")) {
        if (strcasecmp(v.c_str(), "comp") == 0)
            SetUniform(2);
        else if (strcasecmp(v.c_str(), "super") == 0)
            SetUniform(3);
        else
            SetUniform(1);
    } else if (o->is("thermal")) {
        thermal = true;
        thermal_path = v;
    } else if (o->is("importdisp") || o->is("subtractdisp")) {
        // Both options share one path and one mode, so the last one given decides.
        importdisp_mode = o->is("importdisp") ? 1 : 2;
        importdisp_path = v;
    } else if (o->is("paintcontacts")) {
        ReadInt(v, &paintcontacts);
    } else if (o->is("nldamping")) {
        ReadDouble(v, &nl.damping);
        nl.nonlinear = true;
        lgdeform = true;
    } else if (o->is("nloadsteps")) {
        int32_t steps = nl.load_steps;
        ReadInt(v, &steps);
        nl.load_steps = steps;
        nl.nonlinear = true;
        lgdeform = true;
    } else if (o->is("load")) {
        ReadInt(v, &load);
        rbm = true;
        // Two levels apply whatever the order: an earlier p is overwritten here, and a later one
        // is ignored because given is set.
        level_options.levels = 2;
        level_options.given = true;
    } else if (o->is("switchings")) {
        ReadInt(v, &switchings);
    } else {
        return false;
    }
    return true;
}

// Both ends are excluded, and NaN fails the comparisons, so it is refused too.
bool IsTolerance(double value) { return value > 0.0 && value < 1.0; }

// Takes each value as a double, so counts pass "%.0f" to print without decimals: zero load steps
// are reported as "nloadsteps:0".
void RefuseOptionValue(const char* name, const char* value_format, double value, const char* what)
{
    char text[64];
    std::snprintf(text, sizeof text, value_format, value);
    FatalError(FATAL_INTERNAL, "Option %s:%s is not %s", name, text, what);
}

// Parsing does not call this, so it has to run after all options are read. The conditions are
// written so that NaN is refused as well, except for epsX, where NaN means not set.
void CheckStaticOptionValues()
{
    const NonlinearSettings& nl = nonlinear_settings;
    constexpr const char* TOLERANCE = "a tolerance between 0 and 1";
    if (!IsTolerance(epsCG))
        RefuseOptionValue("epsCG", "%g", epsCG, TOLERANCE);
    // Not set, the switching loop takes its own threshold.
    if (!std::isnan(epsX) && !IsTolerance(epsX))
        RefuseOptionValue("epsX", "%g", epsX, TOLERANCE);
    if (!IsTolerance(nl.tolerance))
        RefuseOptionValue("epsNL", "%g", nl.tolerance, TOLERANCE);
    if (nl.load_steps < 1)
        RefuseOptionValue("nloadsteps", "%.0f", nl.load_steps, "a step count of at least 1");
    // Each iteration takes this share of its correction: below it an increment takes
    // thousands of solves, and as many more as the damping is smaller; above 1 it
    // overshoots every correction and the iteration diverges.
    if (!(nl.damping >= LEAST_DAMPING && nl.damping <= 1.0))
        RefuseOptionValue("nldamping", "%g", nl.damping, "a damping between 0.01 and 1");
    // Stiffnesses: an infinite one gives loads that are not finite.
    if (!std::isfinite(replSpring))
        RefuseOptionValue("replSpring", "%g", replSpring, "a finite stiffness factor");
    // Checked only when a value was set, because the spring may have none.
    if (spring.hasValue() && !std::isfinite(spring.value()))
        RefuseOptionValue("spring", "%g", spring.value(), "a finite spring stiffness");
}

void OpenConsoleLog()
{
    if (!log_given)
        return;
    // A trial open comes first because freopen closes stdout even when it fails. With a path that
    // cannot be written the output stays on the console.
    FILE* test = std::fopen(log_path.c_str(), "wt");
    if (!test)
        return;
    std::fclose(test);
    std::fflush(stdout);
    if (!std::freopen(log_path.c_str(), "wt", stdout))
        return;
    ConsoleIsLog(log_path);
}

void SetStartupDefaults()
{
    nonlinear_settings = NonlinearSettings();
    level_options = LevelOptions();
    SetThreadTeamRules();
    // One processor is left free and the count is kept within 1 to 8: 4 processors give 3 threads,
    // 16 give 8, and a single one gives 1.
    omp = ProcessorCount() - 1;
    if (omp < 1)
        omp = 1;
    if (omp > 8)
        omp = 8;
    omp_auto = 1;
    tpath = 0;
    tsize = 100;
}

void ParseKorvathOptions(int argc, char** argv)
{
    cmd_option_t option;
    // Starts at 1 to pass over the program name. An argument that neither parser recognises is
    // skipped without a message.
    for (int i = 1; i < argc; ++i) {
        ParseOptionToken(&option, argv[i]);
        if (!ParseCommonOption(&option))
            ParseStaticOption(&option);
    }
    // Clamped once after the loop, so it covers the value whichever option set it: "-p:9" ends as
    // 4 and "-p:0" as 1.
    level_options.levels = std::clamp(level_options.levels, 1, 4);
}
