#pragma once

// The dynamic solver's own options, written once by its option loop.

#include <cstdint>
#include <string>

struct cmd_option_t;

extern int32_t nModesOutput;        // option f: modes to output
extern double epsfreq;              // option epsfreq: tolerance of the eigen iterations; <= 0 = not given
extern float fMin;                  // option fmin: lower end of the frequency range
extern float fMax;                  // option fmax: upper end; negative = none
extern std::string prestress_path;  // options prestress and buckling: the static results file
extern bool accurate_first_modes;   // options ea, FR and buckling: tighter tolerance for the first modes

// One of Marrun's options, applied; false for any other token. A flag counts only without a
// value and a valued option only with one; an unreadable number leaves the setting as it is.
bool ParseMarrunOption(const cmd_option_t* option);
