#pragma once

#include <cstdio>

#include "control/model/node_fixes.h"

// The two steps in which the dynamic solver's reader differs from the static one.
struct model_read_steps_t {
    // After the last section (and the thermal file), before the element records are built.
    void (*after_last_section)() = nullptr;
    // Node fixes from the constraint records, with their listing.
    void (*boundary_conditions)() = ReadBoundaryConditions;
};

// Reads the model file front to back from a stream opened for binary reading (the caller
// closes it) and builds the working model of control/model.h. Returns true when some
// material needs the per-point argument of its attribute entries.
bool ReadModel(FILE* f, const model_read_steps_t& steps = model_read_steps_t());
