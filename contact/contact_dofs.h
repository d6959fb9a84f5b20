#pragma once

// The contact slave dofs that the stress recovery blends toward their targets. The contact
// set-up fills the list sorted by slave entity and, within one slave, by weight, parks it
// in the work file and releases it.

#include <cstdint>

#include "control/base/work_file.h"

struct contact_dof_t {
    int32_t sDof = -1;       // slave entity
    int32_t nT = 0;          // target entities used, at most 6
    int32_t tDofs[6] = {};   // target entities
    double k[6] = {};        // their coefficients
    double weight = 0.0;     // 0 to 1: how far the slave moves toward its interpolated target
    int32_t label = -1;      // the pair (or the individual contact's label) that made it

    // sum k[i] v[tDofs[i]] over the used targets of a per-entity array.
    double targetValue(const double* v) const;
};

extern WorkFileArray<contact_dof_t> contactDofs;
