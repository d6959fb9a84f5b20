#pragma once

// The base excitations of a frequency-response run as the right-hand sides and the results
// read them: the static solutions parked in the label table, each brought into memory only
// for the copy that is asked for, its table entry left parked.

#include "dynamic/response_rhs.h"

// Reads the label table of the moment, so it never outlives the table it was set up with.
const BaseExcitations* ParkedBaseExcitations();
