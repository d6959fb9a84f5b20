#pragma once

// The dynamic solver's own options, written once by its option loop.

#include <cstdint>
#include <string>

struct cmd_option_t;

// The settings of the eigen solve are in dynamic/eigen_state.h.
extern std::string prestress_path;  // options prestress and buckling: the static results file

// One of Marrun's options, applied; false for any other token. A flag counts only without a
// value and a valued option only with one; an unreadable number leaves the setting as it is.
bool ParseMarrunOption(const cmd_option_t* option);

// Values that would end a run on modes it did not compute: a tolerance that is not one (NaN
// or infinite as well), a frequency bound the output cannot hold; fatal 1 naming the option.
void CheckMarrunOptionValues();
