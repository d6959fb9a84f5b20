#pragma once

#include <cstdint>
#include <string>

// One command-line argument: "/" or "-", a name of at most 50 letters and digits, and
// optionally ":" with a value (kept whole).
struct cmd_option_t {
    std::string name;  // empty = not an option
    std::string value; // empty = no value

    enum Kind { NOT_AN_OPTION = 0, FLAG = 1, VALUED = 2 };
    int kind() const { return name.empty() ? NOT_AN_OPTION : (value.empty() ? FLAG : VALUED); }
    bool is(const char* option_name) const; // name compared without case
};

int ParseOptionToken(cmd_option_t* option, const char* arg);

// The options shared with the dynamic solver; true when the token was one of them.
bool ParseCommonOption(const cmd_option_t* option);

// The static solver's own options; true when the token was one of them.
bool ParseStaticOption(const cmd_option_t* option);

void ParseInfoValue(const char* value);

// Option values that would end a run on an answer it did not compute (a tolerance that makes
// no iteration or never stops one, no load step, a damping that takes days) end it with fatal
// error 1, which names the option and its value, before anything is written.
bool IsTolerance(double value); // finite and strictly between 0 and 1
[[noreturn]] void RefuseOptionValue(const char* name, const char* value_format, double value, const char* what);
void CheckStaticOptionValues();

// Option log, once the run's paths are checked: the console goes to the file, truncated;
// when it cannot be created the console stays where it is.
void OpenConsoleLog();

// Korvath's start-up defaults that are not static initial values (thread count and the
// settings kept by main), then every argument from argv[1] on.
constexpr double LEAST_DAMPING = 0.01;
struct NonlinearSettings {
    bool nonlinear = false;
    int load_steps = 10;
    double damping = 0.5; // at least LEAST_DAMPING
    double tolerance = 0.01;
};
extern NonlinearSettings nonlinear_settings; // the settings of the load increments, kept by main
// The number of p levels the options ask for: the first /p, or 2 with /load, then held to
// the four levels the level tables hold. The run driver decides the run's count from it.
struct LevelOptions {
    int32_t levels = 3;
    bool given = false; // a /p or /load was parsed: a later /p changes nothing
};
extern LevelOptions level_options;
void SetStartupDefaults();
void ParseKorvathOptions(int argc, char** argv);
